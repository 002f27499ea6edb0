// Letter-to-sound rules of the diphone translator: text in, phonetic string out.
//
// Rules ("regras.rgr") are lines of the form  left(match)right=output|comment,
// kept in 64 lists keyed by the first match character (32..95). Exceptions
// ("portug.exc") are lines  word=replacement|comment  on prepared words.
#pragma once

#include <string>
#include <string_view>

namespace fmregras {

// Clears the rule lists and the exception count, then reads the rules file.
// False when the file cannot be opened.
bool loadPhoneticRules(const std::string& fileName);
// Clears the exception table, reads it (at most 15000 entries) and sorts it.
// False when the file cannot be opened.
bool loadPhoneticExceptions(const std::string& fileName);
// Releases the rule lists; the exception table stays.
void freePhoneticTables();
// For each word a group "[...]" of rule outputs separated by "/".
std::string textToPhonetic(std::string_view text);

// Size of the word buffer: longer words are cut to this many characters.
constexpr int kWordBufferSize = 256;
// Number of rules and exceptions currently loaded (for diagnostics and tests).
int ruleCount();
int exceptionCount();

}  // namespace fmregras
