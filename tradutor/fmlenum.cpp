// Numbers in words: groups of three digits, scale words, and the recorded
// word files played as one joined sound.
#include "tradutor/fmlenum.h"

#include <cstdio>
#include <cstring>

#include "console/fmwin.h"
#include "platform/text1252.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmwav.h"

namespace fmlenum {

namespace {

// Indexed by the units digit; groupWords reads it only for a nonzero digit.
const char* const units[10] = {"zero", "um",   "dois", "tres", "quatro",
                               "cinco", "seis", "sete", "oito", "nove"};
// Used when the tens digit is 1, indexed by the units digit: "17" gives teens[7], "dezessete".
const char* const teens[10] = {"dez",      "onze",      "doze",      "treze",   "quatorze",
                               "quinze",   "dezesseis", "dezessete", "dezoito", "dezenove"};
// Entries 0 and 1 stay empty: a tens digit of 1 goes to teens and 0 adds no word.
const char* const tens[10] = {"",        "",         "vinte",   "trinta",  "quarenta",
                              "cinquenta", "sessenta", "setenta", "oitenta", "noventa"};
const char* const hundreds[10] = {"",           "cento",      "duzentos",   "trezentos",
                                  "quatrocentos", "quinhentos", "seiscentos", "setecentos",
                                  "oitocentos",   "novecentos"};
// Windows-1252: ã is E3, õ is F5.
const char* const scaleSingular[5] = {"trilh\xE3o ", "bilh\xE3o ", "milh\xE3o ", "mil ", ""};
// Both scale tables run from trillions (group 0) down to the last group (4), which has no scale
// word.
const char* const scalePlural[5] = {"trilh\xF5" "es ", "bilh\xF5" "es ", "milh\xF5" "es ", "mil ", ""};

// Three ASCII digits to words: "215" gives "duzentos e quinze", "100" gives "cem", "101" gives
// "cento e um", and "000" gives an empty string.
std::string groupWords(const char* g) {
  const int a = g[0] - '0', b = g[1] - '0', c = g[2] - '0';
  std::string out;
  if (a == 0 && b == 0 && c == 0) return out;
  if (a == 1 && b == 0 && c == 0) return "cem";
  if (a != 0) {
    out += hundreds[a];
    if (b == 0 && c == 0) return out;
    out += " e ";
  }
  if (b == 1) return out + teens[c];
  if (b != 0) {
    out += tens[b];
    if (c == 0) return out;
    out += " e ";
  }
  if (c != 0) out += units[c];
  return out;
}

constexpr size_t bufferSize = 30000;

}  // namespace

std::string numberToWords(long long n) {
  if (n == 0) return "zero";
  // Negated in unsigned arithmetic, so the most negative long long becomes 2^63 without overflow.
  unsigned long long magnitude = n < 0 ? 0ULL - static_cast<unsigned long long>(n)
                                       : static_cast<unsigned long long>(n);
  char digits[32];
  // Zero-padded to 15 digits, which is five groups of three.
  std::snprintf(digits, sizeof digits, "%015llu", magnitude % 1000000000000000ULL);
  // A nonzero multiple of 10^15 keeps no digits and reads "zero".
  if (magnitude % 1000000000000000ULL == 0) return "zero";
  std::string result;
  bool earlier = false;
  std::string parts[5];
  int lastNonEmpty = -1;
  for (int g = 0; g < 5; ++g) {
    const char* group = digits + 3 * g;
    std::string words = groupWords(group);
    if (!words.empty()) {
      // Exactly "001" takes the singular: 1000000 gives "um milhão", 2000000 gives "dois milhões".
      const bool one = std::strncmp(group, "001", 3) == 0;
      const char* scale = one ? scaleSingular[g] : scalePlural[g];
      if (*scale != '\0') words += std::string(" ") + scale;
      lastNonEmpty = g;
    }
    parts[g] = words;
  }
  for (int g = 0; g < 5; ++g) {
    if (parts[g].empty()) continue;
    // "e" goes only before the last nonempty group, and only when another group came first.
    // 2000005 gives "dois milhões e cinco".
    if (g == lastNonEmpty && earlier) result += "e ";
    result += parts[g];
    earlier = true;
  }
  // 1001 first becomes "um mil e um", then "mil e um"; "um milhão" keeps its "um".
  if (result.rfind("um mil", 0) == 0 && result.rfind("um milh", 0) != 0) result.erase(0, 3);
  return result;
}

// The cut to 8 bytes comes before ã and õ are replaced, one byte each. Without the rename,
// "dezessete" and "dezesseis" would both become "_dezesse".
std::string wordFileName(std::string_view word) {
  std::string w(word);
  if (w == "dezessete") w = "dezeset";
  std::string name = "_" + w;
  if (name.size() > 8) name.resize(8);
  for (char& ch : name) {
    if (ch == '\xE3') ch = 'a';
    if (ch == '\xF5') ch = 'o';
  }
  return name;
}

// Splits on single spaces; the empty pieces from doubled or trailing spaces after scale words add
// no name.
std::vector<std::string> wordFileNames(std::string_view words, bool feminine) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < words.size()) {
    size_t end = words.find(' ', pos);
    if (end == std::string_view::npos) end = words.size();
    if (end > pos) names.push_back(wordFileName(words.substr(pos, end - pos)));
    pos = end + 1;
  }
  // Only the last word changes, so "duzentos e dois" ends in "_duas".
  if (feminine && !names.empty()) {
    if (names.back() == "_um") names.back() = "_uma";
    if (names.back() == "_dois") names.back() = "_duas";
  }
  return names;
}

void speakWords(std::string_view words, bool feminine) {
  std::vector<uint8_t> buffer;
  buffer.reserve(44 + bufferSize);
  buffer.resize(44);
  // Writes the header for the current sample count, plays the sound, waits for it, and keeps only
  // the header for the next sound.
  auto flush = [&buffer]() {
    if (buffer.size() <= 44) return;
    FmCrt::makeWaveHeader(buffer.data(), static_cast<uint32_t>(buffer.size() - 44), 11025, 8, 1);
    FmCrt::playWaveBufferAndWait(buffer);
    buffer.resize(44);
  };
  const std::string& dir = FmCrt::translatorLettersDirectory();
  uint8_t chunk[4096];
  const std::vector<std::string> names = wordFileNames(words, feminine);
  std::string traced = "palavras:";
  // "palavras:" is 9 characters, so no space goes before the first name.
  for (const std::string& name : names) traced += (traced.size() > 9 ? " " : "") + name;
  fmwav::trace(traced);
  for (const std::string& name : names) {
    // A key drops the remaining words and whatever the buffer still holds.
    if (fmwin::keyPressed()) return;
    const std::string path = dir + name + ".wav";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) f = std::fopen(platform::ansiToUtf8(path).c_str(), "rb");  // a Windows-1252 directory
    if (f == nullptr) continue;
    // Samples from byte 44 on; a file shorter than its header gives none.
    // A word that does not fit any more starts the next sound.
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (size > 44 && std::fseek(f, 44, SEEK_SET) == 0) {
      // Plays what is buffered first, so a word is split between sounds only when it is larger
      // than the whole buffer.
      if (buffer.size() - 44 + static_cast<size_t>(size - 44) > bufferSize) flush();
      size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        size_t done = 0;
        while (done < got) {
          // Only a word longer than the whole buffer gets here full.
          if (buffer.size() - 44 == bufferSize) flush();
          // Copies only as much as still fits in the samples area of the buffer.
          size_t n = std::min(got - done, bufferSize - (buffer.size() - 44));
          buffer.insert(buffer.end(), chunk + done, chunk + done + n);
          done += n;
        }
      }
    }
    std::fclose(f);
  }
  flush();
  while (FmCrt::isSpeaking()) fmwin::waitMessage(10);
}

}  // namespace fmlenum
