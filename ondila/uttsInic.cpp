/*
 * Letter tests and case mapping for the synthesizer's one-byte text, with whole-string upper case,
 * lower case and trimming built on them.
 */
#include "ondila/uttsInic.h"

#include <cstring>

namespace ondila {

namespace {

// The accented letters (upper case) that belong to words.
constexpr std::string_view kAccentedUpper = "\xC0\xC1\xC2\xC3\xC7\xC9\xCA\xCC\xCD\xD1\xD3\xD4\xD5\xD9\xDA\xDC";
constexpr std::string_view kVowelUpper = "AEIOU\xC0\xC1\xC2\xC3\xC9\xCA\xCC\xCD\xD3\xD4\xD5\xD9\xDA\xDC";

bool inSet(std::string_view set, unsigned char c) { return set.find(static_cast<char>(c)) != std::string_view::npos; }

}  // namespace

unsigned char upperChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // In the upper half, bytes from 0xE0 map 32 down, except 0xF7 and 0xFF, which stay as they are.
  if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return static_cast<unsigned char>(c - 32);
  return c;
}

unsigned char lowerChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  // The mirror of upperChar: bytes 0xC0 to 0xDE, except 0xD7, go 32 up.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  return c;
}

// Both case forms count, because the letter is tested after upperChar.
bool isWordLetter(unsigned char c) {
  const unsigned char u = upperChar(c);
  return (u >= 'A' && u <= 'Z') || inSet(kAccentedUpper, u);
}

bool isConsonantLetter(unsigned char c) {
  const unsigned char u = upperChar(c);
  // B to Z without the vowels (so Y and W count), plus 0xC7 and 0xD1.
  return (u >= 'B' && u <= 'Z' && !inSet("EIOU", u)) || u == 0xC7 || u == 0xD1;
}

bool isVowelLetter(unsigned char c) { return inSet(kVowelUpper, upperChar(c)); }

std::string upperText(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(upperChar(static_cast<unsigned char>(c)));
  return s;
}

std::string lowerText(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(lowerChar(static_cast<unsigned char>(c)));
  return s;
}

std::string trimText(std::string_view text) {
  // Any byte up to and including space, control characters too, is trimmed from both ends.
  size_t a = 0;
  size_t b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return std::string(text.substr(a, b - a));
}

}  // namespace ondila
