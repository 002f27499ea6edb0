// What every stage of the Ondila synthesizer shares: the Windows-1252
// character classes of its texts and the reading of its data files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ondila {

bool isWordLetter(unsigned char c);
bool isConsonantLetter(unsigned char c);
bool isVowelLetter(unsigned char c);
unsigned char upperChar(unsigned char c);
unsigned char lowerChar(unsigned char c);
std::string upperText(std::string_view text);
std::string lowerText(std::string_view text);
std::string trimText(std::string_view text);

// The lines of a text file (CR LF or LF ends, the ends removed); false when
// the file cannot be read.
bool readLines(const std::string& fileName, std::vector<std::string>& lines);

}  // namespace ondila
