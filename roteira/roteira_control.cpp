// Control statements: conditional blocks, loops, labels, calls, the end of a
// run, CMD and the statement trace.
#include "roteira/roteira.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"

namespace roteira {

namespace {

// A line as the block scans see it: trimmed, upper-cased, single blanks.
std::string normalisedLine(std::string_view line) {
  std::string s = upperLatin1(trimmed(line));
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Only inner runs of blanks remain after trimming: "fim   se" becomes "FIM SE", the form the
    // block scans compare against.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

bool isBlockSe(const std::string& normal) {
  // A SE opens a block only when its condition ends the line; a SE with an inline statement leaves
  // text in rest and is not counted. The truth value found here is not used.
  if (normal.compare(0, 3, "SE ") != 0) return false;
  bool truth = false;
  std::string rest;
  return evaluateCondition(std::string_view(normal).substr(3), truth, rest) && rest.empty();
}

// The nearest line before currentLine whose first word is `head`; 0 if none.
int32_t findLoopHead(std::string_view head) {
  auto& s = state();
  // The nearest matching line above the current one wins.
  for (int32_t n = s.currentLine - 1; n >= 1; --n) {
    if (firstWord(normalisedLine(s.lines[n])) == head) return n;
  }
  return 0;
}

// The DESVIA and CHAMA target: "@name" or one value that gives the name.
bool readLabelTarget(std::string& args, std::string& name) {
  // Empty arguments fail, and so does any target once a stop has been requested.
  if (args.empty() || state().stopRequested) return false;
  // "@name" is taken literally and may hold no blank; otherwise one value supplies the name and
  // must end the arguments.
  if (args[0] == '@') {
    name = args.substr(1);
    return name.find(' ') == std::string::npos;
  }
  return readValue(args, name) && args.empty();
}

bool repeatStep(std::string& args, bool starting) {
  TVariable v;
  if (!readTarget(args, v)) return false;
  int32_t current = 0;
  if (!starting && !integerOf(getVariable(v), current)) return false;
  std::string countText;
  int32_t count = 0;
  if (!readValue(args, countText) || !integerOf(countText, count)) return false;
  // Through uint32_t, a counter at INT32_MAX wraps to INT32_MIN instead of overflowing.
  int32_t next = starting ? 1 : static_cast<int32_t>(static_cast<uint32_t>(current) + 1u);
  setVariable(v, decimal(next));
  if (count < next) skipToBlockEnd("REPETE");
  return true;
}

}  // namespace

// Only a line with '@' in its first column is a label; names compare without case, the first from
// the top wins, and the run loop's increment then moves past the label line.
bool findLabel(std::string_view name) {
  auto& s = state();
  std::string wanted = upperLatin1(name);
  for (int32_t n = 1; n <= s.lineCount; ++n) {
    const std::string& line = s.lines[n];
    if (!line.empty() && line[0] == '@' && upperLatin1(std::string_view(line).substr(1)) == wanted) {
      s.currentLine = n;
      return true;
    }
  }
  return false;
}

void skipFalseBlock() {
  auto& s = state();
  // depth counts block SE lines inside the skipped part, so only the matching FIM SE or SENAO
  // stops the scan; the run loop then steps past that line, so SENAO itself is not run.
  int depth = 1;
  for (int32_t n = s.currentLine + 1; n <= s.lineCount; ++n) {
    std::string line = normalisedLine(s.lines[n]);
    if (isBlockSe(line)) {
      ++depth;
    } else if (line == "FIM SE") {
      if (--depth == 0) {
        s.currentLine = n;
        return;
      }
    } else if (depth == 1 && (line == "SENAO" || line == "SEN\xC3O")) {
      s.currentLine = n;
      return;
    }
  }
  // No end found: the line goes past the last one and the run stops.
  s.currentLine = s.lineCount + 1;
}

// The first "FIM kind" after the current line ends the scan, with no nesting counted; not found,
// the run stops as in skipFalseBlock.
void skipToBlockEnd(std::string_view kind) {
  auto& s = state();
  std::string end = "FIM " + std::string(kind);
  for (int32_t n = s.currentLine + 1; n <= s.lineCount; ++n) {
    if (normalisedLine(s.lines[n]) == end) {
      s.currentLine = n;
      return;
    }
  }
  s.currentLine = s.lineCount + 1;
}

bool commandSe(std::string& args) {
  bool truth = false;
  std::string statement;
  if (!evaluateCondition(args, truth, statement)) return false;
  if (!statement.empty()) return truth ? executeInline(statement) : true;
  if (!truth) skipFalseBlock();
  return true;
}

// Reached by running the true branch to its end, so the else branch is skipped.
bool commandSenao(std::string& args) {
  if (!args.empty()) return false;
  skipToBlockEnd("SE");
  return true;
}

bool commandEnquanto(std::string& args) {
  bool truth = false;
  std::string rest;
  if (!evaluateCondition(args, truth, rest)) return false;
  if (!truth) skipToBlockEnd("ENQUANTO");
  return true;
}

bool commandRepete(std::string& args) { return repeatStep(args, true); }
bool repeatContinue(std::string& args) { return repeatStep(args, false); }

bool commandFim(std::string& args) {
  if (args.empty()) return false;
  std::string word = upperLatin1(args);
  if (word == "ENQUANTO") {
    int32_t head = findLoopHead("ENQUANTO");
    if (head == 0) return false;
    // head - 1: the run loop's increment lands on the ENQUANTO line, so its condition is tested
    // again.
    state().currentLine = head - 1;
    return true;
  }
  if (word == "REPETE") {
    int32_t head = findLoopHead("REPETE");
    if (head == 0) return false;
    // Standing on the head, the increment lands on the first body line; if the loop is done, the
    // scan for FIM REPETE starts from here.
    state().currentLine = head;
    // The head as the scan saw it: an indented line too.
    std::string line = trimmed(state().lines[head]);
    size_t blank = line.find(' ');
    std::string rest = blank == std::string::npos ? std::string() : trimmed(line.substr(blank + 1));
    return repeatContinue(rest);
  }
  return true;  // "FIM SE" and unknown words
}

bool commandChama(std::string& args) {
  std::string name;
  if (!readLabelTarget(args, name)) return false;
  auto& s = state();
  if (s.callDepth >= maxCallDepth) {
    FmCrt::writeLnAndSpeak("Muitas chamadas sem retorno");
    return false;
  }
  // Slot 0 stays unused; saving the CHAMA line makes RETORNA resume after it. A missing label
  // fails the statement with the depth already raised.
  s.returnLines[++s.callDepth] = s.currentLine;
  return findLabel(name);
}

bool commandRetorna(std::string& args) {
  if (!args.empty()) return false;
  auto& s = state();
  if (s.callDepth == 0) {
    FmCrt::writeLnAndSpeak("Retorno sem chamada");
    return false;
  }
  s.currentLine = s.returnLines[s.callDepth--];
  return true;
}

bool commandDesvia(std::string& args) {
  std::string name;
  return readLabelTarget(args, name) && findLabel(name);
}

// Ends the run without failure; "MUDO" in any case also silences the end message.
bool commandTermina(std::string& args) {
  state().stopRequested = true;
  state().silentEnd = upperLatin1(args) == "MUDO";
  return true;
}

bool commandCmd(std::string& args) {
  std::string statement;
  // The statement is one value, so it can come from a variable; executeInline refuses block words
  // and bounds the nesting.
  if (!readValue(args, statement) || !args.empty()) return false;
  return executeInline(statement);
}

bool commandDebug(std::string& args) {
  // Only "-" or text starting with an upper-case N turns the trace off; anything else, empty
  // included, turns it on.
  bool off = args == "-" || (!args.empty() && args[0] == 'N');
  state().traceOn = !off;
  FmCrt::writeLnAndSpeak(off ? "Debug desligado" : "Debug ligado");
  return true;
}

}  // namespace roteira
