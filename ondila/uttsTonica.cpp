#include "ondila/uttsTonica.h"

#include <string_view>

#include "ondila/uttsInic.h"

namespace ondila {

namespace {

bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// An acute or circumflex marks the stressed vowel even in a word that also
// has a tilde (órgão, bênção); the tilde marks it otherwise; the grave accent
// of àquele never does.
constexpr std::string_view kAcuteCircumflex = "\xE1\xE2\xE9\xEA\xED\xF3\xF4\xFA";
constexpr std::string_view kTilde = "\xE3\xF5";
constexpr std::string_view kVowelish = "aeiouwy\xFC";

bool isConsonantAt(const std::string& w, int p) {
  return p >= 1 && p <= static_cast<int>(w.size()) && !in(kVowelish, w[p - 1]);
}

// An i or u after a vowel is a syllable of its own, and the stressed one, when
// the next letters close its syllable: ra-i-nha, a-in-da, sa-ir-mos, con-tri-bu-in-te.
// A doubled r opens the next syllable instead (bair-ro).
bool hiatusFollows(const std::string& w, int p) {
  const int n = static_cast<int>(w.size());
  if (p + 2 > n) return false;
  const char x = w[p];
  const char y = w[p + 1];
  if (x == 'n' && y == 'h') return true;
  return in("lmnrz", x) && isConsonantAt(w, p + 2) && y != 'h' && !(x == 'r' && y == 'r');
}

// An i between a vowel and the final vowel ends a diphthong (prai-a, vei-o,
// i-dei-a), unless the vowel before it is the silent u of gu, qu (gui-a).
bool diphthongBefore(const std::string& w, int p) {
  if (w[p - 1] != 'i' || p < 2) return false;
  const char before = w[p - 2];
  if (in("aeo", before)) return true;
  return before == 'u' && !(p >= 3 && in("gq", w[p - 3]));
}

}  // namespace

int ondilaStressPosition(const std::string& input) {
  const std::string w = lowerText(input);
  const int n = static_cast<int>(w.size());
  for (const std::string_view accents : {kAcuteCircumflex, kTilde}) {
    for (int p = n; p >= 1; --p) {
      if (in(accents, w[p - 1])) return p;
    }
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
        else if (c == 'm' || (c == 'n' && p == n - 1 && w[p] == 's')) state = 40;  // -ns reads as -m
        else state = 30;
        break;
      case 1:
        if (c == 'u') state = 4;
        else if (diphthongBefore(w, p)) return p - 1;
        else if (in(kVowelish, c)) return p;
        else state = 2;
        break;
      case 2:
        if (in("iu", c)) r = p, state = 3;
        else if (in("aeo", c)) return p;
        break;
      case 3:
        if (in("aeiou", c) && hiatusFollows(w, r)) return r;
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
        // The vowel of the final diphthong: a vowel before it is a syllable of
        // its own (re-ais, con-ti-nu-ei).
        if (in("aeo", c)) return p;
        if (c == 'u') state = 21;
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
