#include "ondila/uttsTonica.h"

#include <string_view>

#include "ondila/uttsInic.h"

namespace ondila {

namespace {

bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

constexpr std::string_view kAccented = "\xE0\xE1\xE2\xE3\xE9\xEA\xED\xF3\xF4\xF5\xFA";
constexpr std::string_view kVowelish = "aeiouwy\xFC";

}  // namespace

int ondilaStressPosition(const std::string& input) {
  const std::string w = lowerText(input);
  const int n = static_cast<int>(w.size());
  for (int p = n; p >= 1; --p) {
    if (in(kAccented, w[p - 1])) return p;
  }
  if (w.find_first_of(kVowelish) == std::string::npos) return 0;
  int r = 0;
  int state = 0;
  // The word read from its end: the states follow the usual Portuguese
  // endings (paroxytone by default, oxytone after i, u and most consonants).
  for (int p = n; p >= 1; --p) {
    const char c = w[p - 1];
    switch (state) {
      case 0:
        if (in("aeo", c)) r = p, state = 1;
        else if (c == 'u') r = p, state = 10;
        else if (c == 'i') r = p, state = 20;
        else if (c == 's') {}
        else if (c == 'm') state = 40;
        else state = 30;
        break;
      case 1:
        if (c == 'u') state = 4;
        else if (in(kVowelish, c)) return p;
        else state = 2;
        break;
      case 2:
        if (in("iu", c)) r = p, state = 3;
        else if (in("aeo", c)) return p;
        break;
      case 3:
        if (in("aeo", c)) return p;
        if (c != 'u') return r;
        state = 5;
        break;
      case 4:
        if (in("gq", c)) r = p + 2, state = 2;
        else return p + 1;
        break;
      case 5:
      case 21:
        return in("gq", c) ? p + 2 : p + 1;
      case 10:
        return in("aeio", c) ? p : r;
      case 20:
        if (in("aeo", c)) r = p;
        else if (c == 'u') state = 21;
        else return r;
        break;
      case 30:
        if (in(kVowelish, c)) return p;
        break;
      case 40:
        if (in("iou", c)) return p;
        if (in("ae", c)) r = p, state = 1;
        else state = 0;
        break;
    }
  }
  return r;
}

bool ondilaIsUnstressedWord(const std::string& word) {
  if (word.size() <= 2) return true;
  for (const char* w : {"POR", "DAS", "DOS", "COM", "N\xC3O", "SIM"}) {
    if (word == w) return true;
  }
  return false;
}

}  // namespace ondila
