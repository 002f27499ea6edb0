// What every stage of the Ondila synthesizer shares: the Windows-1252
// character classes of its texts and the reading of its data files.
#pragma once

#include <string>
#include <string_view>

namespace ondila {

bool isWordLetter(unsigned char c);
bool isConsonantLetter(unsigned char c);
bool isVowelLetter(unsigned char c);
unsigned char upperChar(unsigned char c);
unsigned char lowerChar(unsigned char c);
std::string upperText(std::string_view text);
std::string lowerText(std::string_view text);
std::string trimText(std::string_view text);

}  // namespace ondila
