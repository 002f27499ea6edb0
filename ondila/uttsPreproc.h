// Ondila's first stage: a raw text rewritten so that only pronounceable words
// and a few punctuation marks remain (numbers, ordinals, abbreviations, words
// without vowels spelled, every other symbol by its name). Windows-1252.
#pragma once

#include <cstdint>
#include <string>

namespace ondila {

// Reads the abbreviations file ("SR = senhor" lines); false when unreadable.
bool ondilaLoadAbbreviations(const std::string& fileName);
std::string ondilaNormalize(const std::string& text);

std::string ondilaFindAbbreviation(const std::string& word);
std::string ondilaCharName(unsigned char code);
// Reads the number at text[pos] (a digit), leaving pos after what it used.
std::string ondilaReadNumber(const std::string& text, size_t& pos);
std::string ondilaNumberWords(uint64_t value);
// gender 'o' masculine, 'a' feminine.
std::string ondilaOrdinalWords(char gender, uint64_t value);
std::string ondilaReadWord(const std::string& text, size_t& pos);

}  // namespace ondila
