// Integer expressions in parentheses and the conditions of SE and ENQUANTO.
#include <cstring>

#include "roteira/roteira_values.h"

namespace roteira {

namespace {

// Expressions ------------------------------------------------------------------

enum class Tok { Open, Close, Times, Plus, Minus, Divide, Number, Invalid, End };

// Nesting deeper than this is refused, so that a long run of "(" or "-"
// cannot exhaust the stack.
constexpr int maxNesting = 200;

// Recursive descent over signed 64-bit values: expression adds and subtracts terms, term
// multiplies and divides factors, and factor reads a number, a variable, a unary minus or a
// parenthesised expression. Absent means no operand stands at the position, which is left
// unchanged; Error fails the whole evaluation. Arithmetic wraps through uint64_t instead of
// overflowing.
class ExpressionParser {
 public:
  explicit ExpressionParser(std::string_view text) : text_(text) {}

  enum class Result { Ok, Absent, Error };

  Result expression(int64_t& value, int depth) {
    if (depth > maxNesting) return Result::Error;
    Result r = term(value, depth);
    if (r != Result::Ok) return r;
    for (;;) {
      // Peek at the next token and rewind when it is not + or -, leaving it for the caller, such
      // as a closing parenthesis.
      size_t before = pos_;
      Tok op = next();
      if (op != Tok::Plus && op != Tok::Minus) {
        pos_ = before;
        return Result::Ok;
      }
      int64_t rhs = 0;
      // A dangling operator is consumed: in "(3 +)" the value is 3 and the parse resumes at the
      // ")".
      size_t afterOp = pos_;
      r = term(rhs, depth);
      if (r == Result::Error) return r;
      if (r == Result::Absent) {  // the operator without operand is ignored
        pos_ = afterOp;
        return Result::Ok;
      }
      value = op == Tok::Plus ? wrapAdd(value, rhs) : wrapAdd(value, wrapNeg(rhs));
    }
  }

  size_t position() const { return pos_; }

 private:
  static int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
  }
  // Negating INT64_MIN gives INT64_MIN again.
  static int64_t wrapNeg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
  static int64_t wrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
  }

  Result term(int64_t& value, int depth) {
    Result r = factor(value, depth);
    if (r != Result::Ok) return r;
    for (;;) {
      size_t before = pos_;
      Tok op = next();
      if (op != Tok::Times && op != Tok::Divide) {
        pos_ = before;
        return Result::Ok;
      }
      int64_t rhs = 0;
      size_t afterOp = pos_;
      r = factor(rhs, depth);
      if (r == Result::Error) return r;
      if (r == Result::Absent) {
        pos_ = afterOp;
        return Result::Ok;
      }
      if (op == Tok::Times) {
        value = wrapMul(value, rhs);
      } else if (rhs == 0) {
        return Result::Error;  // division by zero fails the statement
      } else {
        // Dividing by -1 is done as a negation because INT64_MIN / -1 overflows; other divisions
        // truncate toward zero, so -7 / 2 is -3.
        value = (rhs == -1) ? wrapNeg(value) : value / rhs;
      }
    }
  }

  Result factor(int64_t& value, int depth) {
    // Each "-" in front of a factor nests one level too.
    if (depth > maxNesting) return Result::Error;
    size_t start = pos_;
    Tok t = next();
    if (t == Tok::Number) {
      value = number_;
      return Result::Ok;
    }
    if (t == Tok::Minus) {
      Result r = factor(value, depth + 1);
      // A minus with no operand rewinds to before the minus, so the caller sees nothing there.
      if (r == Result::Absent) pos_ = start;
      if (r == Result::Ok) value = wrapNeg(value);
      return r;
    }
    if (t == Tok::Open) {
      // Inside parentheses an absent operand is an error: "()" fails.
      if (expression(value, depth + 1) != Result::Ok) return Result::Error;
      return next() == Tok::Close ? Result::Ok : Result::Error;
    }
    pos_ = start;
    return Result::Absent;
  }

  Tok next() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    if (pos_ >= text_.size()) return Tok::End;
    char c = text_[pos_];
    const char* ops = "()*+-/";
    // strchr also finds the terminating NUL, so the c check keeps a NUL byte from matching; the
    // offset into ops picks the token kind in the same order.
    if (const char* p = std::strchr(ops, c); p && c) {
      ++pos_;
      static constexpr Tok kinds[] = {Tok::Open, Tok::Close, Tok::Times, Tok::Plus, Tok::Minus, Tok::Divide};
      return kinds[p - ops];
    }
    if (c >= '0' && c <= '9') return digits();
    if (c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return variable();
    // Any other character is consumed as Invalid, which factor turns into Absent with the position
    // rewound.
    ++pos_;
    return Tok::Invalid;
  }

  Tok digits() {
    uint32_t n = 0;  // accumulated in 32 bits, wrapping as the original did
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      n = n * 10u + static_cast<uint32_t>(text_[pos_++] - '0');
    }
    // The digits are taken modulo 2^32 and read as int32_t: "4294967295" gives -1 and "2147483648"
    // gives -2147483648.
    number_ = static_cast<int32_t>(n);
    return Tok::Number;
  }

  Tok variable() {
    std::string_view valueText;
    // $ is followed by letters and digits naming a place through namedPlace; an empty or unknown
    // name is Invalid.
    if (text_[pos_] == '$') {
      size_t end = pos_ + 1;
      while (end < text_.size() && ((text_[end] >= '0' && text_[end] <= '9') ||
                                    (text_[end] >= 'a' && text_[end] <= 'z') ||
                                    (text_[end] >= 'A' && text_[end] <= 'Z'))) {
        ++end;
      }
      std::string name = upperPlain(text_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end;
      auto place = name.empty() ? std::nullopt : namedPlace(name);
      if (!place) return Tok::Invalid;
      valueText = variableView({true, *place});
    } else {
      char c = text_[pos_++];
      // A single letter picks index 0 to 25, either case the same; only that one letter is
      // consumed.
      valueText = variableView({false, (c >= 'a' ? c - 'a' : c - 'A')});
    }
    int32_t v = 0;
    // The variable's text must read as an integer, otherwise the token is Invalid.
    if (!integerOf(valueText, v)) return Tok::Invalid;
    number_ = v;
    return Tok::Number;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int64_t number_ = 0;
};

// Conditions ----------------------------------------------------------------

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Upper-cases the value; an all-digit value gets leading zeros and keeps its last 21 characters,
// so byte order follows numeric order: "9" becomes 20 zeros then 9, "10" becomes 19 zeros then 10,
// and 9 sorts first. A sign or any other character leaves the value as plain text.
std::string normalised(std::string_view value) {
  std::string s = upperLatin1(value);
  if (!allDigits(s)) return s;
  s.insert(0, 20, '0');
  return s.size() > 21 ? s.substr(s.size() - 21) : s;
}

enum class Op { Ge, Le, Exact, Ne, Contains, Begins, Ends, In, Eq, Lt, Gt, None };

// Entries are tried in order, so longer spellings come before their prefixes: "*=*" before "*=",
// and "==" and "=*" before "="; the text is compared after upperPlain.
Op takeOperator(std::string& args) {
  static const struct {
    const char* text;
    Op op;
  } ops[] = {{">=", Op::Ge}, {"<=", Op::Le}, {"==", Op::Exact}, {"<>", Op::Ne},
             {"*=*", Op::Contains}, {"=*", Op::Begins}, {"*=", Op::Ends}, {"EM", Op::In},
             {"=", Op::Eq}, {"<", Op::Lt}, {">", Op::Gt}};
  for (const auto& o : ops) {
    size_t n = std::strlen(o.text);
    if (args.size() >= n && upperPlain(std::string_view(args).substr(0, n)) == o.text) {
      args.erase(0, n);
      return o.op;
    }
  }
  return Op::None;
}

// "abab" does not end with "ab" here, since the first "ab" sits at 0.
bool endsWithFirstOccurrence(std::string_view left, std::string_view right) {
  size_t at = left.find(right);
  return at != std::string::npos && at + right.size() == left.size();
}

// Exact, contains, begins and ends compare raw bytes with case; the ordering operators compare
// normalised values.
bool compare(Op op, std::string_view left, std::string_view right) {
  switch (op) {
    case Op::Exact: return left == right;
    case Op::Contains: return left.find(right) != std::string::npos;
    case Op::Begins: return left.substr(0, right.size()) == right;
    case Op::Ends: return endsWithFirstOccurrence(left, right);
    default: break;
  }
  // std::string compares char by char as unsigned bytes (char_traits<char>).
  int c = normalised(left).compare(normalised(right));
  switch (op) {
    case Op::Eq: return c == 0;
    case Op::Ne: return c != 0;
    case Op::Lt: return c < 0;
    case Op::Gt: return c > 0;
    case Op::Le: return c <= 0;
    case Op::Ge: return c >= 0;
    default: return false;
  }
}

// Items compare normalised too, so "7" matches "007" and "abc" matches "ABC".
bool inList(std::string_view left, const tListaRec& list) {
  std::string key = normalised(left);
  for (const auto& item : list.items) {
    if (normalised(item) == key) return true;
  }
  return false;
}

}  // namespace

bool evaluateExpression(std::string_view text, int64_t& value, std::string& rest) {
  ExpressionParser parser(text);
  // An empty or unparsable text gives Absent or Error and fails here.
  if (parser.expression(value, 0) != ExpressionParser::Result::Ok) return false;
  // Blanks between tokens never count, those before the closing parenthesis
  // neither.
  size_t at = parser.position();
  while (at < text.size() && text[at] == ' ') ++at;
  // rest keeps at most 9999 characters of what follows.
  rest = std::string(text.substr(at, 9999));
  return true;
}

bool evaluateCondition(std::string_view argsView, bool& truth, std::string& rest) {
  std::string args = trimmed(argsView);
  bool negated = false;
  // Requiring more than three characters leaves a bare "NAO" to be read as an operand.
  if (args.size() > 3) {
    std::string head = upperLatin1(std::string_view(args).substr(0, 3));
    if (head == "NAO" || head == "N\xC3O") {
      negated = true;
      args.erase(0, 3);
    }
  }
  // The operands are looked at where they are stored: a loop over a long
  // text tests it without copying it.
  std::string leftStorage, rightStorage;
  std::string_view left;
  if (!readValueView(args, leftStorage, left)) return false;
  Op op = takeOperator(args);
  if (op == Op::None) return false;
  trimLeftInPlace(args);
  if (args.empty()) return false;
  // EM names a list instead of a value; an unknown list fails the condition.
  if (op == Op::In) {
    std::string name;
    if (!readListName(args, name)) return false;
    const tListaRec* list = findList(name);
    if (!list) return false;
    truth = inList(left, *list);
  } else {
    std::string_view right;
    if (!readValueView(args, rightStorage, right)) return false;
    truth = compare(op, left, right);
  }
  if (negated) truth = !truth;
  // What follows the condition; SE runs it as an inline statement when the condition holds.
  rest = trimmed(args);
  return true;
}

}  // namespace roteira
