// The variable store, the text helpers and the argument readers.
#include "roteira/roteira_values.h"

#include <array>

#include "tradutor/FmCrt_speech.h"

namespace roteira {

namespace {

// A variable's text. A script that walks a long text by cutting off its
// front ("copia m m p t") only moves `start`; the cut-off bytes are handed
// back once they outweigh the text that stays, so each byte is moved a
// bounded number of times and such a walk stays linear.
struct TStoredText {
  // `bytes` holds the text and any cut-off front. The visible value starts at `start`, which never
  // exceeds bytes.size().
  std::string bytes;
  size_t start = 0;

  std::string_view view() const { return std::string_view(bytes).substr(start); }
  size_t size() const { return bytes.size() - start; }
  // Compacts first, so the returned string is exactly the value and may be changed in place.
  std::string& whole() {
    compact();
    return bytes;
  }
  void assign(std::string value) {
    bytes = std::move(value);
    start = 0;
  }
  void clear() { assign(std::string()); }
  void keep(size_t offset, size_t length) {
    // An offset at or past the end leaves an empty text.
    if (offset >= size()) return clear();
    length = std::min(length, size() - offset);
    start += offset;
    // Drops the bytes after the kept part right away; only the front is kept lazily.
    bytes.resize(start + length);
    // With 10 bytes, keep(3, 100) gives start 3 and size 7. A later keep(5, 100) gives start 8 and
    // size 2, so 8 > 2 and the front is erased.
    if (start > size()) compact();
  }
  void compact() {
    bytes.erase(0, start);
    start = 0;
  }
};

struct TVariableStore {
  // Letter variables: index 0 is A or a, index 25 is Z or z.
  std::array<TStoredText, 26> letterValues;
  // Indexed by place: the text of the name at the same index in nameDirectory.
  std::array<TStoredText, namedVariablePlaces> namedValues;
  std::vector<std::string> nameDirectory;
  // An empty optional is a free list slot.
  std::array<std::optional<tListaRec>, listPlaces> lists;
  int32_t statusCode = 0;
  uint32_t randomSeed = 0;
};

// The single store shared by every function in this file, and through them by every command.
TVariableStore store;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isAsciiLetter(c) || isDigit(c) || c == '_'; }
// Expects an ASCII letter; upper and lower case map to the same index.
int letterIndex(char c) { return (c >= 'a' ? c - 'a' : c - 'A'); }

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

// Bytes up to 32 count as blank; bytes from 128 up are never trimmed.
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

// `upperPrefix` must already be in Latin-1 uppercase, since only the text's side is converted.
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

// The store ------------------------------------------------------------------

void clearVariableStore() {
  // The random seed is left as it is.
  for (auto& v : store.letterValues) v.clear();
  for (auto& v : store.namedValues) v.clear();
  store.nameDirectory.clear();
  store.nameDirectory.reserve(namedVariablePlaces);
  for (auto& l : store.lists) l.reset();
  store.statusCode = 0;
}

// A linear search; a name not found is appended, taking the next place.
std::optional<int> namedPlace(std::string_view upperName) {
  auto& dir = store.nameDirectory;
  for (size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] == upperName) return static_cast<int>(i);
  }
  if (dir.size() >= namedVariablePlaces) return std::nullopt;
  dir.emplace_back(upperName);
  // A newly registered name starts with an empty text.
  store.namedValues[dir.size() - 1].clear();
  return static_cast<int>(dir.size() - 1);
}

namespace {
TStoredText& stored(const TVariable& v) { return v.named ? store.namedValues[v.index] : store.letterValues[v.index]; }
}  // namespace

// Goes through whole(), which compacts the text, so earlier views of the variable may no longer be
// valid.
const std::string& getVariable(const TVariable& v) { return stored(v).whole(); }

std::string& variableText(const TVariable& v) { return stored(v).whole(); }

std::string_view variableView(const TVariable& v) { return stored(v).view(); }

void keepPartOfVariable(const TVariable& v, size_t offset, size_t length) { stored(v).keep(offset, length); }

void checkValueLength(size_t length) {
  if (length > maxValueLength) throw TextTooLong();
}

void setVariable(const TVariable& v, std::string value) {
  // The length is checked before assigning, so an over-long value leaves the variable unchanged.
  checkValueLength(value.size());
  stored(v).assign(std::move(value));
}

// Counts only visible text; a cut-off front still held in `bytes` is not counted.
size_t storedTextSize() {
  size_t total = 0;
  for (const auto& v : store.letterValues) total += v.size();
  for (const auto& v : store.namedValues) total += v.size();
  for (const auto& l : store.lists) {
    if (!l) continue;
    for (const auto& item : l->items) total += item.size();
  }
  return total;
}

int32_t statusCode() { return store.statusCode; }
void setStatusCode(int32_t code) { store.statusCode = code; }

// Names are compared exactly, including case.
tListaRec* findList(std::string_view name) {
  for (auto& l : store.lists) {
    if (l && l->name == name) return &*l;
  }
  return nullptr;
}

// Returns the slot itself so the caller can emplace a list into it.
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
  // The seed advances modulo 2^32 through uint32_t wraparound.
  store.randomSeed = store.randomSeed * 134775813u + 1u;
  int64_t product = static_cast<int64_t>(store.randomSeed) * n;
  // The top 32 bits of seed * n give a value from 0 to n - 1 for positive n. From seed 0 with n =
  // 10, the seed becomes 1, the product is 10, and the result is 0.
  return static_cast<int32_t>(product >> 32);
}

// Readers --------------------------------------------------------------------

namespace {

// The first byte is already known to be "-" or a digit. No check is made here; "-12abc" yields
// "-12" and leaves "abc", and integerOf validates later.
bool readNumberLiteral(std::string& args, std::string& value) {
  size_t end = 1;
  while (end < args.size() && isDigit(args[end])) ++end;
  value = args.substr(0, end);
  args.erase(0, end);
  return true;
}

// A doubled quote stands for one quote, so "\"a\"\"b\"" yields a"b. Without a closing quote, the
// rest of the arguments is taken.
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

// Reading a name not seen before registers it and yields empty text. The read fails only when all
// places are taken.
bool readNamedValue(std::string& args, std::string_view& value) {
  std::string name = takeName(args, 1);
  if (name.empty()) return false;
  auto place = namedPlace(name);
  if (!place) return false;
  value = store.namedValues[*place].view();
  return true;
}

bool readExpressionValue(std::string& args, std::string& value) {
  int64_t result = 0;
  std::string rest;
  if (!evaluateExpression(std::string_view(args).substr(1), result, rest)) return false;
  // The expression must be followed directly by ")". "(2+3) x" yields "5" and leaves "x".
  if (rest.empty() || rest[0] != ')') return false;
  args = rest.substr(1);
  value = decimal(result);
  return true;
}

}  // namespace

bool readValueView(std::string& args, std::string& storage, std::string_view& value) {
  trimInPlace(args);
  if (args.empty()) return false;
  char c = args[0];
  bool ok = false;
  // Literals and expressions are built in `storage` and `value` is pointed at them; variables are
  // shown directly from the store.
  bool stored = true;
  if (c == '-' || isDigit(c)) {
    ok = readNumberLiteral(args, storage);
  } else if (c == '"') {
    ok = readTextLiteral(args, storage);
  } else if (c == '$') {
    ok = readNamedValue(args, value);
    stored = false;
  } else if (isAsciiLetter(c)) {
    // Case is ignored here: "a" and "A" read the same letter variable.
    value = store.letterValues[letterIndex(c)].view();
    args.erase(0, 1);
    ok = true;
    stored = false;
  } else if (c == '(') {
    ok = readExpressionValue(args, storage);
  }
  if (ok && stored) value = storage;
  if (ok) trimLeftInPlace(args);
  return ok;
}

bool readValue(std::string& args, std::string& value) {
  std::string storage;
  std::string_view view;
  if (!readValueView(args, storage, view)) return false;
  // Copies, so the result stays valid after the store changes.
  value.assign(view);
  return true;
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
    // A letter followed by a letter or digit, such as "ab" or "a5", is not taken as letter a.
    if (args.size() > 1 && (isAsciiLetter(args[1]) || isDigit(args[1]))) return false;
    target = {false, letterIndex(args[0])};
    args.erase(0, 1);
  }
  trimLeftInPlace(args);
  return true;
}

bool readSlot(std::string& args, int& slot) {
  trimInPlace(args);
  // Only one digit is accepted, followed by the end or a blank. "#3" is read; "#12" and "#3x" are
  // refused.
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
  // Searching from index 2 refuses an empty name such as "[]".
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
  // "0x", "$" and "x" all mark hex, so "-$1F" gives -31. A sign or prefix with no digits after it
  // fails.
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
    // Capping at 2^31 keeps the int64 from overflowing and still admits -2147483648.
    if (magnitude > 2147483648LL) return false;
  }
  int64_t v = negative ? -magnitude : magnitude;
  // The magnitude 2147483648 passes only when negative, so "2147483648" fails.
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace roteira
