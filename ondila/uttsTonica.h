// Where a Portuguese word is stressed, read from its spelling.
#pragma once

#include <string>

namespace ondila {

// 1-based position of the stressed vowel; 0 when the word has none.
int ondilaStressPosition(const std::string& word);
// Short words and a few function words carry no stress mark.
bool ondilaIsUnstressedWord(const std::string& word);

}  // namespace ondila
