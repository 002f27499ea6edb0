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
const std::string& translatorLettersDirectory() {
  static const std::string none;
  return none;
}
const std::string& diphoneDirectory() {
  static const std::string none;
  return none;
}

}  // namespace fmdifone
