// The exceptions dictionary: irregular words and their respellings (spelled
// text, not phonemes, so accents there set the stress and the vowel).
#pragma once

#include <string>

namespace ondila {

bool ondilaLoadExceptions(const std::string& fileName);
// The word (upper case) becomes its respelling when it, or it without final
// S and M letters, is listed; the stripped letters follow the respelling.
void ondilaFindException(std::string& word);

}  // namespace ondila
