// Portuguese braille, letter for letter: a Windows-1252 text becomes a string
// of the braille character code, one byte per cell, with the capital, number
// and letter signs inserted. The display maps each byte to its dots.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fmbrunif {

// The transcription of the whole text. A parenthesis opened in text form is
// remembered from one call to the next (rows of one screen belong together).
std::string textToBraille(std::string_view text);
// Forgets the open text parenthesis (a program start does this).
void resetBrailleState();

// The six dots of one byte of the braille character code (bit i-1 = dot i).
uint8_t brailleCell(uint8_t ch);
// The cells of a transcription as Unicode braille (U+2800...), in UTF-8.
std::string cellsToUnicode(std::string_view braille);

}  // namespace fmbrunif
