/*
 * Loads the prosody file and the diphone list, then turns normalized text into phoneme lines with
 * pitch and duration through steps that share those tables. ondilaTokenize tags words with keyword
 * codes and marks with their own codes. ondilaAssignPatterns picks a three-digit pitch pattern for
 * each token from the first matching rule. ondilaBuildPho, given the phoneme items that
 * ondilaWordsToPhonemes makes from those patterns, writes "name ms [position hz]" lines and
 * inserts fillers where the diphone list lacks a pair. ondilaLoadProsody and ondilaLoadDiphones
 * must run first.
 */
#include "ondila/uttsProsodia.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "ondila/uttsInic.h"
#include "platform/text1252.h"

namespace ondila {

namespace {

// Entries past these counts are dropped, but their lines are still checked for '='.
constexpr size_t kMaxDurations = 100;
constexpr size_t kMaxKeywords = 1000;
constexpr size_t kMaxRules = 300;

std::vector<std::pair<std::string, int>> durations;
std::vector<TChave> keywords;
std::vector<TProsodia> rules;
std::vector<std::string> diphones;  // "A-B", upper case, sorted
int baseHertz = 230;
// Percent of baseHertz for the pattern digits 0 to 9. ondilaLoadProsody resets baseHertz but not
// these, so they keep the last TABHERTZ values read.
int levels[10] = {50, 60, 70, 80, 90, 100, 110, 120, 130, 140};
std::string message;

// Stores the text, plus the offending line, for ondilaProsodyMessage, and returns false so a
// loader can return the result directly.
bool fail(const char* utf8, const std::string& line = "") {
  message = platform::utf8ToAnsi(utf8) + line;
  return false;
}

// The lines of one section: from its header to the next line starting "[".
bool section(const std::vector<std::string>& lines, const char* headerUtf8, std::vector<std::string>& body) {
  const std::string header = platform::utf8ToAnsi(headerUtf8);
  body.clear();
  size_t i = 0;
  while (i < lines.size() && trimText(lines[i]) != header) ++i;
  if (i == lines.size()) return false;
  // Only a raw line starting with '[' ends the body, so an indented header does not. Blank, ';'
  // and '*' lines are skipped, and the rest are kept trimmed.
  for (++i; i < lines.size() && (lines[i].empty() || lines[i][0] != '['); ++i) {
    const std::string t = trimText(lines[i]);
    if (t.empty() || t[0] == ';' || t[0] == '*') continue;
    body.push_back(t);
  }
  return true;
}

bool isNumber(const std::string& s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(trimText(s.substr(start, at - start)));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

std::string codeOf(const std::string& item) { return item.size() >= 3 ? item.substr(1, 2) : std::string(); }

std::string textOf(const std::string& item, char after) {
  const size_t at = item.find(after);
  return at == std::string::npos ? std::string() : item.substr(at + 1);
}

// Skips spaces. Two or more dots become a single "." token with ellipsis set. Any other non-letter
// is a one-character token, and a run of letters is a word. Returns empty at the end of the text.
std::string nextToken(const std::string& text, size_t& pos, bool& ellipsis) {
  ellipsis = false;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos >= text.size()) return "";
  if (text[pos] == '.' && pos + 1 < text.size() && text[pos + 1] == '.') {
    while (pos < text.size() && text[pos] == '.') ++pos;
    ellipsis = true;
    return ".";
  }
  if (!isWordLetter(static_cast<unsigned char>(text[pos]))) return std::string(1, text[pos++]);
  const size_t start = pos;
  while (pos < text.size() && isWordLetter(static_cast<unsigned char>(text[pos]))) ++pos;
  return text.substr(start, pos - start);
}

// Characters outside 0 to 9 use level 5. Digit '7' (level 120) with factor 1.0 and base 230 gives
// 120 × 1.0 × 230 / 100 = 276 Hz. Level 0 gives 0, which ondilaBuildPho treats as no pitch point.
int hertz(char digit, double pitchFactor) {
  const int level = digit >= '0' && digit <= '9' ? levels[digit - '0'] : levels[5];
  if (level == 0) return 0;
  return static_cast<int>(std::trunc(level * pitchFactor * baseHertz)) / 100;
}

}  // namespace

const std::string& ondilaProsodyMessage() { return message; }

// All three sections are required and are read in this order. A missing section, or a line without
// '=', returns false and keeps whatever was filled so far. A non-numeric duration still loads as
// 100 ms and leaves a warning in message, while the load succeeds.
bool ondilaLoadProsody(const std::string& fileName) {
  durations.clear();
  keywords.clear();
  rules.clear();
  baseHertz = 230;
  message.clear();
  std::vector<std::string> lines;
  if (!platform::readTextLines(fileName, lines)) return fail("Configuração da prosódia não foi achada");
  std::vector<std::string> body;

  if (!section(lines, "[DURAÇÃO]", body)) return fail("Duração dos difones errada ou ausente");
  for (const std::string& line : body) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("Configuração da prosódia: fonema errado: ", line);
    if (durations.size() >= kMaxDurations) continue;
    const std::string value = trimText(line.substr(eq + 1));
    int ms = 100;
    if (isNumber(value)) {
      ms = std::atoi(value.c_str());
    } else {
      message = platform::utf8ToAnsi("Configuração da prosódia: fonema errado: ") + line;
    }
    // Names are cut to two characters, but ondilaPhonemeDuration compares whole names, so a longer
    // phoneme name always falls back to 100 ms.
    durations.emplace_back(trimText(line.substr(0, eq)).substr(0, 2), ms);
  }

  if (!section(lines, "[CHAVES]", body)) return fail("Prosódia: palavras chaves ausentes");
  for (const std::string& line : body) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("Configuração da prosódia: chave errada: ", line);
    if (keywords.size() >= kMaxKeywords) continue;
    keywords.push_back({upperText(trimText(line.substr(0, eq))), upperText(trimText(line.substr(eq + 1))).substr(0, 2)});
  }
  // stable_sort keeps file order among equal keys, so lower_bound finds the first one written.
  std::stable_sort(keywords.begin(), keywords.end(), [](const TChave& a, const TChave& b) { return a.key < b.key; });

  if (!section(lines, "[PROSÓDIA]", body)) return fail("Prosódia: especificações ausentes");
  for (const std::string& raw : body) {
    const std::string line = upperText(raw);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("Configuração da prosódia: chave errada: ", line);
    const std::string left = trimText(line.substr(0, eq));
    const std::string right = trimText(line.substr(eq + 1));
    if (left == "HERTZ") {
      if (isNumber(right) && std::atoi(right.c_str()) > 0) baseHertz = std::atoi(right.c_str());
    } else if (left == "TABHERTZ") {
      const std::vector<std::string> values = split(right, ',');
      // A list that is short or not numeric leaves the levels as they were.
      if (values.size() >= 10 && std::all_of(values.begin(), values.begin() + 10, isNumber)) {
        for (int i = 0; i < 10; ++i) levels[i] = std::atoi(values[static_cast<size_t>(i)].c_str());
      }
    } else if (rules.size() < kMaxRules) {
      // The left side is previous|current|next and is padded with empty fields, which match any
      // code. For example, "|XX|" means any code before, XX here and any code after. Each field is
      // cut to three characters, and the whole line, pattern included, has been upper-cased.
      std::vector<std::string> codes = split(left, '|');
      codes.resize(3);
      rules.push_back({codes[0].substr(0, 3), codes[1].substr(0, 3), codes[2].substr(0, 3), right});
    }
  }
  return true;
}

// An unreadable file keeps the old list. Every other line yields its first two names made of
// letters, '2', '@' and '_', with other characters only separating them: "a r2" gives "A-R2". The
// list is sorted for the binary search in ondilaHasDiphone.
bool ondilaLoadDiphones(const std::string& fileName) {
  std::vector<std::string> lines;
  if (!platform::readTextLines(fileName, lines)) return false;
  ondilaFreeDiphones();
  auto nameChar = [](char c) { return c == '2' || c == '@' || c == '_' || std::isalpha(static_cast<unsigned char>(c)); };
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '!' || line[0] == '*' || line[0] == ';') continue;
    std::string names[2];
    size_t pos = 0;
    for (std::string& name : names) {
      while (pos < line.size() && !nameChar(line[pos])) ++pos;
      while (pos < line.size() && nameChar(line[pos])) name += line[pos++];
    }
    if (names[0].empty() || names[1].empty()) continue;
    diphones.push_back(upperText(names[0] + "-" + names[1]));
  }
  std::sort(diphones.begin(), diphones.end());
  return true;
}

void ondilaFreeDiphones() { diphones.clear(); }

bool ondilaHasDiphone(const std::string& left, const std::string& right) {
  return std::binary_search(diphones.begin(), diphones.end(), upperText(left + "-" + right));
}

// The word must already be upper-cased, as ondilaTokenize passes it. An empty result means no
// keyword.
std::string ondilaFindKeyword(const std::string& word) {
  auto it = std::lower_bound(keywords.begin(), keywords.end(), word,
                             [](const TChave& k, const std::string& w) { return k.key < w; });
  return it != keywords.end() && it->key == word ? it->code : std::string();
}

int ondilaPhonemeDuration(const std::string& name) {
  for (const auto& [phoneme, ms] : durations) {
    if (phoneme == name) return ms;
  }
  return 100;
}

// Words take their keyword code, or "XX" if they have none. A mark is doubled, so "," gives
// "[,,],", and an ellipsis gets ".-". "[--]" opens the list and follows each '!', '.', '?' and
// ellipsis: "Oi." gives "[--]", "[XX]Oi", "[..].", "[--]" when Oi is not a keyword.
std::vector<std::string> ondilaTokenize(const std::string& text) {
  std::vector<std::string> items = {"[--]"};
  size_t pos = 0;
  for (;;) {
    bool ellipsis = false;
    const std::string token = nextToken(text, pos, ellipsis);
    if (token.empty()) break;
    std::string code;
    if (ellipsis) {
      code = ".-";
    } else if (!isWordLetter(static_cast<unsigned char>(token[0]))) {
      code = token + token;
    } else {
      code = ondilaFindKeyword(upperText(token));
      if (code.empty()) code = "XX";
    }
    items.push_back("[" + code + "]" + token);
    if (token[0] == '!' || token[0] == '.' || token[0] == '?') items.push_back("[--]");
  }
  return items;
}

// Empty items are skipped, so they never count as neighbours. Each item is matched together with
// the codes before and after it. The first fitting rule gives the pattern, or "555" when none
// fits, padded with '5' or cut to three digits.
std::vector<std::string> ondilaAssignPatterns(const std::vector<std::string>& tokenItems) {
  std::vector<const std::string*> items;
  for (const std::string& item : tokenItems) {
    if (!item.empty()) items.push_back(&item);
  }
  std::vector<std::string> out;
  char carried = '5';
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string previous = i > 0 ? codeOf(*items[i - 1]) : std::string();
    const std::string current = codeOf(*items[i]);
    const std::string next = i + 1 < items.size() ? codeOf(*items[i + 1]) : std::string();
    std::string pattern = "555";
    for (const TProsodia& r : rules) {
      if ((r.previous.empty() || r.previous == previous) && (r.current.empty() || r.current == current) &&
          (r.next.empty() || r.next == next)) {
        pattern = r.pattern;
        break;
      }
    }
    pattern.resize(3, '5');
    // A '?' as the first digit continues the last digit of the previous pattern: "375" followed by
    // "?42" gives "542". The carry starts at '5'.
    if (pattern[0] == '?') pattern[0] = carried;
    carried = pattern[2];
    // A "[--]" item yields empty text, which ondilaWordsToPhonemes turns into a pause.
    out.push_back(pattern + "|" + textOf(*items[i], ']'));
  }
  return out;
}

// State is reset at each word marker: the pattern, wordLength (the ';' is counted too) and
// pitchState. pitchState goes 0 before the first phoneme, then 1, 2 at the stress, 3 after it, and
// 4 once the final point is set.
std::vector<std::string> ondilaBuildPho(const std::vector<std::string>& items, double pitchFactor,
                                        double durationFactor) {
  std::vector<std::string> out;
  std::string previous = "_";
  std::string pattern = "555";
  int stressFactor = 100;
  int pitchState = 0;
  size_t wordLength = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    const bool lastOfWord = i + 1 == items.size() || items[i + 1].empty();
    if (!item.empty() && item[0] == ';') {
      pattern = item.substr(1, 3);
      pattern.resize(3, '5');
      const std::string line = ";" + textOf(item, '|');
      wordLength = line.size();
      pitchState = 0;
      out.push_back(line);
      continue;
    }
    if (item.empty()) {
      stressFactor = 100;
      out.push_back("");
      continue;
    }
    std::string name = item;
    // '>' sets 145% duration for this phoneme and every later one, until the word's empty end item
    // or an item that starts with '\xA8'.
    if (name[0] == '>') {
      stressFactor = 145;
      name.erase(0, 1);
      if (!name.empty() && name[0] == '\xA8') name.erase(0, 1);
      pitchState = 2;
    } else if (name[0] == '\xA8') {
      name.erase(0, 1);
      stressFactor = 100;
    }
    int duration;
    // Pauses: "_" lasts 100 ms, "_ N" lasts N ms, and others such as "_," take their duration from
    // the table. All of them are written as "_".
    if (!name.empty() && name[0] == '_') {
      if (name.size() == 1) duration = 100;
      else if (name[1] == ' ') duration = std::atoi(name.c_str() + 2);
      else duration = ondilaPhonemeDuration(name);
      name = "_";
    } else {
      duration = ondilaPhonemeDuration(name);
      // Before the stress, and throughout unstressed words, phonemes of long words are shortened:
      // to 90% when wordLength exceeds 9, and to 80% when it exceeds 13.
      if (pitchState < 2) {
        if (wordLength > 13) duration = duration * 80 / 100;
        else if (wordLength > 9) duration = duration * 90 / 100;
      }
    }
    // Example: an 80 ms stressed phoneme at durationFactor 1.0 gives 80 × 145 × 1.0 / 100 = 116
    // ms.
    const long ms = static_cast<long>(std::trunc(duration * stressFactor * durationFactor)) / 100;
    std::string line = name + " " + std::to_string(ms);
    int position = 0;
    char digit = 0;
    // Pitch points go on the first item at 50% with the first pattern digit, on the stressed item
    // at 80% with the second digit, and on the last item after the stress at 50% with the third
    // digit. A stressed first item gets only the 80% point, and a stress on the last item leaves
    // no final point.
    if (pitchState == 0) {
      position = 50, digit = pattern[0], pitchState = 1;
    } else if (pitchState == 2) {
      position = 80, digit = pattern[1], pitchState = 3;
    } else if (pitchState == 3 && lastOfWord) {
      position = 50, digit = pattern[2], pitchState = 4;
    }
    if (position != 0) {
      const int hz = hertz(digit, pitchFactor);
      if (hz > 0) line += " " + std::to_string(position) + " " + std::to_string(hz);
    }
    // A diphone the voice lacks gets a short filler in front.
    if (!name.empty() && !ondilaHasDiphone(previous, name)) {
      // After r2, a pause is used when r2-_ exists. Otherwise y is used when previous-y exists,
      // and a pause when it does not; with an empty diphone list, every phoneme gets a pause.
      // previous then becomes name, not the filler.
      if (previous == "r2" && ondilaHasDiphone("r2", "_")) out.push_back("_ 50");
      else if (ondilaHasDiphone(previous, "y")) out.push_back("y 50");
      else out.push_back("_ 50");
    }
    if (!name.empty()) previous = name;
    out.push_back(line);
  }
  return out;
}

}  // namespace ondila
