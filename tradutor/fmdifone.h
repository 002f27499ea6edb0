// Diphone synthesis of the built-in voice: phonetic strings become sound.
#pragma once

#include <string>

namespace fmdifone {

// 0 ready; 1 a directory, the index or the data file is missing; 2 the rules
// or exceptions cannot be read.
int diphoneOpen();
void diphoneClose();
// Speaks a phonetic string; returns when played or when a key stopped it.
void diphoneSpeak(const std::string& phonetic);
void setDiphoneProfile(int diphoneCut, int diphoneKeep, int wordGap);

}  // namespace fmdifone
