// The variable store, the text helpers and the argument readers.
#include "roteira/roteira_values.h"

#include <array>

#include "tradutor/FmCrt.h"

namespace roteira {

namespace {

struct TVariableStore {
  std::array<std::string, 26> letterValues;
  std::array<std::string, namedVariablePlaces> namedValues;
  std::vector<std::string> nameDirectory;
  std::array<std::optional<tListaRec>, listPlaces> lists;
  int32_t statusCode = 0;
  uint32_t randomSeed = 0;
};

TVariableStore store;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isAsciiLetter(c) || isDigit(c) || c == '_'; }
int letterIndex(char c) { return (c >= 'a' ? c - 'a' : c - 'A'); }

// Code points of the Windows-1252 bytes 0x80..0x9F; the five unassigned bytes
// map to the C1 control of the same value, as the platform converter does.
constexpr std::array<uint16_t, 32> cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char ansiOfCodePoint(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (size_t i = 0; i < cp1252High.size(); ++i) {
    if (cp1252High[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Takes a "$" name (letters, digits, "_") from the front of text.
std::string takeName(std::string& text, size_t from) {
  size_t end = from;
  while (end < text.size() && isNameChar(text[end])) ++end;
  std::string name = upperPlain(std::string_view(text).substr(from, end - from));
  text.erase(0, end);
  return name;
}

}  // namespace

// Text helpers ---------------------------------------------------------------

bool isBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

void trimLeftInPlace(std::string& text) {
  size_t i = 0;
  while (i < text.size() && isBlankOrControl(text[i])) ++i;
  text.erase(0, i);
}

void trimInPlace(std::string& text) {
  size_t end = text.size();
  while (end > 0 && isBlankOrControl(text[end - 1])) --end;
  text.resize(end);
  trimLeftInPlace(text);
}

std::string trimmed(std::string_view text) {
  std::string s(text);
  trimInPlace(s);
  return s;
}

std::string upperPlain(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

std::string upperLatin1(std::string_view text) { return FmCrt::upperCaseLatin1(text); }

bool startsWithUpper(std::string_view text, std::string_view upperPrefix) {
  if (text.size() < upperPrefix.size()) return false;
  return upperLatin1(text.substr(0, upperPrefix.size())) == upperPrefix;
}

bool takeFinalAmpersand(std::string& text) {
  if (text.empty() || text.back() != '&') return false;
  text.pop_back();
  while (!text.empty() && isBlankOrControl(text.back())) text.pop_back();
  return true;
}

std::string decimal(int64_t n) { return std::to_string(n); }

std::string ansiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    appendUtf8(out, (b >= 0x80 && b < 0xA0) ? cp1252High[b - 0x80] : b);
  }
  return out;
}

std::string utf8ToAnsi(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    bool valid = b < 0x80 || extra > 0;
    for (int k = 1; valid && k <= extra; ++k) {
      auto c = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      valid = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {  // not UTF-8: the byte is taken as it is
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    out += ansiOfCodePoint(cp);
    i += extra + 1;
  }
  return out;
}

// The store ------------------------------------------------------------------

void clearVariableStore() {
  for (auto& v : store.letterValues) v.clear();
  for (auto& v : store.namedValues) v.clear();
  store.nameDirectory.clear();
  store.nameDirectory.reserve(namedVariablePlaces);
  for (auto& l : store.lists) l.reset();
  store.statusCode = 0;
}

std::optional<int> namedPlace(std::string_view upperName) {
  auto& dir = store.nameDirectory;
  for (size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] == upperName) return static_cast<int>(i);
  }
  if (dir.size() >= namedVariablePlaces) return std::nullopt;
  dir.emplace_back(upperName);
  store.namedValues[dir.size() - 1].clear();
  return static_cast<int>(dir.size() - 1);
}

std::string getVariable(const TVariable& v) {
  return v.named ? store.namedValues[v.index] : store.letterValues[v.index];
}

void setVariable(const TVariable& v, std::string value) {
  (v.named ? store.namedValues[v.index] : store.letterValues[v.index]) = std::move(value);
}

int32_t statusCode() { return store.statusCode; }
void setStatusCode(int32_t code) { store.statusCode = code; }

tListaRec* findList(std::string_view name) {
  for (auto& l : store.lists) {
    if (l && l->name == name) return &*l;
  }
  return nullptr;
}

std::optional<tListaRec>* emptyListPlace() {
  for (auto& l : store.lists) {
    if (!l) return &l;
  }
  return nullptr;
}

void freeList(tListaRec* list) {
  for (auto& l : store.lists) {
    if (l && &*l == list) l.reset();
  }
}

void setRandomSeed(uint32_t seed) { store.randomSeed = seed; }

int32_t randomBelow(int32_t n) {
  store.randomSeed = store.randomSeed * 134775813u + 1u;
  int64_t product = static_cast<int64_t>(store.randomSeed) * n;
  return static_cast<int32_t>(product >> 32);
}

// Readers --------------------------------------------------------------------

namespace {

bool readNumberLiteral(std::string& args, std::string& value) {
  size_t end = 1;
  while (end < args.size() && isDigit(args[end])) ++end;
  value = args.substr(0, end);
  args.erase(0, end);
  return true;
}

bool readTextLiteral(std::string& args, std::string& value) {
  value.clear();
  size_t i = 1;
  while (i < args.size()) {
    if (args[i] != '"') {
      value += args[i++];
    } else if (i + 1 < args.size() && args[i + 1] == '"') {
      value += '"';
      i += 2;
    } else {
      ++i;  // the closing quote
      break;
    }
  }
  args.erase(0, i);
  return true;
}

bool readNamedValue(std::string& args, std::string& value) {
  std::string name = takeName(args, 1);
  if (name.empty()) return false;
  auto place = namedPlace(name);
  if (!place) return false;
  value = store.namedValues[*place];
  return true;
}

bool readExpressionValue(std::string& args, std::string& value) {
  int64_t result = 0;
  std::string rest;
  if (!evaluateExpression(std::string_view(args).substr(1), result, rest)) return false;
  if (rest.empty() || rest[0] != ')') return false;
  args = rest.substr(1);
  value = decimal(result);
  return true;
}

}  // namespace

bool readValue(std::string& args, std::string& value) {
  trimInPlace(args);
  if (args.empty()) return false;
  char c = args[0];
  bool ok = false;
  if (c == '-' || isDigit(c)) {
    ok = readNumberLiteral(args, value);
  } else if (c == '"') {
    ok = readTextLiteral(args, value);
  } else if (c == '$') {
    ok = readNamedValue(args, value);
  } else if (isAsciiLetter(c)) {
    value = store.letterValues[letterIndex(c)];
    args.erase(0, 1);
    ok = true;
  } else if (c == '(') {
    ok = readExpressionValue(args, value);
  }
  if (ok) trimLeftInPlace(args);
  return ok;
}

bool readTarget(std::string& args, TVariable& target) {
  trimInPlace(args);
  if (args.empty()) return false;
  if (args[0] == '$') {
    std::string name = takeName(args, 1);
    if (name.empty()) return false;
    auto place = namedPlace(name);
    if (!place) return false;
    target = {true, *place};
  } else {
    if (!isAsciiLetter(args[0])) return false;
    if (args.size() > 1 && (isAsciiLetter(args[1]) || isDigit(args[1]))) return false;
    target = {false, letterIndex(args[0])};
    args.erase(0, 1);
  }
  trimLeftInPlace(args);
  return true;
}

bool readSlot(std::string& args, int& slot) {
  trimInPlace(args);
  if (args.size() < 2 || args[0] != '#' || !isDigit(args[1])) return false;
  if (args.size() > 2 && args[2] != ' ') return false;
  slot = args[1] - '0';
  args.erase(0, 2);
  trimLeftInPlace(args);
  return true;
}

bool readListName(std::string& args, std::string& name) {
  trimInPlace(args);
  if (args.size() < 2 || args[0] != '[') return false;
  size_t close = args.find(']', 2);
  if (close == std::string::npos) return false;
  name = args.substr(1, close - 1);
  args.erase(0, close + 1);
  trimLeftInPlace(args);
  return true;
}

bool integerOf(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") {
    base = 16;
    i += 2;
  } else if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    i += 1;
  }
  if (i >= text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d = isDigit(c) ? c - '0'
            : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                  : -1;
    if (d < 0) return false;
    magnitude = magnitude * base + d;
    if (magnitude > 2147483648LL) return false;
  }
  int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace roteira
