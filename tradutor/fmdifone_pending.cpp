// Stand-in for the diphone synthesis while its module is not part of the
// library: runs of letters are silent, everything else of the built-in voice
// speaks. tradutor/CMakeLists.txt drops this file as soon as fmdifone.cpp is
// listed.
#include "tradutor/fmdifone.h"

namespace fmdifone {

int diphoneOpen() { return 0; }
void diphoneClose() {}
void diphoneSpeak(const std::string&) {}
void setDiphoneProfile(int, int, int) {}

}  // namespace fmdifone
