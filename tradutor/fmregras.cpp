// Letter-to-sound rules: prepares the text, splits it into words, replaces
// whole words from the exception table, marks the stressed vowel and turns
// each word into phone groups with the first fitting rule.
#include "tradutor/fmregras.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

namespace fmregras {
namespace {

// Longer parts of a rule line are cut to these lengths when read, not rejected. A rule's match of
// up to kMatchMax characters is consumed at once, and its output is cut to kOutputMax.
constexpr int kLeftMax = 5;
constexpr int kMatchMax = 5;
constexpr int kRightMax = 5;
constexpr int kOutputMax = 11;
// Reading stops once this many entries are stored; further lines of the file are ignored.
constexpr int kMaxExceptions = 15000;
constexpr size_t kExceptionLineMax = 255;
// Only a match starting with a code in 32..95 gets a list. Matching compares against upper-cased
// letters, so a match beginning with a lowercase letter (97 and up) is dropped at load.
constexpr int kFirstKey = 32;
constexpr int kLastKey = 95;

struct Rule {
  std::string left, match, right, output;
  // Index into rules, so the lists survive the vector growing during loading.
  int next = -1;  // next rule of the same list, -1 at the end
};

struct Palavra {
  std::string word, replacement;
};

// listHead[key - kFirstKey] is the index of the first rule whose match starts with key, or -1. The
// rest of that list is followed through Rule::next, in file order.
std::vector<Rule> rules;
using Heads = std::array<int, kLastKey - kFirstKey + 1>;
Heads emptyHeads() {
  Heads h;
  h.fill(-1);
  return h;
}
Heads listHead = emptyHeads();
std::vector<Palavra> exceptions;

bool isVowel(uint8_t c) {
  switch (c) {
    case 'A': case 'E': case 'I': case 'O': case 'U':
    case 'a': case 'e': case 'i': case 'o': case 'u':
      return true;
    default:
      return false;
  }
}
bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isConsonant(uint8_t c) { return isLetter(c) && !isVowel(c); }
// The marks ", ', ^, ` and ~ are the ones prepareText writes after a vowel, so the accents of a
// word are separate characters in the buffer.
bool isAccentMark(uint8_t c) { return c == 34 || c == 39 || c == 94 || c == 96 || c == 126; }
bool isWordChar(uint8_t c) { return isLetter(c) || isAccentMark(c); }
bool isSeparator(uint8_t c) {
  return c == ' ' || c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}
bool isFrontVowel(uint8_t c) { return c == 'E' || c == 'I' || c == 'e' || c == 'i'; }
bool isAO(uint8_t c) { return c == 'A' || c == 'O' || c == 'a' || c == 'o'; }
// ASCII only; every other byte is returned unchanged.
uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }
uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

void clearRules() {
  rules.clear();
  listHead.fill(-1);
}

// --- Preparing the text -------------------------------------------------

const char* const kPlaceholder = " \0 ";  // three bytes: space, NUL, space

// Replacement of codes 128..255; nullptr means the placeholder, "=" the code itself.
const char* highCode(uint8_t c) {
  // Each listed code gives a short ASCII spelling, either a base letter followed by one of the
  // accent marks or a letter pair. The listed unmapped codes give the placeholder, and any code
  // not listed is kept as it is.
  switch (c) {
    case 160: return " ";
    case 192: case 224: return "a`";
    case 193: case 225: return "a'";
    case 194: case 226: return "a^";
    case 195: case 196: case 227: case 228: return "a~";
    case 197: case 229: return "aa";
    case 198: case 230: return "ae";
    case 199: case 223: case 231: return "ss";
    case 200: case 232: return "e`";
    case 201: case 233: return "e'";
    case 202: case 234: return "e^";
    case 203: case 235: return "e\"";
    case 204: case 236: return "i`";
    case 205: case 237: return "i'";
    case 206: case 238: return "i^";
    case 207: case 239: return "i\"";
    case 209: case 241: return "nh";
    case 210: case 214: case 242: case 246: return "o`";
    case 211: case 243: return "o'";
    case 212: case 244: return "o^";
    case 213: case 245: return "o~";
    case 216: case 248: return "oe";
    case 217: case 249: return "u`";
    case 218: case 250: return "u'";
    case 219: case 251: return "u^";
    case 220: case 252: return "u";
    case 221: case 253: case 255: return "y";
    case 222: case 254: return "th";
    case 129: case 130: case 131: case 132: case 136: case 138: case 139: case 140:
    case 141: case 142: case 143: case 144: case 152: case 154: case 155: case 156:
    case 157: case 158: case 159: case 166: case 173: case 182: case 208: case 240:
      return nullptr;
    default:
      return "=";
  }
}

// Rewrites w and y as u and i when a letter stands next to them: "way" becomes "uai". Control
// codes and unmapped high codes become the placeholder, whose NUL later stands alone as a
// one-character word.
std::string prepareText(std::string_view input) {
  std::string text(input);
  std::string out;
  out.reserve(text.size() + 16);
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    const bool letterBefore = i > 0 && isLetter(static_cast<uint8_t>(text[i - 1]));
    const bool letterAfter = i + 1 < n && isLetter(static_cast<uint8_t>(text[i + 1]));
    if ((c == 'W' || c == 'w') && (letterBefore || letterAfter)) {
      c = 'u';
      // The rewrite is written back into text so the next character's letterBefore test, and the
      // d-apostrophe test, see the new letter.
      text[i] = 'u';
    } else if ((c == 'Y' || c == 'y') && (letterBefore || letterAfter)) {
      c = 'i';
      text[i] = 'i';
    }
    // An apostrophe after d is dropped, joining the words ("d'agua" gives "dagua"), so it is not
    // read as an accent mark.
    if (c == '\'' && i > 0 && (text[i - 1] == 'D' || text[i - 1] == 'd')) continue;
    if (c < 32) {
      out.append(kPlaceholder, 3);
    } else if (c < 128) {
      out.push_back(static_cast<char>(c));
    } else {
      const char* r = highCode(c);
      if (r == nullptr) {
        out.append(kPlaceholder, 3);
      } else if (r[0] == '=' && r[1] == '\0') {
        out.push_back(static_cast<char>(c));
      } else {
        out.append(r);
      }
    }
  }
  return out;
}

// --- The word buffer ----------------------------------------------------

struct Word {
  // w[0] and w[len + 1] are outside the word; letters at 1..len.
  std::array<uint8_t, kWordBufferSize + 2> w{};
  // Set by textToPhonetic for each word. set() leaves vowelCount and hasAccent alone, so they
  // still describe the word as read, even after an exception replaces it.
  int len = 0;
  int vowelCount = 0;
  bool hasAccent = false;

  // Reads outside 1..len answer 0, which is neither letter, vowel nor accent mark, so context
  // tests can look past either end safely.
  uint8_t at(int p) const { return (p >= 1 && p <= len) ? w[p] : 0; }
  bool inside(int p) const { return p >= 1 && p <= len; }
  void set(std::string_view s) {
    // Words longer than kWordBufferSize are silently cut to that length; the zero sentinels are
    // rewritten after every set.
    len = static_cast<int>(std::min<size_t>(s.size(), kWordBufferSize));
    for (int i = 0; i < len; ++i) w[i + 1] = static_cast<uint8_t>(s[i]);
    w[0] = 0;
    w[len + 1] = 0;
  }
  std::string str() const { return std::string(reinterpret_cast<const char*>(&w[1]), len); }
};

// --- Exceptions -----------------------------------------------------------

const Palavra* findException(const std::string& word) {
  // Binary search: exceptions must be sorted by word, which loadPhoneticExceptions does. Among
  // equal words, lower_bound finds the one read first.
  auto it = std::lower_bound(exceptions.begin(), exceptions.end(), word,
                             [](const Palavra& e, const std::string& w) { return e.word < w; });
  if (it != exceptions.end() && it->word == word) return &*it;
  return nullptr;
}

// Without a whole-word entry, trailing s and m are peeled off one at a time and the stem is tried
// again. "casas" tries "casas", then "casa", and a found "casa" gives its replacement plus "s". If
// nothing is found, the suffix is put back and the word is unchanged.
void applyExceptions(Word& word) {
  std::string w = word.str();
  std::string suffix;
  const Palavra* found = findException(w);
  while (found == nullptr && !w.empty() && (w.back() == 's' || w.back() == 'm')) {
    suffix.insert(suffix.begin(), w.back());
    w.pop_back();
    if (w.empty()) break;
    found = findException(w);
  }
  if (found != nullptr) {
    // An entry read without "=" has an empty replacement. The word then shrinks to its peeled
    // suffix, possibly empty, and an empty word produces no output.
    w = found->replacement;
    // A respelling that already carries its stress (an accent mark or a
    // capital vowel) is not given a second one by the stress rule.
    word.hasAccent = word.hasAccent || std::any_of(w.begin(), w.end(), [](char ch) {
      const uint8_t c = static_cast<uint8_t>(ch);
      // Code 34 does not count as a stress mark, here and when words are read.
      return (isAccentMark(c) && c != 34) || (c >= 'A' && c <= 'Z' && isVowel(c));
    });
  }
  w += suffix;
  word.set(w);
}

// --- Stress marking -------------------------------------------------------

void markStress(Word& word) {
  // Scans the lowercase word from its end through a small state machine and capitalizes the
  // stressed vowel. "casa": a gives state 5, s keeps it, and a gives 6, so the result is "cAsa".
  // "tatu": u gives 3, and the consonant t gives 7, marking the u after it, so the result is
  // "tatU".
  if (word.hasAccent || word.vowelCount == 0) return;
  // A one-vowel word is stressed only when it ends in l: "sol" becomes "sOl", while "mar" stays
  // unmarked.
  if (word.vowelCount == 1 && !(word.len > 0 && lower(word.w[word.len]) == 'l')) return;
  int state = 0;
  for (int p = word.len; p >= 1; --p) {
    const uint8_t c = word.w[p];
    const auto uAfterGQ = [&]() {
      return c == 'u' && p > 1 && (word.w[p - 1] == 'g' || word.w[p - 1] == 'q');
    };
    int next = state;
    switch (state) {
      case 0:
        // State 0 classifies the last character. a, e or o lead to the vowel before it (5); i or u
        // stress the ending (3); l, n, r, x or z stress the last vowel (1). Endings in m go to 2,
        // endings in s go to 4, and anything else is skipped.
        if (c == 'a' || c == 'e' || c == 'o') next = 5;
        else if (c == 'i' || c == 'u') next = 3;
        else if (c == 'l' || c == 'n' || c == 'r' || c == 'x' || c == 'z') next = 1;
        else if (c == 'm') next = 2;
        else if (c == 's') next = 4;
        else next = 0;
        break;
      case 1:
        if (isVowel(c)) next = 6;
        break;
      case 2:
        if (c == 'a' || c == 'e') next = 5;
        else if (c == 'i' || c == 'u') next = 3;
        else if (c == 'o') next = 6;
        break;
      case 3:
        // Reaching a consonant, or the u of qu or gu, ends the final vowel group, so the stress
        // goes one position right, onto the final i or u.
        next = (isConsonant(c) || uAfterGQ()) ? 7 : 6;
        break;
      case 4:
        // -ns reads as -m: bom-BONS as bom-BOM, HO-mens as HO-mem.
        if (c == 'n' && p == word.len - 1) next = 2;
        else if (c == 'a' || c == 'e' || c == 'o') next = 5;
        else if (c == 'i' || c == 'u') next = 3;
        break;
      case 5:
        // The u of qu, gu before the last vowel belongs to the consonant
        // (par-que, san-gue, se-guem): the stress falls on the vowel before it.
        if (uAfterGQ() && isVowel(word.at(p + 1))) break;
        if (c == 'a' || c == 'e' || c == 'o') next = 6;
        else if (c == 'i' || c == 'u') next = 8;
        break;
      // State 8 is an i or u before a final a, e or o. "dia": the d is a consonant, so the i is
      // marked, giving "dIa". For "rainha", a before i with "nh" after it marks the i ("raInha").
      // For "saia", nothing follows that way, so the a is marked ("sAia").
      case 8: {
        if (isConsonant(c) || uAfterGQ()) {
          next = 7;
        } else {
          const uint8_t x = lower(word.at(p + 2));
          const uint8_t y = lower(word.at(p + 3));
          const bool xNasalLiquid = x == 'l' || x == 'm' || x == 'n' || x == 'r' || x == 'z';
          const bool digraph = (x == 'n' && y == 'h') || (x == 'r' && y == 'r');
          const bool consonantNotH = isConsonant(y) && y != 'h';
          next = (xNasalLiquid && (digraph || consonantNotH)) ? 7 : 6;
        }
        break;
      }
      default:
        break;
    }
    // The decision is carried out as the scan steps to p - 1: state 6 marks
    // the character at p, state 7 the one after it.
    if (next == 6 || next == 7) {
      const int target = next == 6 ? p : p + 1;
      if (word.inside(target)) word.w[target] = upper(word.w[target]);
      return;
    }
    state = next;
  }
}

// --- Rules ----------------------------------------------------------------

bool fitsLeft(const Word& word, const std::string& ctx, int cursor) {
  // Walks the context from its last symbol leftward while the cursor steps left from the character
  // before the match. Letters must equal the upper-cased word letter. # means one or more vowels
  // or accent marks, % means outside the word, ] means a or o with an optional accent, _ means a
  // vowel or the word's start, and | means n, r or s.
  for (int k = static_cast<int>(ctx.size()) - 1; k >= 0; --k) {
    const uint8_t s = static_cast<uint8_t>(ctx[k]);
    const uint8_t c = word.at(cursor);
    switch (s) {
      case '#': {
        if (!word.inside(cursor) || !(isVowel(c) || isAccentMark(c))) return false;
        while (word.inside(cursor) && (isVowel(word.w[cursor]) || isAccentMark(word.w[cursor])))
          --cursor;
        break;
      }
      case '%':
        if (word.inside(cursor)) return false;
        break;
      case ']':
        if (!word.inside(cursor)) return false;
        if (isAO(c)) {
          --cursor;
        } else if (isAccentMark(c) && word.inside(cursor - 1) && isAO(word.w[cursor - 1])) {
          cursor -= 2;
        } else {
          return false;
        }
        break;
      case '_':
        // At the word's start, _ fits without moving, so symbols further left are checked against
        // the same outside position.
        if (cursor <= 0) break;  // start of the word
        if (!word.inside(cursor)) return false;
        if (isVowel(c)) {
          --cursor;
        } else if (isAccentMark(c) && word.inside(cursor - 1) && isVowel(word.w[cursor - 1])) {
          cursor -= 2;
        } else {
          return false;
        }
        break;
      case '|': {
        const uint8_t l = lower(c);
        if (!word.inside(cursor) || !(l == 'n' || l == 'r' || l == 's')) return false;
        --cursor;
        break;
      }
      default:
        if (!word.inside(cursor) || upper(c) != s) return false;
        --cursor;
        break;
    }
  }
  return true;
}

bool fitsRight(const Word& word, const std::string& ctx, int cursor) {
  for (const char ch : ctx) {
    const uint8_t s = static_cast<uint8_t>(ch);
    const uint8_t c = word.at(cursor);
    switch (s) {
      case '#':
        if (!word.inside(cursor) || !(isVowel(c) || isAccentMark(c))) return false;
        while (word.inside(cursor) && (isVowel(word.w[cursor]) || isAccentMark(word.w[cursor])))
          ++cursor;
        break;
      case '%':
        if (word.inside(cursor)) return false;
        break;
      case '&': {
        const uint8_t l = lower(c);
        if (!word.inside(cursor) ||
            !(l == 'l' || l == 'm' || l == 'n' || l == 'r' || l == 'z'))
          return false;
        ++cursor;
        break;
      }
      case '*': {
        const uint8_t l = lower(c);
        if (!word.inside(cursor) || !isConsonant(c) || l == 'r' || l == 'l') return false;
        break;
      }
      case '+':
        if (!word.inside(cursor) || !isFrontVowel(c)) return false;
        ++cursor;
        if (word.inside(cursor) && isAccentMark(word.w[cursor])) ++cursor;
        break;
      case '[':
        if (word.inside(cursor) && !(isConsonant(c) && lower(c) != 'h')) return false;
        break;
      case '\\':
        if (word.inside(cursor) && lower(c) == 's') ++cursor;
        break;
      default:
        if (!word.inside(cursor) || upper(c) != s) return false;
        ++cursor;
        break;
    }
  }
  return true;
}

// Match characters are compared with the upper-cased letters, so a match must be written in
// capitals to fit.
bool fitsMatch(const Word& word, const std::string& match, int p) {
  for (size_t k = 0; k < match.size(); ++k) {
    const int q = p + static_cast<int>(k);
    if (!word.inside(q) || upper(word.w[q]) != static_cast<uint8_t>(match[k])) return false;
  }
  return true;
}

// At each position, the first rule in file order of that character's list whose match and both
// contexts fit gives the output and consumes its match length. With none, the character is written
// as " /_" plus itself and one character is consumed.
void applyRules(const Word& word, std::string& out) {
  out.push_back('[');
  int p = 1;
  while (p <= word.len) {
    const uint8_t x = upper(word.w[p]);
    std::string output = " /_";
    output.push_back(static_cast<char>(x));
    int advance = 1;
    if (x >= kFirstKey && x <= kLastKey) {
      for (int r = listHead[x - kFirstKey]; r >= 0; r = rules[r].next) {
        const Rule& rule = rules[r];
        if (rule.match.empty()) continue;  // would fit everywhere and never advance
        const int m = static_cast<int>(rule.match.size());
        if (fitsMatch(word, rule.match, p) && fitsLeft(word, rule.left, p - 1) &&
            fitsRight(word, rule.right, p + m)) {
          output = rule.output;
          advance = m;
          break;
        }
      }
    }
    const uint8_t c = word.w[p];
    // A capital vowel here was set by markStress or an exception; the stress is carried over by
    // capitalizing the first vowel of the rule output.
    if (c >= 'A' && c <= 'Z' && isVowel(c)) {
      for (char& o : output) {
        if (isVowel(static_cast<uint8_t>(o))) {
          o = static_cast<char>(upper(static_cast<uint8_t>(o)));
          break;
        }
      }
    }
    out += output;
    p += advance;
    if (p <= word.len) out.push_back('/');
  }
  out.push_back(']');
}

// A word made only of consonants and separators, or an empty word, or the one-byte word from the
// placeholder's NUL, is spelled character by character instead of passing through the rules.
bool spelledWord(const Word& word) {
  if (word.len > 0 && word.w[1] == 0) return true;
  for (int p = 1; p <= word.len; ++p) {
    if (!isConsonant(word.w[p]) && !isSeparator(word.w[p])) return false;
  }
  return true;
}

// Exceptions come before stress so a respelled word gets stress, and stress comes before the rules
// so the capital vowel can reach the output. "cd" gives "[ /_c][ /_d]".
void translateWord(Word& word, std::string& out) {
  applyExceptions(word);
  markStress(word);
  if (spelledWord(word)) {
    for (int p = 1; p <= word.len; ++p) {
      out += "[ /_";
      out.push_back(static_cast<char>(word.w[p]));
      out.push_back(']');
    }
    return;
  }
  applyRules(word, out);
}

std::string stripLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

bool loadPhoneticRules(const std::string& fileName) {
  // Loading rules also empties the exception table, so exceptions must be loaded after the rules.
  clearRules();
  exceptions.clear();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::string line;
  int previous = -1;
  while (std::getline(in, line)) {
    line = stripLineEnd(line);
    // Lines starting with a semicolon are skipped. So are empty lines and lines without "(",
    // because their match stays empty.
    if (!line.empty() && line[0] == ';') continue;
    Rule rule;
    // left ( match ) right = output | anything
    const size_t open = line.find('(');
    if (open == std::string::npos) {
      rule.left = line.substr(0, kLeftMax);
    } else {
      rule.left = line.substr(0, std::min<size_t>(open, kLeftMax));
      const size_t close = line.find(')', open + 1);
      if (close == std::string::npos) {
        rule.match = line.substr(open + 1, kMatchMax);
      } else {
        rule.match = line.substr(open + 1, std::min<size_t>(close - open - 1, kMatchMax));
        const size_t eq = line.find('=', close + 1);
        if (eq == std::string::npos) {
          rule.right = line.substr(close + 1, kRightMax);
        } else {
          rule.right = line.substr(close + 1, std::min<size_t>(eq - close - 1, kRightMax));
          std::string output = line.substr(eq + 1);
          const size_t bar = output.find('|');
          // Everything from "|" on is a comment and is dropped from the output.
          if (bar != std::string::npos) output.resize(bar);
          if (output.size() > static_cast<size_t>(kOutputMax)) output.resize(kOutputMax);
          rule.output = output;
        }
      }
    }
    // A rule without a match has no list to live in and is never tried.
    if (rule.match.empty()) continue;
    const uint8_t key = static_cast<uint8_t>(rule.match[0]);
    if (key < kFirstKey || key > kLastKey) continue;
    const int index = static_cast<int>(rules.size());
    rules.push_back(std::move(rule));
    int& head = listHead[key - kFirstKey];
    if (head < 0) {
      head = index;
    } else if (previous >= 0) {
      // Rules of one key are expected to stand together in the file: the new
      // rule follows the one read just before it.
      rules[previous].next = index;
    }
    previous = index;
  }
  return true;
}

bool loadPhoneticExceptions(const std::string& fileName) {
  exceptions.clear();
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  std::string line;
  // At most kMaxExceptions entries are kept; longer lines are cut to kExceptionLineMax before
  // parsing, and blank lines are skipped.
  while (static_cast<int>(exceptions.size()) < kMaxExceptions && std::getline(in, line)) {
    line = stripLineEnd(line);
    if (line.size() > kExceptionLineMax) line.resize(kExceptionLineMax);
    if (line.empty()) continue;
    Palavra entry;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      entry.word = line;
    } else {
      entry.word = line.substr(0, eq);
      std::string rest = line.substr(eq + 1);
      const size_t bar = rest.find('|');
      if (bar != std::string::npos) rest.resize(bar);
      entry.replacement = rest;
    }
    exceptions.push_back(std::move(entry));
  }
  // A stable sort keeps duplicates in file order, so findException returns the earliest entry of a
  // repeated word.
  std::stable_sort(exceptions.begin(), exceptions.end(),
                   [](const Palavra& a, const Palavra& b) { return a.word < b.word; });
  return true;
}

// The exception table is left loaded.
void freePhoneticTables() { clearRules(); }

int ruleCount() { return static_cast<int>(rules.size()); }
int exceptionCount() { return static_cast<int>(exceptions.size()); }

// Spaces separate words. A letter starts a word that runs on through letters and accent marks,
// lowercased. Any other character (punctuation, a digit, a kept high byte, the placeholder's NUL)
// is a word of its own with no vowels. "tatu." gives the rule groups of "tatU" followed by "[
// /_.]".
std::string textToPhonetic(std::string_view text) {
  const std::string t = prepareText(text);
  std::string out;
  size_t i = 0;
  const size_t n = t.size();
  Word word;
  while (true) {
    while (i < n && t[i] == ' ') ++i;
    if (i >= n) break;
    const uint8_t c = lower(static_cast<uint8_t>(t[i]));
    if (isLetter(c)) {
      std::string w;
      int vowels = 0;
      bool accent = false;
      while (i < n && isWordChar(static_cast<uint8_t>(t[i]))) {
        const uint8_t ch = lower(static_cast<uint8_t>(t[i]));
        if (isVowel(ch)) ++vowels;
        if (isAccentMark(ch) && ch != 34) accent = true;
        w.push_back(static_cast<char>(ch));
        ++i;
      }
      word.set(w);  // a word longer than the buffer is cut
      word.vowelCount = vowels;
      word.hasAccent = accent;
    } else {
      word.set(std::string_view(&t[i], 1));
      word.vowelCount = 0;
      word.hasAccent = false;
      ++i;
    }
    translateWord(word, out);
  }
  return out;
}

}  // namespace fmregras
