// Ondila's letter-to-phoneme stage: words become phoneme items by ordered,
// context-sensitive rules ("left(letters)right=phonemes"), after the
// exceptions dictionary and with the stressed phoneme marked by ">".
#pragma once

#include <string>
#include <vector>

namespace ondila {

struct TOndilaRule {
  std::string left;    // up to 5 characters
  std::string target;  // up to 5
  std::string right;   // up to 5
  std::string output;  // up to 20, of which 11 are used
};

bool ondilaLoadRules(const std::string& fileName);
void ondilaFreeRules();

// Pattern items ("555|word") to phoneme items: ";555|word" markers, the
// phonemes, an empty item after each word, pause items for punctuation and
// "__" for empty tokens and at the end.
std::vector<std::string> ondilaWordsToPhonemes(const std::vector<std::string>& patternItems);

void ondilaApplyRules(const std::string& word, int stressPosition, std::vector<std::string>& list);
// Final r2 and s2 before a word that starts with a vowel become r and z.
void ondilaLinkWords(std::vector<std::string>& list);

}  // namespace ondila
