/*
 * Converts between Windows-1252 bytes and Unicode code points or UTF-8. A 32-entry table covers
 * 0x80..0x9F, and every other byte maps to the code point of the same value. decodeUtf8 is the one
 * UTF-8 reader the UTF-8-to-Windows-1252 functions build on; they differ only in what becomes of
 * invalid bytes, unmapped characters and controls. The reverse direction goes byte by byte through
 * ansiToUnicode and appendUtf8.
 */
#include "platform/text1252.h"

#include <fstream>

namespace platform {

namespace {
// 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

char32_t ansiToUnicode(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
  return byte;
}

int unicodeToAnsi(char32_t cp) {
  // Identity ranges return at once; anything else is searched in the table, so C1 values the table
  // holds as themselves (such as 0x81) still round-trip.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == cp) return 0x80 + i;
  return -1;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Worked example: U+20AC takes the three-byte branch and gives E2 82 AC.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int decodeUtf8(const uint8_t* p, size_t n, char32_t& cp) {
  if (n == 0) return 0;
  uint8_t b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  int len;
  char32_t min;
  // min is the smallest value this length may encode, so overlong forms fail at the end: C0 80
  // decodes to 0, below 0x80, and returns -1.
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    // Cut short returns 0 only while every continuation byte present so far is valid.
    if (static_cast<size_t>(i) >= n) return 0;
    if ((p[i] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return len;
}

bool isControlByte(uint8_t byte) {
  return byte < 32 || byte == 127 || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 ||
         byte == 0x9D;
}

std::string utf8TextToAnsi(std::string_view utf8) {
  std::string out = utf8ToAnsi(utf8);
  for (char& c : out) {
    if (isControlByte(static_cast<uint8_t>(c))) c = ' ';
  }
  return out;
}

std::string utf8TypedToAnsi(std::string_view utf8) {
  std::string out;
  auto p = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t n = utf8.size(), i = 0;
  while (i < n) {
    char32_t cp;
    int len = decodeUtf8(p + i, n - i, cp);
    int b = len > 0 ? unicodeToAnsi(cp) : '?';
    i += len > 0 ? static_cast<size_t>(len) : 1;
    // Characters the code page lacks yield -1 and are skipped; invalid UTF-8 was turned into '?'
    // just above, so it still appears.
    if (b < 0) continue;
    out += isControlByte(static_cast<uint8_t>(b)) ? ' ' : static_cast<char>(b);
  }
  return out;
}

std::string ansiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 4);
  for (char c : ansi) appendUtf8(out, ansiToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  auto p = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t n = utf8.size(), i = 0;
  while (i < n) {
    char32_t cp;
    int len = decodeUtf8(p + i, n - i, cp);
    if (len <= 0) {
      out += '?';
      ++i;
      continue;
    }
    int b = unicodeToAnsi(cp);
    out += b < 0 ? '?' : static_cast<char>(b);
    i += static_cast<size_t>(len);
  }
  return out;
}

bool readTextLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  lines.clear();
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // A last line without a newline still counts, and reaching end of file sets eofbit and failbit
  // but not badbit, so only a real read error gives false.
  return !in.bad();
}

}  // namespace platform
