// Numbers as Brazilian Portuguese words, and words played from their recorded
// files joined into one sound.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fmlenum {

// The words for 0 <= n < 10^15 (Windows-1252; only the scale words carry
// accents: "milhão", "milhões"...). Larger values keep their last 15 digits;
// negative values count as their magnitude.
std::string numberToWords(long long n);
// Plays the words' files (translator letters directory) joined in one buffer.
void speakWords(std::string_view words, bool feminine);
// The file name (without directory and ".wav") of one word: "_" + word cut
// to 8 characters, with "dezessete" written "dezeset" and ã, õ unaccented.
std::string wordFileName(std::string_view word);
// The file names speakWords plays for these words, in order.
std::vector<std::string> wordFileNames(std::string_view words, bool feminine);

}  // namespace fmlenum
