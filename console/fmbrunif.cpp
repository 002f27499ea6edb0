/*
 * Transcribes Windows-1252 text into a byte string of the braille character code, one byte per
 * cell, and maps those bytes to dot patterns and to Unicode braille. A Transcriber walks the text
 * once. step looks at the current byte and picks a handler for a lowercase run, a capital, a
 * number, a math bracket, a fraction, a backquoted math sign, a quote or a table symbol; each
 * handler advances the read position itself. The only state kept between calls is
 * insideTextParenthesis, which transcription reads and writes and resetBrailleState clears.
 * brailleCell goes through kToComputerCode and then kComputerDots; cellsToUnicode adds those dots
 * to U+2800 and writes each cell as three UTF-8 bytes.
 */
#include "console/fmbrunif.h"

#include <algorithm>

namespace fmbrunif {

namespace {

// Set when a parenthesis is written in its text form and cleared when a text ')' or any math
// bracket is written. It lives outside any Transcriber, so a parenthesis opened on one row is
// still open on the next call. While it is set, a ')' or ']' after a digit keeps its text form
// instead of its math form.
bool insideTextParenthesis = false;

// Bytes from 224 up count as lowercase, and bytes 192-222 other than 215 count as uppercase, so
// accented letters join letter runs. lowerOf relies on each uppercase letter having its lowercase
// 32 above it, e.g. 'A' 65 -> 97.
bool isLower(uint8_t c) { return (c >= 'a' && c <= 'z') || c >= 224; }
bool isUpper(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 192 && c <= 222 && c != 215); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
char lowerOf(uint8_t c) { return static_cast<char>(c + 32); }

// Index d gives the upper-position form of digit d, so '0' -> 'j' and '1' -> 'a'. kLowerDigit
// holds the lower-position forms used by ordinals and numerators.
const char kUpperDigit[] = "jabcdefghi";
const char kLowerDigit[] = "},;:/?!=\"*";

// The characters that may follow a backquote as a math sign, and what they
// give. The backslash and a second backquote are not math signs: they take
// their ordinary forms.
std::string_view mathSign(uint8_t c) {
  // An empty view means the backquote has no math meaning before this byte. step then copies the
  // backquote through symbolOf and handles the next byte on its own.
  switch (c) {
    case '"': return "\xFC\xFC";
    case '%': return "_}}";
    case '\'': return "\xFC";
    case '(': return "\xEA";
    case ')': return "\xE3";
    case '*': case 'X': case 'x': return "\xD7";
    case '+': return "+";
    case '-': return "-";
    case '.': return ".";
    case '/': case ':': return "\xF7";
    case '=': return "=";
    case 'E': case 'e': return "\x80" "e";
    case 'O': case 'o': return "\xB0";
    case '[': return "\xE1";
    case ']': return "\xFA";
    case '^': return "\xE5";
    case '_': case 247: return "~\xF7";
    case '{': return "~l";
    case '}': return "_,";
    default: return {};
  }
}

// Symbols with a cell sequence of their own; anything else is copied.
std::string_view symbol(uint8_t c) {
  switch (c) {
    case '%': return "_}";
    case '(': return "(.";
    case ')': return "\\)";
    case '/': return "\\,";
    case '[': return "[.";
    case '\\': return "~.";
    case ']': return "\\]";
    case 128: return "\x80" "e";
    case 133: return "...";
    case 137: return "_}}";
    case 145: case 146: return "$\"";
    case 149: return "\xF5o";
    case 150: case 151: case 173: return "--";
    case 156: return "oe";
    case 167: return "ss";
    case 171: case 187: return "\\\"";
    case 178: return "\xE5#b";
    case 179: return "\xE5#c";
    case 185: return "\xE5#a";
    case 188: return "#,d";
    case 189: return "#,b";
    case 190: return "#:d";
    case 223: return "\xAC" "b";
    default: return {};
  }
}

// Holds only a view of the input, so the text must outlive run. i_ is the read position and out_
// the transcription so far.
class Transcriber {
 public:
  explicit Transcriber(std::string_view text) : t_(text) {}

  std::string run() {
    while (i_ < t_.size()) step();
    return out_;
  }

 private:
  // Returns 0 past the end, so a lookahead at the end of the text fails every letter and digit
  // test instead of reading out of range.
  uint8_t at(size_t k) const { return k < t_.size() ? static_cast<uint8_t>(t_[k]) : 0; }
  bool has(size_t k) const { return k < t_.size(); }

  // Order matters. Letters and digits are taken before punctuation. A '(' or '[' becomes a math
  // bracket only when a digit follows it. A ')' or ']' closes in math form only when a digit
  // precedes it and no text parenthesis is open. Every branch advances i_, which is what lets run
  // terminate.
  void step() {
    uint8_t c = at(i_);
    if (isLower(c)) return lowerRun();
    if (isUpper(c)) return capital();
    if (isDigit(c)) return number();
    if ((c == '(' || c == '[') && has(i_ + 1) && isDigit(at(i_ + 1))) return openMathBracket();
    if ((c == ')' || c == ']') && i_ > 0 && isDigit(at(i_ - 1)) && !insideTextParenthesis) {
      out_ += c == ')' ? '\xE3' : '\xFA';
      insideTextParenthesis = false;
      ++i_;
      return;
    }
    if (c == '`' && has(i_ + 1) && isDigit(at(i_ + 1))) return fraction();
    if (c == '`' && has(i_ + 1) && !mathSign(at(i_ + 1)).empty()) {
      out_ += mathSign(at(i_ + 1));
      i_ += 2;
      return;
    }
    // Bytes 147 and 148 are written the same way as '"'.
    if (c == '"' || c == 147 || c == 148) {
      out_ += '"';
      ++i_;
      return;
    }
    symbolOf(c);
    ++i_;
  }

  // Only a text-form '(' sets the shared flag and only a text-form ')' clears it; '[' and ']' in
  // text form leave it as it is.
  void symbolOf(uint8_t c) {
    std::string_view s = symbol(c);
    if (s.empty()) {
      out_ += static_cast<char>(c);
      return;
    }
    out_ += s;
    if (c == '(') insideTextParenthesis = true;
    if (c == ')') insideTextParenthesis = false;
  }

  // Lowercase needs no sign, so the letters are copied as they are. The hyphen is kept in the run
  // so a hyphenated word stays one run, e.g. 'bem-vindo' is copied whole.
  void lowerRun() {
    while (has(i_) && (isLower(at(i_)) || at(i_) == '-')) out_ += t_[i_++];
  }

  // Two or more capitals in a row get '{{' and are written in lowercase, with '~' added when a
  // lowercase letter follows at once: 'ABc' -> '{{ab~' and then 'c'. A single capital gets '{' and
  // its lowercase: 'Ana' -> '{a', and the next step copies 'na'.
  void capital() {
    if (has(i_ + 1) && isUpper(at(i_ + 1))) {
      out_ += "{{";
      while (has(i_) && isUpper(at(i_))) out_ += lowerOf(at(i_++));
      if (has(i_) && isLower(at(i_))) out_ += '~';
      return;
    }
    out_ += '{';
    out_ += lowerOf(at(i_++));
  }

  // Every number starts with '#'. The ordinal form is tried first, and numberLoop reads the digits
  // only when that fails.
  void number() {
    out_ += '#';
    if (!ordinal()) numberLoop();
  }

  // "1º", "2as.", "10a.": the digits in lower position, then the suffix.
  bool ordinal() {
    // Scans past the digits without consuming them, so on failure i_ is unchanged and numberLoop
    // starts from the same digits. Byte 170 gives suffix "a" and 186 gives "o". Example: '2as.' ->
    // kLowerDigit[2] ';' then "as", and the point is consumed, giving "#;as". A number at the very
    // end of the text is never an ordinal.
    size_t q = i_;
    while (has(q) && isDigit(at(q))) ++q;
    if (!has(q)) return false;
    std::string_view rest = t_.substr(q);
    std::string suffix;
    size_t used = 0;
    if (at(q) == 170) suffix = "a", used = 1;
    else if (at(q) == 186) suffix = "o", used = 1;
    else if (rest.starts_with("a.") || rest.starts_with("o.")) suffix = rest.substr(0, 1), used = 2;
    else if (rest.starts_with("as.") || rest.starts_with("os.")) suffix = rest.substr(0, 2), used = 3;
    else return false;
    for (size_t k = i_; k < q; ++k) out_ += kLowerDigit[at(k) - '0'];
    out_ += suffix;
    i_ = q + used;
    return true;
  }

  // Digits become upper-position letters, '$' and ',' stay inside the number, and a point goes
  // through decimalPoint. A letter a-j would read as a digit, so '~' is written and the loop stops
  // without consuming the letter. Any other byte also ends the number unconsumed. Example: '12a'
  // -> "#ab~" and then 'a'.
  void numberLoop() {
    while (has(i_)) {
      uint8_t c = at(i_);
      if (isDigit(c)) out_ += kUpperDigit[c - '0'];
      else if (c == '$' || c == ',') out_ += static_cast<char>(c);
      else if (c == '.') decimalPoint();
      else if (c >= 'a' && c <= 'j') {
        out_ += '~';
        return;
      } else return;
      ++i_;
    }
  }

  // A point between short digit groups starts a new number ("1.5", dates);
  // after or before three digits it separates thousands ("1.000").
  void decimalPoint() {
    // A point not followed by a digit is a plain '.'. Otherwise the code counts the adjoining
    // digits on each side and writes '.#' only when both counts are below three. Example: '1.5'
    // gives "#a.#e"; '1.000' has three digits after the point and gives "#a.jjj".
    if (!has(i_ + 1) || !isDigit(at(i_ + 1))) {
      out_ += '.';
      return;
    }
    size_t before = 0, after = 0;
    for (size_t k = i_; k > 0 && isDigit(at(k - 1)); --k) ++before;
    for (size_t k = i_ + 1; has(k) && isDigit(at(k)); ++k) ++after;
    out_ += (before < 3 && after < 3) ? ".#" : ".";
  }

  // Looks for the matching close within the next 999 bytes. When the close is found and a digit
  // precedes it, the pair is math and the open gets its math form. Otherwise the text form is
  // written and the flag is set, so the close also takes its text form. Example: '(2+3)' is math;
  // '(2 casas)' is text.
  void openMathBracket() {
    uint8_t open = at(i_);
    char close = open == '(' ? ')' : ']';
    insideTextParenthesis = false;
    std::string_view rest = t_.substr(i_ + 1, 999);
    size_t k = rest.find(close);
    if (k != std::string_view::npos && k > 0 && isDigit(static_cast<uint8_t>(rest[k - 1]))) {
      out_ += open == '(' ? '\xEA' : '\xE1';
    } else {
      insideTextParenthesis = true;
      out_ += open == '(' ? "(." : "[.";
    }
    ++i_;
  }

  // "`3/4": the numerator in lower position, the denominator as it is.
  void fraction() {
    out_ += '#';
    ++i_;
    while (has(i_) && isDigit(at(i_))) out_ += kLowerDigit[at(i_++) - '0'];
    if (has(i_) && at(i_) == '/') {
      ++i_;
      while (has(i_) && isDigit(at(i_))) out_ += t_[i_++];
    }
  }

  std::string_view t_;
  size_t i_ = 0;
  std::string out_;
};

// Each Windows-1252 character as a character of the six-dot computer braille
// code (0x80 and above: no cell).
const uint8_t kToComputerCode[256] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x20, 0x36, 0x38, 0x23, 0x3B, 0x25, 0x26, 0x27, 0x3C, 0x3E, 0x39, 0x36, 0x31, 0x2D, 0x27, 0x34,
    0x6A, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x33, 0x32, 0x7B, 0x37, 0x6F, 0x35,
    0x3A, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x28, 0x2C, 0x29, 0x60, 0x5F,
    0x2C, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x2E, 0x5F, 0x30, 0x22, 0x7F,
    0x40, 0x5C, 0x3D, 0x2A, 0x3E, 0x24, 0x86, 0x26, 0x3C, 0x89, 0x21, 0x7D, 0x8C, 0x25, 0x8E, 0x8F,
    0x90, 0x38, 0x38, 0x3F, 0x5B, 0x27, 0x96, 0x3A, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x28, 0x36, 0x2B, 0x29, 0xA4, 0xA5, 0x5F, 0xA7, 0x20, 0xA9, 0x61, 0x38, 0x5E, 0xAD, 0xAE, 0xAF,
    0x30, 0xB1, 0x62, 0x63, 0x39, 0xB5, 0xB6, 0xB7, 0xB8, 0x61, 0x4F, 0x38, 0xBC, 0xBD, 0xBE, 0x35,
    0x24, 0x28, 0x2A, 0x33, 0x3E, 0x2A, 0x3E, 0x26, 0x21, 0x3D, 0x3C, 0x24, 0x2F, 0x27, 0x25, 0x5D,
    0xD0, 0x7D, 0x2B, 0x3F, 0x5B, 0x5B, 0xD6, 0x38, 0xD8, 0x29, 0x29, 0x3A, 0x5C, 0xDD, 0xDE, 0xDF,
    0x24, 0x28, 0x2A, 0x3E, 0x3E, 0x2A, 0x3E, 0x26, 0x21, 0x3D, 0x3C, 0x24, 0x2F, 0x2F, 0x25, 0x7D,
    0xF0, 0x7D, 0x2B, 0x2B, 0x3F, 0x5B, 0x5B, 0x34, 0xF8, 0x29, 0x29, 0x3A, 0x5C, 0x2C, 0xFE, 0x34,
};

// Dots of the computer braille code from blank (0x20) to 0x3F and from 0x40
// (upper and lower case alike) to 0x5F; bit i-1 stands for dot i.
constexpr uint8_t dots(const char* numbers) {
  // Sets bit d-1 for each listed digit d, at compile time. Example: dots("146") = 1 + 8 + 32 = 41.
  // An empty list gives 0, the blank cell.
  uint8_t d = 0;
  for (const char* p = numbers; *p; ++p) d = static_cast<uint8_t>(d | (1 << (*p - '1')));
  return d;
}
// Indexed by code - 0x20. Entries 0-31 cover codes 0x20-0x3F and entries 32-63 cover 0x40-0x5F, so
// codes 0x60-0x7F must be shifted down by 0x20 first, as brailleCell does.
const uint8_t kComputerDots[64] = {
    dots(""),     dots("2346"), dots("5"),     dots("3456"), dots("1246"),  dots("146"),
    dots("12346"), dots("3"),   dots("12356"), dots("23456"), dots("16"),   dots("346"),
    dots("6"),    dots("36"),   dots("46"),    dots("34"),   dots("356"),   dots("2"),
    dots("23"),   dots("25"),   dots("256"),   dots("26"),   dots("235"),   dots("2356"),
    dots("236"),  dots("35"),   dots("156"),   dots("56"),   dots("126"),   dots("123456"),
    dots("345"),  dots("1456"),
    dots("4"),    dots("1"),    dots("12"),    dots("14"),   dots("145"),   dots("15"),
    dots("124"),  dots("1245"), dots("125"),   dots("24"),   dots("245"),   dots("13"),
    dots("123"),  dots("134"),  dots("1345"),  dots("135"),  dots("1234"),  dots("12345"),
    dots("1235"), dots("234"),  dots("2345"),  dots("136"),  dots("1236"),  dots("2456"),
    dots("1346"), dots("13456"), dots("1356"), dots("246"),  dots("1256"),  dots("12456"),
    dots("45"),   dots("456"),
};

}  // namespace

// A fresh Transcriber is made for each call; only insideTextParenthesis carries over from the last
// call.
std::string textToBraille(std::string_view text) { return Transcriber(text).run(); }

// Without this, a parenthesis left open by earlier rows would decide whether the next ')' after a
// digit is written in text or math form.
void resetBrailleState() { insideTextParenthesis = false; }

// Control bytes, and bytes whose table entry falls outside 0x20-0x7F, give 0, the blank cell.
// Example: 'a' maps to 0x61, is folded to 0x41, and kComputerDots[0x21] is dots 1.
uint8_t brailleCell(uint8_t ch) {
  if (ch < 32) return 0;
  uint8_t code = kToComputerCode[ch];
  if (code < 0x20 || code >= 0x80) return 0;
  if (code >= 0x60) code = static_cast<uint8_t>(code - 0x20);  // lower case reads as upper
  return kComputerDots[code - 0x20];
}

// Every input byte gives exactly one cell, a dotless byte included (U+2800). Cells stay within
// U+2800-U+283F, so three UTF-8 bytes always suffice. Example: dot 1 gives 0x2801, written as E2
// A0 81.
std::string cellsToUnicode(std::string_view braille) {
  std::string out;
  for (char ch : braille) {
    unsigned cp = 0x2800 + brailleCell(static_cast<uint8_t>(ch));
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace fmbrunif
