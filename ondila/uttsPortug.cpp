/*
 * Converts upper-cased words into phoneme items using ordered, context-sensitive rules kept in the
 * shared chains table, which ondilaLoadRules must fill first. ondilaWordsToPhonemes emits a marker
 * for each pattern item, applies the exceptions and the stress lookup, and has ondilaApplyRules
 * walk each word left to right. At each position ondilaApplyRules takes the first rule in that
 * letter's chain whose target and both contexts match. ondilaLinkWords then adjusts word-final r2
 * and s2 across word boundaries.
 */
#include "ondila/uttsPortug.h"

#include <array>
#include <string_view>

#include "ondila/uttsExcessoes.h"
#include "ondila/uttsInic.h"
#include "ondila/uttsTonica.h"
#include "platform/text1252.h"

namespace ondila {

namespace {

// One chain per first character of the target, in file order.
std::array<std::vector<TOndilaRule>, 256> chains;

bool in(std::string_view set, unsigned char c) { return set.find(static_cast<char>(c)) != std::string_view::npos; }
bool isBackVowel(unsigned char c) { return in("AO\xC1\xC2\xD3\xD4", upperChar(c)); }
bool isFrontVowel(unsigned char c) { return in("EI\xC9\xCD", upperChar(c)); }
bool isLiquid(unsigned char c) { return in("LR", upperChar(c)); }
bool isSonorant(unsigned char c) { return in("LMNRZ", upperChar(c)); }
bool isFinal(unsigned char c) { return in("NRS", upperChar(c)); }

// Folds only a-z, so rule targets and literal context letters must be upper-case ASCII to match;
// other bytes compare exactly.
unsigned char upperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Reads the context from its last symbol backwards while i steps left; i below 0 is the word
// start. '%' needs the start, '_' accepts the start or a vowel, and neither consumes a letter at
// the start.
bool leftMatches(const std::string& ctx, const std::string& w, int i) {
  // i: the word index just left of the target
  for (int k = static_cast<int>(ctx.size()) - 1; k >= 0; --k) {
    const char sym = ctx[static_cast<size_t>(k)];
    const bool has = i >= 0;
    const unsigned char c = has ? static_cast<unsigned char>(w[static_cast<size_t>(i)]) : 0;
    switch (sym) {
      case '%':
        if (has) return false;
        continue;
      case '_':
        if (!has) continue;
        if (!isVowelLetter(c)) return false;
        break;
      case '#':
        if (!has || !isVowelLetter(c)) return false;
        break;
      case ']':
        if (!has || !isBackVowel(c)) return false;
        break;
      case '|':
        if (!has || !isFinal(c)) return false;
        break;
      default:
        if (!has || upperAscii(c) != static_cast<unsigned char>(sym)) return false;
    }
    --i;
  }
  return true;
}

// Reads the context forwards from the letter after the target. '%', '*', '[' and '\\' consume no
// letter ('\\' only skips one S if there is one); every other symbol consumes one. Example: "\\%"
// matches at the word end and also before a final S.
bool rightMatches(const std::string& ctx, const std::string& w, size_t i) {
  for (const char sym : ctx) {
    const bool has = i < w.size();
    const unsigned char c = has ? static_cast<unsigned char>(w[i]) : 0;
    switch (sym) {
      case '%':
        if (has) return false;
        continue;
      case '*':
        if (!has || !isConsonantLetter(c) || isLiquid(c)) return false;
        continue;
      case '[':
        if (has && (!isConsonantLetter(c) || upperChar(c) == 'H')) return false;
        continue;
      case '\\':
        if (has && upperChar(c) == 'S') ++i;
        continue;
      case '#':
        if (!has || !isVowelLetter(c)) return false;
        break;
      case '&':
        if (!has || !isSonorant(c)) return false;
        break;
      case '+':
        if (!has || !isFrontVowel(c)) return false;
        break;
      default:
        if (!has || upperAscii(c) != static_cast<unsigned char>(sym)) return false;
    }
    ++i;
  }
  return true;
}

// Searches only the chain of the raw byte at pos, so the word must share the targets' case. The
// first rule in file order that fits in the remaining letters and matches both contexts wins.
const TOndilaRule* findRule(const std::string& w, size_t pos) {
  const unsigned char first = static_cast<unsigned char>(w[pos]);
  if (first < 32) return nullptr;
  for (const TOndilaRule& r : chains[first]) {
    if (w.size() - pos < r.target.size()) continue;
    bool same = true;
    for (size_t k = 0; k < r.target.size() && same; ++k) {
      same = upperAscii(static_cast<unsigned char>(w[pos + k])) == static_cast<unsigned char>(r.target[k]);
    }
    if (same && leftMatches(r.left, w, static_cast<int>(pos) - 1) && rightMatches(r.right, w, pos + r.target.size())) {
      return &r;
    }
  }
  return nullptr;
}

// A space makes no item; any other mark gives '_' plus the mark, e.g. "_,".
std::string pauseItem(char c) { return c == ' ' ? std::string() : std::string("_") + c; }

}  // namespace

// A failed read keeps the old rules. A line is skipped if it has no '(', no later ')' or no '='
// after that, or if its target is empty. Left, target and right keep their first 5 characters, and
// the output runs up to '|' or the line end. Example: "#(CH)A=x" gives left "#", target "CH",
// right "A" and output "x".
bool ondilaLoadRules(const std::string& fileName) {
  std::vector<std::string> lines;
  if (!platform::readTextLines(fileName, lines)) return false;
  ondilaFreeRules();
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == ';') continue;
    const size_t open = line.find('(');
    const size_t close = line.find(')', open == std::string::npos ? 0 : open + 1);
    const size_t eq = line.find('=', close == std::string::npos ? 0 : close + 1);
    if (open == std::string::npos || close == std::string::npos || eq == std::string::npos || close == open + 1) continue;
    size_t end = line.find('|', eq + 1);
    if (end == std::string::npos) end = line.size();
    TOndilaRule r;
    r.left = line.substr(0, std::min<size_t>(open, 5));
    r.target = line.substr(open + 1, std::min<size_t>(close - open - 1, 5));
    r.right = line.substr(close + 1, std::min<size_t>(eq - close - 1, 5));
    r.output = trimText(line.substr(eq + 1, std::min<size_t>(end - eq - 1, 20)));
    chains[static_cast<unsigned char>(r.target[0])].push_back(r);
  }
  return true;
}

void ondilaFreeRules() {
  for (auto& chain : chains) chain.clear();
}

// Letters that no rule matches are skipped. A '&' in an output closes the current item, and each
// non-empty output closes one, so text is empty again after every rule. The '>' goes before the
// first character from the first rule that starts at or after the 1-based stressPosition; a value
// of 0 or less marks nothing.
void ondilaApplyRules(const std::string& word, int stressPosition, std::vector<std::string>& list) {
  const size_t stress = stressPosition < 1 ? 0 : static_cast<size_t>(stressPosition);
  bool marked = false;
  std::string text;
  size_t pos = 1;
  while (pos <= word.size()) {
    const TOndilaRule* r = findRule(word, pos - 1);
    if (r == nullptr) {
      ++pos;
      continue;
    }
    const std::string_view out = std::string_view(r->output).substr(0, 11);
    for (const char c : out) {
      if (c == '&') {
        list.push_back(text);
        text.clear();
        continue;
      }
      if (stress != 0 && pos >= stress && !marked) {
        text += '>';
        marked = true;
      }
      text += c;
    }
    if (!out.empty()) {
      list.push_back(text);
      text.clear();
    }
    pos += r->target.size();
  }
  // Pushes the empty item that ends the word.
  list.push_back(text);
}

std::vector<std::string> ondilaWordsToPhonemes(const std::vector<std::string>& patternItems) {
  std::vector<std::string> list;
  for (const std::string& item : patternItems) {
    list.push_back(";" + item);
    const size_t bar = item.find('|');
    std::string text = upperText(bar == std::string::npos ? std::string() : item.substr(bar + 1));
    if (text.empty()) {
      list.push_back("__");
      list.push_back("");
    } else if (in(" !(),.:;?", static_cast<unsigned char>(text[0]))) {
      const std::string pause = pauseItem(text[0]);
      if (!pause.empty()) list.push_back(pause);
    } else {
      ondilaFindException(text);
      // Unstressed words get 0, so ondilaApplyRules places no '>'.
      const int stress = ondilaIsUnstressedWord(text) ? 0 : ondilaStressPosition(text);
      ondilaApplyRules(text, stress, list);
    }
  }
  list.push_back("__");
  ondilaLinkWords(list);
  return list;
}

// For a marker at i, list[i+1] is the new word's first phoneme and list[i-2] is the last phoneme
// before it, because list[i-1] is the empty end item. Example: "s2", "", ";555|AMIGO", "a" turns
// "s2" into "z".
void ondilaLinkWords(std::vector<std::string>& list) {
  for (size_t i = 2; i + 2 < list.size(); ++i) {
    if (list[i].empty() || list[i][0] != ';') continue;
    std::string_view next = list[i + 1];
    if (!next.empty() && (next[0] == '>' || next[0] == '\xA8')) next.remove_prefix(1);
    if (next.empty() || !in("aeiouwy", static_cast<unsigned char>(next[0]))) continue;
    std::string& last = list[i - 2];
    if (last == "r2") last = "r";
    else if (last == "s2") last = "z";
  }
}

}  // namespace ondila
