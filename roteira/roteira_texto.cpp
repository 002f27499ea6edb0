// Text and arithmetic commands: integer arithmetic on variables, joining,
// cutting and replacing, and the character and transfer encodings.
#include <algorithm>

#include "roteira/roteira_commands.h"
#include "platform/text1252.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"

namespace roteira {

namespace {

// Casting through uint32_t keeps the low 32 bits and reads them as signed, so results wrap modulo
// 2^32: 2147483647 + 1 gives -2147483648.
int32_t wrap(int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "target value" where both must be integers. `operation` combines them
// and returns false to refuse (the target is then left unchanged).
bool arithmetic(std::string& args, bool (*operation)(int32_t& target, int32_t value)) {
  TVariable target;
  std::string valueText;
  int32_t current = 0, value = 0;
  if (!readTarget(args, target) || !readValue(args, valueText)) return false;
  if (!integerOf(getVariable(target), current) || !integerOf(valueText, value)) return false;
  if (!operation(current, value)) return false;
  setVariable(target, decimal(current));
  return args.empty();
}

// The one-argument conversions: the argument is a value and also the variable
// that receives the converted value.
bool convertVariable(std::string& args, std::string (*conversion)(const std::string&)) {
  std::string copy = args;
  std::string value;
  TVariable target;
  if (!readValue(copy, value) || !readTarget(args, target)) return false;
  setVariable(target, conversion(value));
  return true;
}

const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for any byte outside the alphabet, including "=", and the decoder skips such bytes.
int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char upperHex[] = "0123456789ABCDEF";

// Keeps letters, digits and "-._~"; every other byte becomes "%" and two uppercase hex digits, so
// a blank becomes "%20" and byte 0xE9 becomes "%E9".
std::string percentEncoded(const std::string& text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(ch) || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += upperHex[c >> 4];
      out += upperHex[c & 15];
    }
  }
  return out;
}

std::string quotedPrintable(const std::string& text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Control bytes, "=" and bytes from 127 up become "=XX". Blanks and other printable ASCII are
    // kept, so "a=b" becomes "a=3Db".
    if (c < 32 || c == '=' || c >= 127) {
      out += '=';
      out += upperHex[c >> 4];
      out += upperHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string quotedPrintableDecoded(const std::string& input) {
  std::string text = input;
  // Only a single final "=" is dropped before decoding.
  if (!text.empty() && text.back() == '=') text.pop_back();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "=41" becomes "A". An "=" not followed by two hex digits, such as "=ZZ", is copied as it
    // stands.
    if (text[i] == '=' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
        hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Wraps the platform conversion in the signature that convertVariable's function pointer needs.
std::string ansiToUtf8Text(const std::string& s) { return platform::ansiToUtf8(s); }

}  // namespace

// Shared with the Base64 file commands.
std::string base64Encoded(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of three bytes makes 24 bits, which are written as four 6-bit digits from the
  // top.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += base64Alphabet[(n >> k) & 63];
  }
  size_t left = bytes.size() - i;
  // One leftover byte gives two digits and "==", two give three digits and "=". For example "M"
  // (0x4D) gives digits 19 and 16, so "TQ==".
  if (left > 0) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += base64Alphabet[(n >> 18) & 63];
    out += base64Alphabet[(n >> 12) & 63];
    out += left == 2 ? base64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Decodes Base64 characters as they come, skipping everything outside the
// alphabet; the first "=" ends the decoding (`ended` is then set).
void base64DecodeInto(std::string_view text, std::string& out, uint32_t& bits, int& bitCount,
                      bool& ended) {
  for (char c : text) {
    if (c == '=') {
      ended = true;
      return;
    }
    int d = base64Digit(c);
    if (d < 0) continue;
    // The state in `bits` and `bitCount` survives between calls, so a text may be decoded in
    // pieces. Only the low bits are ever read, so bits shifted out of the top do not matter. A
    // final remainder under 8 bits is dropped.
    bits = (bits << 6) | static_cast<uint32_t>(d);
    bitCount += 6;
    // Tracing "TQ": T (19) gives 6 bits; Q (16) makes bits 1232 and 12 bits, and (1232 >> 4) & 255
    // = 77 is written as "M", leaving 4 bits.
    if (bitCount >= 8) {
      bitCount -= 8;
      out += static_cast<char>((bits >> bitCount) & 0xFF);
    }
  }
}

std::string base64Decoded(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int bitCount = 0;
  bool ended = false;
  base64DecodeInto(text, out, bits, bitCount, ended);
  return out;
}

// A two-byte UTF-8 sequence becomes one byte, ((lead * 64) + (next AND 63))
// AND 255, as scripts have always had it. A three- or four-byte sequence
// becomes its Windows-1252 byte ("\xE2\x80\x94" the dash 0x97, the euro
// 0x80), or "?" when the code page has none; every other byte is copied.
std::string utf8ParaAnsi(const std::string& input) {
  // The added blank guarantees that text[i + 1] exists when a two-byte lead is the last byte of
  // the input.
  std::string text = input + ' ';
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    // The decoder runs only for leads from 0xE0 up. A length below 3 falls through and copies the
    // lead byte as it is.
    int length = lead >= 0xE0 ? platform::decodeUtf8(reinterpret_cast<const uint8_t*>(input.data()) + i,
                                                     input.size() - i, cp)
                              : 0;
    if (lead >= 192 && lead <= 223) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      // "\xC3\xA9" gives 195 * 64 + 41 = 12521, and 12521 & 255 = 233 (0xE9).
      out += static_cast<char>(((lead * 64) + (next & 63)) & 255);
      ++i;
    } else if (length >= 3) {
      int byte = platform::unicodeToAnsi(cp);
      out += byte < 0 ? '?' : static_cast<char>(byte);
      i += static_cast<size_t>(length) - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Replaces from the end toward the start; the part already examined is kept
// reversed in `tail`, so each replacement costs only its own length.
std::string replacedFromEnd(const std::string& text, const std::string& old, const std::string& repl) {
  const size_t L = old.size();
  // A text shorter than `old` cannot contain it and is returned unchanged.
  if (text.size() < L) return text;
  std::string prefix = text.substr(0, text.size() - L);
  std::string tail(text.rbegin(), text.rbegin() + static_cast<std::ptrdiff_t>(L));
  std::string oldReversed(old.rbegin(), old.rend());
  std::string replReversed(repl.rbegin(), repl.rend());
  for (;;) {
    // A match at the end of the reversed tail is a match that starts at the current position going
    // backward. Matches are therefore taken from the end: "aaa" with "aa" replaced by "b" gives
    // "ab".
    if (tail.size() >= L && tail.compare(tail.size() - L, L, oldReversed) == 0) {
      tail.resize(tail.size() - L);
      tail += replReversed;
      // Throws TextTooLong as soon as the growing result would pass the limit.
      checkValueLength(tail.size() + prefix.size());
    }
    if (prefix.empty()) break;
    tail += prefix.back();
    prefix.pop_back();
  }
  return std::string(tail.rbegin(), tail.rend());
}

// Adds to the number at the end of the variable's text. "item9" plus 5 gives "item14", "x-3" plus
// 5 gives "x2", and "abc" plus 5 gives "abc5".
bool commandSoma(std::string& args) {
  TVariable target;
  std::string valueText;
  int32_t value = 0;
  if (!readTarget(args, target) || !readValue(args, valueText) || !integerOf(valueText, value)) {
    return false;
  }
  std::string text = getVariable(target);
  size_t start = text.size();
  while (start > 0 && isDigit(text[start - 1])) --start;
  // A "-" is taken as a sign only when at least one digit follows it.
  if (start > 0 && start < text.size() && text[start - 1] == '-') --start;
  int32_t tail = 0;
  // An empty or unreadable tail counts as 0.
  if (!integerOf(std::string_view(text).substr(start), tail)) tail = 0;
  text.resize(start);
  setVariable(target, text + decimal(wrap(static_cast<int64_t>(tail) + value)));
  return true;
}

bool commandSubtrai(std::string& args) {
  return arithmetic(args, [](int32_t& t, int32_t v) {
    t = wrap(static_cast<int64_t>(t) - v);
    return true;
  });
}

bool commandMultiplica(std::string& args) {
  return arithmetic(args, [](int32_t& t, int32_t v) {
    // The product of two int32 values fits in int64 before wrapping, so 65536 * 65536 gives 0.
    t = wrap(static_cast<int64_t>(t) * v);
    return true;
  });
}

bool commandDivide(std::string& args) {
  return arithmetic(args, [](int32_t& t, int32_t v) {
    // Division by zero is announced and fails the statement, leaving the target unchanged.
    if (v == 0) {
      FmCrt::writeLnAndSpeak("Divis\xE3o por zero");
      return false;
    }
    // The division truncates toward zero, so -7 / 2 gives -3. -2147483648 / -1 gives 2147483648 in
    // int64, which wraps back to -2147483648.
    t = wrap(static_cast<int64_t>(t) / v);
    return true;
  });
}

bool commandConcatena(std::string& args) {
  TVariable target;
  std::string value;
  if (!readTarget(args, target) || !readValue(args, value)) return false;
  // The combined length is checked before the in-place append, so a refused append leaves the
  // variable unchanged.
  checkValueLength(getVariable(target).size() + value.size());
  variableText(target) += value;
  return args.empty();
}

bool commandCopia(std::string& args) {
  TVariable target, source;
  std::string fromText, toText;
  int32_t from = 0, to = 0;
  if (!readTarget(args, target) || !readTarget(args, source) || !readValue(args, fromText) ||
      !readValue(args, toText) || !integerOf(fromText, from) || !integerOf(toText, to)) {
    return false;
  }
  std::string_view text = variableView(source);
  // `from` and `to` are 1-based inclusive positions, so "abcdefg" from 3 to 5 gives "cde". A
  // length past the end is clipped by substr or keep.
  int64_t length = static_cast<int64_t>(to) - from + 1;
  int64_t start = from < 1 ? 1 : from;
  if (length <= 0 || start > static_cast<int64_t>(text.size())) {
    setVariable(target, std::string());
  } else if (target.named == source.named && target.index == source.index) {
    keepPartOfVariable(target, static_cast<size_t>(start - 1), static_cast<size_t>(length));
  } else {
    setVariable(target, std::string(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length))));
  }
  return true;
}

bool commandDeleta(std::string& args) {
  TVariable target;
  std::string fromText, countText;
  int32_t from = 0, count = 0;
  if (!readTarget(args, target) || !readValue(args, fromText) || !readValue(args, countText) ||
      !integerOf(fromText, from) || !integerOf(countText, count)) {
    return false;
  }
  std::string text = getVariable(target);
  // An out-of-range `from` or a count of 0 or less leaves the variable unchanged, and the
  // statement still succeeds. A count past the end erases to the end.
  if (from >= 1 && static_cast<size_t>(from) <= text.size() && count > 0) {
    text.erase(static_cast<size_t>(from - 1), static_cast<size_t>(count));
    setVariable(target, std::move(text));
  }
  return true;
}

bool commandSubstitui(std::string& args) {
  TVariable target;
  std::string old, repl;
  if (!readTarget(args, target) || !readValue(args, old) || !readValue(args, repl)) return false;
  setVariable(target, replacedFromEnd(getVariable(target), old, repl));
  return true;
}

bool commandAnsiParaUtf8(std::string& args) { return convertVariable(args, ansiToUtf8Text); }
bool commandUtf8ParaAnsi(std::string& args) { return convertVariable(args, utf8ParaAnsi); }
bool commandHttp(std::string& args) { return convertVariable(args, percentEncoded); }
bool commandCodBase64(std::string& args) {
  // A lambda is needed because base64Encoded takes a string_view and does not match the function
  // pointer type.
  return convertVariable(args, [](const std::string& s) { return base64Encoded(s); });
}
bool commandDecodBase64(std::string& args) { return convertVariable(args, base64Decoded); }
bool commandAdQuoted(std::string& args) { return convertVariable(args, quotedPrintable); }
bool commandRemoveQuoted(std::string& args) { return convertVariable(args, quotedPrintableDecoded); }

}  // namespace roteira
