/*
 * Rewrites raw text into words the later stages can pronounce. ondilaNormalize scans the text
 * once. Digit runs go to ondilaReadNumber, which builds cardinals with ondilaNumberWords or
 * ordinals with ondilaOrdinalWords. Letter runs go to ondilaReadWord, a few punctuation marks are
 * kept as they are, and every other character is replaced by its name. Abbreviations come from the
 * table that ondilaLoadAbbreviations fills; until it runs, no word is expanded.
 */
#include "ondila/uttsPreproc.h"

#include <array>
#include <utility>
#include <vector>

#include "ondila/uttsInic.h"
#include "platform/text1252.h"

namespace ondila {

namespace {

// Lines past this count are ignored.
constexpr size_t kMaxAbbreviations = 2000;
// Numbers are read up to 15 digits; a longer run goes on as a new number.
constexpr uint64_t kLargestGroupStart = 100000000000000ULL;  // 10^14

// Holds the upper-cased key and the expansion as written, in file order. Lookups scan it linearly,
// so among duplicate keys the first wins.
std::vector<std::pair<std::string, std::string>> abbreviations;

// The name and number tables are UTF-8 literals; their words pass through this conversion before
// they are returned.
std::string ansi(const char* utf8) { return platform::utf8ToAnsi(utf8); }

const char* const kUnits[] = {"zero", "um", "dois", "três", "quatro", "cinco", "seis", "sete", "oito", "nove"};
const char* const kTeens[] = {"dez",    "onze",      "doze",      "treze",   "quatorze",
                              "quinze", "dezesseis", "dezessete", "dezoito", "dezenove"};
const char* const kTens[] = {"",         "",         "vinte",   "trinta",  "quarenta",
                             "cinqüenta", "sessenta", "setenta", "oitenta", "noventa"};
const char* const kHundreds[] = {"",           "cento",     "duzentos",   "trezentos", "quatrocentos",
                                 "quinhentos", "seiscentos", "setecentos", "oitocentos", "novecentos"};
// Indexed like groups[0..3] in ondilaNumberWords: trillions, billions, millions, thousands. The
// thousands word is the same in singular and plural.
const char* const kGroupSingular[] = {"trilhão ", "bilhão ", "milhão ", "mil "};
const char* const kGroupPlural[] = {"trilhões ", "bilhões ", "milhões ", "mil "};

const char* const kOrdUnits[] = {"", "primeiro", "segundo", "terceiro", "quarto", "quinto", "sexto", "sétimo", "oitavo", "nono"};
const char* const kOrdTens[] = {"",           "décimo",     "vigésimo",  "trigésimo", "quadragésimo",
                                "quinquagésimo", "sexagésimo", "septuagésimo", "octagésimo", "nonagésimo"};
const char* const kOrdHundreds[] = {"",            "centésimo",     "ducentésimo",  "tricentésimo",
                                    "quadrigentésimo", "quingentésimo", "seiscentésimo", "septigentésimo",
                                    "octigentésimo", "nongentésimo"};

// Names of the codes 32..126 and 161..220.
const char* const kNames32[] = {
    "espaço", "exclamação", "aspas", "sustenido", "cifrão", "porcento", "é comercial", "apóstrofo",
    "abre parênteses", "fecha parênteses", "asterisco", "mais", "vírgula", "traço", "ponto", "barra",
    "zéro", "um", "dois", "três", "quatro", "cinco", "seis", "séte", "oito", "nóve",
    "dois pontos", "ponto e vírgula", "menor que", "igual", "maior que", "interrogação", "arrôba"};
const char* const kLetterNames[] = {"a",  "bê",  " sê", " dê", "é",    "éfe", "jê",    "agá",     "i",
                                    "jóta", "cá", "éle", "ême", "êne", "ó", "pê", "quê", "érre", "ésse",
                                    "tê", "u", "vê", "dábliu", "xis", "ípsilon", "zê"};
const char* const kNames91[] = {"abre colchete", "raiz", "fecha colchete", "circunflexo", "sublinhado", "crase"};
const char* const kNames123[] = {"abre chave", "barra vertical", "fecha chave", "til"};
const char* const kNames161[] = {
    "exclamação reversa", "centavos de dólar", "libras", "símbolo de moeda", "iene", "barra interrompida",
    "parágrafo", "trema", "copyright", "ordinal feminino", "Aspas esquerdas", "negação", "hífen",
    "Marca registrada", "mácron", "grau", "mais ou menos", "elevado ao quadrado", "elevado ao cubo",
    "acento agudo", "mi", "pi", "ponto no meio", "cedilha", "expoente um", "ordinal masculino",
    "aspas direitas", "um quarto", "um meio", "três quartos", "interrogação reversa", "A grave", "A agudo",
    "A circunflexo", "A com til", "A com trema", "A bola", "A É", "Cê cedilha", "É grave", "É agudo",
    "É circunflexo", "É com trema", "I grave", "I agudo", "I circunflexo", "I com trema", "Dê cortado",
    "N com til", "Ó grave", "Ó agudo", "Ó circunflexo", "Ó com til", "Ó tremado", "vezes", "Ó cortado",
    "U grave", "U agudo", "U circunflexo", "U com trema"};

// Codes in no listed range, such as control codes and 127 to 160, get an empty name, which
// ondilaNormalize turns into bare spaces. The fold sends 253 to 255 to such codes.
const char* utf8Name(int code) {
  if (code >= 32 && code <= 64) return kNames32[code - 32];
  if (code >= 65 && code <= 90) return kLetterNames[code - 65];
  if (code >= 97 && code <= 122) return kLetterNames[code - 97];
  if (code >= 91 && code <= 96) return kNames91[code - 91];
  if (code >= 123 && code <= 126) return kNames123[code - 123];
  if (code >= 161 && code <= 220) return kNames161[code - 161];
  // The lower-case accented letters take the name of their capital; à too,
  // which would otherwise be the one letter of the range left unnamed.
  if (code >= 224 && code <= 255) return utf8Name(code - 32);
  return "";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char at(const std::string& s, size_t i) { return i < s.size() ? s[i] : '\0'; }

// Spells 0 to 999 with "e" between the parts. For example, 345 gives "trezentos e quarenta e
// cinco", 101 gives "cento e um", exactly 100 gives "cem" and 0 gives an empty string. A tens
// digit of 1 picks the teens word by the units digit.
std::string groupWords(int group) {
  if (group == 0) return "";
  if (group == 100) return "cem";
  const int h = group / 100;
  const int t = group / 10 % 10;
  const int u = group % 10;
  std::string s;
  if (h != 0) {
    s += kHundreds[h];
    if (t == 0 && u == 0) return s;
    s += " e ";
  }
  if (t == 1) return s + kTeens[u];
  if (t >= 2) {
    s += kTens[t];
    if (u == 0) return s;
    s += " e ";
  }
  if (u != 0) s += kUnits[u];
  return s;
}

// Every word in the ordinal tables ends in 'o', so swapping the last character gives the feminine:
// "vigésimo" becomes "vigésima".
std::string feminine(std::string word) {
  if (!word.empty()) word.back() = 'a';
  return word;
}

// Each character except '-' becomes a space followed by its name: "BR" gives " bê érre".
std::string spelled(const std::string& word) {
  std::string s;
  for (unsigned char c : word) {
    if (c != '-') s += " " + ondilaCharName(c);
  }
  return s;
}

}  // namespace

// The table is cleared before reading, so an unreadable file leaves it empty. A line without '='
// adds a key with an empty expansion, which lookups cannot tell apart from a missing key.
bool ondilaLoadAbbreviations(const std::string& fileName) {
  std::vector<std::string> lines;
  abbreviations.clear();
  if (!platform::readTextLines(fileName, lines)) return false;
  for (const std::string& raw : lines) {
    const std::string line = trimText(raw);
    if (line.empty() || line[0] == ';') continue;
    if (abbreviations.size() >= kMaxAbbreviations) break;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      abbreviations.emplace_back(upperText(line), "");
    } else {
      abbreviations.emplace_back(upperText(trimText(line.substr(0, eq))), trimText(line.substr(eq + 1)));
    }
  }
  return true;
}

std::string ondilaFindAbbreviation(const std::string& word) {
  const std::string key = upperText(word);
  for (const auto& [abbreviation, expansion] : abbreviations) {
    if (abbreviation == key) return expansion;
  }
  return "";
}

std::string ondilaCharName(unsigned char code) { return ansi(utf8Name(code)); }

// Splits the value into five groups of three digits, groups[0] being the trillions and groups[4]
// the units. Each non-zero group is said with its group name, and "e " goes before the lowest
// non-zero group when a higher group was said.
std::string ondilaNumberWords(uint64_t value) {
  if (value == 0) return "zero";
  int groups[5];
  for (int i = 4; i >= 0; --i) {
    groups[i] = static_cast<int>(value % 1000);
    value /= 1000;
  }
  int last = -1;
  for (int i = 0; i < 5; ++i) {
    if (groups[i] != 0) last = i;
  }
  std::string s;
  bool earlier = false;
  for (int i = 0; i < 5; ++i) {
    if (groups[i] == 0) continue;
    if (i == last && earlier) s += "e ";
    s += groupWords(groups[i]);
    if (i < 4) s += std::string(" ") + (groups[i] == 1 ? kGroupSingular[i] : kGroupPlural[i]);
    earlier = true;
  }
  // 1001 is first read as "um mil e um" and becomes "mil e um". "um milhão" starts with "um milh"
  // and keeps its "um".
  if (s.rfind("um mil", 0) == 0 && s.rfind("um milh", 0) != 0) s.erase(0, 3);
  return ansi(s.c_str());
}

// From 2000 up, the cardinal is read instead. Below that, the thousands, hundreds, tens and units
// words are joined by spaces, each made feminine for gender 'a' and masculine otherwise: 23 with
// 'a' gives "vigésima terceira".
std::string ondilaOrdinalWords(char gender, uint64_t value) {
  if (value == 0) return "zero";
  if (value >= 2000) return ondilaNumberWords(value);
  const std::string parts[] = {value >= 1000 ? "milésimo" : "", kOrdHundreds[value / 100 % 10],
                               kOrdTens[value / 10 % 10], kOrdUnits[value % 10]};
  std::string s;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += ' ';
    s += gender == 'a' ? feminine(p) : p;
  }
  return ansi(s.c_str());
}

// A digit run that contains a dash is read digit by digit: "12-3" gives " um dois traço três".
// Otherwise each leading zero before another digit becomes "zero ", so "007" reads "zero zero
// sete".
std::string ondilaReadNumber(const std::string& text, size_t& pos) {
  size_t end = pos;
  bool dashed = false;
  while (end < text.size() && (isDigit(text[end]) || text[end] == '-')) dashed |= text[end++] == '-';
  if (dashed) {
    std::string s;
    for (; pos < end; ++pos) s += text[pos] == '-' ? ansi(" traço") : std::string(" ") + ansi(kUnits[text[pos] - '0']);
    return s;
  }
  std::string s;
  while (text[pos] == '0' && isDigit(at(text, pos + 1))) {
    s += "zero ";
    ++pos;
  }
  // A '.' followed by exactly three digits is skipped as a thousands separator while the value is
  // below 10^12. So "1.234.567" reads 1234567, but "1.2345" stops at the dot.
  uint64_t value = 0;
  while (pos < text.size()) {
    if (isDigit(text[pos])) {
      // At 15 digits the value is full, and the next digit is left for ondilaNormalize to read as
      // a new number.
      if (value >= kLargestGroupStart) break;
      value = value * 10 + static_cast<uint64_t>(text[pos++] - '0');
    } else if (text[pos] == '.' && isDigit(at(text, pos + 1)) && isDigit(at(text, pos + 2)) &&
               isDigit(at(text, pos + 3)) && !isDigit(at(text, pos + 4)) && value < kLargestGroupStart / 100) {
      ++pos;  // thousands separator
    } else {
      break;
    }
  }
  const char c1 = at(text, pos);
  const char c2 = at(text, pos + 1);
  const char c3 = at(text, pos + 2);
  // A '\xBA' or '\xAA' byte right after the digits makes a masculine or a feminine ordinal.
  if (c1 == '\xBA' || c1 == '\xAA') {
    ++pos;
    return s + ondilaOrdinalWords(c1 == '\xBA' ? 'o' : 'a', value);
  }
  // Plural ordinals: "2as." gives "segundas".
  if ((c1 == 'o' || c1 == 'a') && c2 == 's' && c3 == '.') {
    pos += 3;
    return s + ondilaOrdinalWords(c1, value) + "s";
  }
  if ((c1 == 'o' || c1 == 'a') && c2 == '.') {
    pos += 2;
    return s + ondilaOrdinalWords(c1, value);
  }
  return s + ondilaNumberWords(value);
}

// The word is made of letters plus hyphens that follow a letter. When every letter passes
// isConsonantLetter, the word is spelled, unless a '.' follows and the table has a non-empty
// expansion for it.
std::string ondilaReadWord(const std::string& text, size_t& pos) {
  std::string word;
  bool allConsonants = true;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (isWordLetter(c)) {
      allConsonants &= isConsonantLetter(c);
      word += text[pos++];
    } else if (c == '-' && !word.empty() && word.back() != '-') {
      word += text[pos++];  // guarda-chuva stays one word
    } else {
      break;
    }
  }
  if (!allConsonants) return word;
  if (at(text, pos) == '.' && !ondilaFindAbbreviation(word).empty()) return word;
  return spelled(word);
}

std::string ondilaNormalize(const std::string& input) {
  // A single character on its own is replaced by its name, so "?" is read as a word instead of a
  // pause.
  const std::string text = input.size() == 1 ? ondilaCharName(static_cast<unsigned char>(input[0])) : input;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    const unsigned char uc = static_cast<unsigned char>(c);
    // A dash between spaces becomes a comma pause.
    if (c == '-' && pos > 0 && text[pos - 1] == ' ' && at(text, pos + 1) == ' ') {
      out += ',';
      ++pos;
    } else if (c == '-' && isDigit(at(text, pos + 1))) {
      out += "menos ";
      ++pos;
    } else if (isDigit(c)) {
      // Numbers are padded with spaces. A ',' or '.' followed by a digit reads what comes after as
      // a second number: "3,05" gives " três vírgula zero cinco ".
      out += ' ' + ondilaReadNumber(text, pos) + ' ';
      while ((at(text, pos) == ',' || at(text, pos) == '.') && isDigit(at(text, pos + 1))) {
        out += text[pos] == ',' ? ansi("vírgula ") : std::string("ponto ");
        ++pos;
        out += ondilaReadNumber(text, pos) + ' ';
      }
    } else if (isWordLetter(uc)) {
      const size_t start = pos;
      const std::string word = ondilaReadWord(text, pos);
      // The expansion is looked up on the letters as written, not on their spelled form, and only
      // when ". " follows. The '.' is then consumed, so it makes no pause.
      const std::string expansion = at(text, pos) == '.' && at(text, pos + 1) == ' '
                                        ? ondilaFindAbbreviation(text.substr(start, pos - start))
                                        : std::string();
      if (!expansion.empty()) {
        out += expansion;
        ++pos;
      } else {
        out += word;
      }
    } else if (text.compare(pos, 3, "...") == 0) {
      out += "... ";
      pos += 3;
    } else if (c == '.' && pos + 1 < text.size() && text[pos + 1] != ' ') {
      out += " ponto ";
      ++pos;
    } else if (std::string_view(" !(),.:;?").find(c) != std::string_view::npos) {
      out += c;
      ++pos;
    } else {
      // Tabs and line breaks are dropped without a space; every other symbol is read by its name
      // between spaces.
      if (c != '\t' && c != '\n' && c != '\r') out += ' ' + ondilaCharName(uc) + ' ';
      ++pos;
    }
  }
  return out;
}

}  // namespace ondila
