// Letter-to-sound rules of the diphone translator: text in, phonetic string out.
#pragma once

#include <string>
#include <string_view>

namespace fmregras {

bool loadPhoneticRules(const std::string& fileName);
bool loadPhoneticExceptions(const std::string& fileName);
void freePhoneticTables();
std::string textToPhonetic(std::string_view text);

}  // namespace fmregras
