// SEJA with its special words and functions, CHECA, LISTA and RANDOMIZA.
#include <sys/time.h>

#include <ctime>

#include "console/fmwin.h"
#include "roteira/roteira.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"

namespace roteira {

namespace {

// Pads values below 10 with one leading zero, so 7 gives "07" and 12 stays "12".
std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The count comes first, then each parameter after one blank, with its own blanks written as %20.
// For example, the parameters "a b" and "c" give "2 a%20b c".
std::string parametersText() {
  const auto& params = state().parameters;
  std::string out = decimal(static_cast<int64_t>(params.size()));
  for (const auto& p : params) {
    out += ' ';
    for (char c : p) out += (c == ' ') ? std::string("%20") : std::string(1, c);
  }
  return out;
}

std::string dateText() {
  uint16_t y, m, d, dow;
  fmwin::getDate(y, m, d, dow);
  // Day first, then month, both padded to two digits, then the year unpadded.
  return twoDigits(d) + "/" + twoDigits(m) + "/" + std::to_string(y);
}

std::string timeText() {
  uint16_t h, m, s, cs;
  fmwin::getTime(h, m, s, cs);
  // Hours, minutes and seconds, each padded to two digits; the centiseconds are read but dropped.
  return twoDigits(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
}

std::string dayName() {
  static const char* const names[] = {"Domingo", "Segunda", "Ter\xE7" "a", "Quarta",
                                      "Quinta",  "Sexta",   "S\xE1" "bado"};
  uint16_t y, m, d, dow;
  fmwin::getDate(y, m, d, dow);
  // The remainder keeps the index inside the seven names; index 0 is Domingo.
  return names[dow % 7];
}

std::string elapsedText() {
  uint16_t y, m, d, dow, h, mi, s, cs;
  fmwin::getDate(y, m, d, dow);
  fmwin::getTime(h, mi, s, cs);
  // Whole days are taken from the weekday difference, so the count wraps after a week. Started on
  // day 6 and now on day 1 gives -5 + 7 = 2 days.
  int days = dow - state().startDayOfWeek;
  if (days < 0) days += 7;
  // Centiseconds since the start of the current day plus the whole days. For example, 1 day, 2 h,
  // 3 min, 4 s and 5 cs give 26*360000 + 18000 + 400 + 5 = 9378405. startCentiseconds must be on
  // this same scale for the difference to mean anything.
  int64_t now = (static_cast<int64_t>(days) * 24 + h) * 360000 + mi * 6000 + s * 100 + cs;
  return decimal(now - state().startCentiseconds);
}

// Only an exact match of the whole upper-cased argument counts. Returning false lets commandSeja
// go on to try the functions.
bool specialWord(const std::string& upper, std::string& result) {
  if (upper == "PARAMS") result = parametersText();
  else if (upper == "DATA") result = dateText();
  else if (upper == "CRLF") result = "\r\n";
  else if (upper == "HORA") result = timeText();
  else if (upper == "DIA") result = dayName();
  else if (upper == "TEMPO") result = elapsedText();
  else return false;
  return true;
}

// "#N" or three 0/1 characters then "#N": the character of code N.
std::string chrOf(const std::string& b) {
  size_t hash = 0;
  // find_first_not_of("01") == 3 holds only when the first three characters are all 0 or 1 and the
  // fourth is '#'. That prefix is skipped and not used further, so "101#65" reads the number "65".
  if (b.size() >= 4 && b[3] == '#' && b.find_first_not_of("01") == 3) hash = 3;
  else if (b.empty() || b[0] != '#') return "";
  std::string number = b.substr(hash + 1);
  int32_t code = 0;
  // An empty number or one with a leading zero is rejected, so "#", "#0" and "#065" all give an
  // empty result.
  if (number.empty() || number[0] == '0' || !integerOf(number, code)) return "";
  // Only the low byte is kept, so 321 gives the character of code 65.
  return std::string(1, static_cast<char>(code & 0xFF));
}

// Skips n-1 blanks and trims each remainder, so a run of blanks counts as one. For example, n=2 on
// "um  dois tres" gives "dois". Asking past the last word gives an empty text.
std::string wordOf(int32_t n, std::string b) {
  for (int32_t i = 1; i < n; ++i) {
    size_t blank = b.find(' ');
    if (blank == std::string::npos) {
      b.clear();
      break;
    }
    b = trimmed(std::string_view(b).substr(blank + 1));
  }
  return b.substr(0, b.find(' '));
}

std::string positionOf(std::string_view a, std::string_view b) {
  // The position is 1-based and "0" means not found; an empty search text is never found. For
  // example, "ca" in "abcab" gives "3".
  size_t at = a.empty() ? std::string::npos : b.find(a);
  return at == std::string::npos ? "0" : decimal(static_cast<int64_t>(at) + 1);
}

// The functions: word, blank, then their operands and nothing after them.
// Returns false when the source is not a function; `ok` tells whether the
// operands were valid.
bool functionValue(std::string source, std::string& result, bool& ok) {
  // Every word ends with a blank, so "POS" alone or "POSX" matches none of them.
  static const char* const words[] = {"TAMANHO ", "MAIUSC ", "TRIM ", "POS ",
                                      "RAND ",    "PALAVRA ", "CHR ", "ASC "};
  std::string word;
  for (const char* w : words) {
    if (startsWithUpper(source, w)) word = w;
  }
  if (word.empty()) return false;
  source.erase(0, word.size());
  // Drops the trailing blank so the comparisons below use the bare word.
  word.pop_back();
  // Operands are looked at where they are stored: POS and TAMANHO of a long
  // text cost no copy of it.
  std::string aStorage, bStorage;
  std::string_view a, b;
  ok = false;
  // Only POS and PALAVRA take a first operand a before b.
  if ((word == "POS" || word == "PALAVRA") && !readValueView(source, aStorage, a)) return true;
  // Returning true with ok false tells the caller this was a function with bad operands, so it
  // fails instead of reading the text as a plain value.
  if (!readValueView(source, bStorage, b) || !source.empty()) return true;
  int32_t n = 0;
  if (word == "TAMANHO") result = decimal(static_cast<int64_t>(b.size()));
  else if (word == "MAIUSC") result = upperLatin1(b);
  else if (word == "TRIM") result = trimmed(b);
  else if (word == "POS") result = positionOf(a, b);
  else if (word == "RAND") {
    if (!integerOf(b, n)) return true;
    result = decimal(randomBelow(n));
  } else if (word == "PALAVRA") {
    if (!integerOf(a, n) || n < 1) return true;
    result = wordOf(n, std::string(b));
  } else if (word == "CHR") result = chrOf(std::string(b));
  else result = b.size() == 1 ? "#" + decimal(static_cast<unsigned char>(b[0])) : "";
  ok = true;
  return true;
}

// The operation is matched as a prefix of the arguments. Every operation except CRIA needs the
// list to exist already.
bool listOperation(const std::string& name, std::string& args) {
  tListaRec* list = findList(name);
  static const char* const operations[] = {"CRIA", "APAGA", "TAMANHO", "ITEM", "ADICIONA", "DELETA"};
  std::string op;
  for (const char* o : operations) {
    if (startsWithUpper(args, o)) op = o;
  }
  if (op.empty() || (op != "CRIA" && !list)) return false;
  args.erase(0, op.size());
  trimLeftInPlace(args);
  if (op == "CRIA") {
    if (!args.empty()) return false;
    if (list) {
      // Creating a list that already exists prints a message and fails; the existing list is left
      // unchanged.
      FmCrt::writeLnAndSpeak("A lista especificada j\xE1 existe");
      return false;
    }
    auto* place = emptyListPlace();
    if (!place) {
      FmCrt::writeLnAndSpeak("Muitas listas no programa (m\xE1ximo 20)");
      return false;
    }
    // The free place is filled with a new list under this name and no items.
    place->emplace(tListaRec{name, {}});
    return true;
  }
  if (op == "APAGA") {
    if (!args.empty()) return false;
    freeList(list);
    return true;
  }
  TVariable target;
  std::string value;
  if (op == "TAMANHO") {
    if (!readTarget(args, target)) return false;
    setVariable(target, decimal(static_cast<int64_t>(list->items.size())));
    return true;
  }
  if (op == "ITEM") {
    int32_t index = 0;
    if (!readValue(args, value) || !integerOf(value, index) || !readTarget(args, target)) return false;
    // The index is 0-based, from 0 to size-1. An index out of range fails and leaves the target
    // unchanged.
    if (index < 0 || static_cast<size_t>(index) >= list->items.size()) return false;
    setVariable(target, list->items[index]);
    return true;
  }
  if (op == "ADICIONA") {
    if (!readValue(args, value)) return false;
    // Reaching maxListItems throws instead of returning false.
    if (list->items.size() >= maxListItems) throw TextTooLong();
    list->items.push_back(value);
    return true;
  }
  if (op == "DELETA") {
    if (!readValue(args, value)) return false;
    // The comparison ignores letter case and removes only the first match. It fails when nothing
    // matches.
    std::string key = upperLatin1(value);
    for (auto it = list->items.begin(); it != list->items.end(); ++it) {
      if (upperLatin1(*it) == key) {
        list->items.erase(it);
        return true;
      }
    }
    return false;
  }
  return false;
}

}  // namespace

// Tries in this order: a special word, then a function, then a plain value. The "=" is optional.
bool commandSeja(std::string& args) {
  TVariable target;
  if (!readTarget(args, target)) return false;
  if (!args.empty() && args[0] == '=') {
    args.erase(0, 1);
    trimLeftInPlace(args);
  }
  if (args.empty()) return false;
  std::string result;
  if (specialWord(upperLatin1(args), result)) {
    setVariable(target, result);
    return true;
  }
  bool ok = false;
  if (functionValue(args, result, ok)) {
    // A recognised function with bad operands leaves the target untouched and fails the command.
    if (ok) setVariable(target, result);
    return ok;
  }
  if (!readValue(args, result)) return false;
  setVariable(target, result);
  // The value is stored even when text is left over, but the command then fails.
  return args.empty();
}

bool commandCheca(std::string& args) {
  TVariable target;
  if (!readTarget(args, target)) return false;
  // Stores the last status code, such as the 0 or 1 that ESPERA sets.
  setVariable(target, decimal(statusCode()));
  return args.empty();
}

bool commandLista(std::string& args) {
  std::string name;
  if (!readListName(args, name)) return false;
  return listOperation(name, args);
}

bool commandRandomiza(std::string& args) {
  if (!args.empty()) return false;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  uint32_t secondsOfDay = static_cast<uint32_t>(tv.tv_sec % 86400);
  // The seed is the milliseconds into the current UTC day. For example, 3600 s and 250000 µs give
  // 3600250. The maximum, 86399999, fits in 32 bits.
  setRandomSeed(secondsOfDay * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000));
  return true;
}

}  // namespace roteira
