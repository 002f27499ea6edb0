// The Roteira script interpreter: a numbered store of script lines, the
// execution of one line, the dispatch of a command word to its handler, the
// control statements and the run loop with its report.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace roteira {

constexpr int maxScriptLines = 5000;
constexpr int maxCallDepth = 20;
// A script file larger than this is refused; so is a line longer than
// maxLineLength.
constexpr size_t maxScriptBytes = size_t{16} << 20;
constexpr size_t maxLineLength = size_t{1} << 20;

struct TInterpreterState {
  std::vector<std::string> lines;  // index 1..maxScriptLines; index 0 unused
  int32_t lineCount = 0;
  int32_t currentLine = 1;
  bool stopRequested = false;
  bool silentEnd = false;
  bool failed = false;
  bool traceOn = false;
  std::string commandWord;
  int callDepth = 0;
  int32_t returnLines[maxCallDepth + 1] = {};  // entries 1..maxCallDepth
  int32_t startCentiseconds = 0;
  uint16_t startDayOfWeek = 0;
  // The program's command-line parameters after the script name (PARAMS).
  std::vector<std::string> parameters;
  // When set, only the command words it accepts are dispatched; the others
  // fail as unknown words. Used to keep sandboxed runs (fuzzing) away from
  // the keyboard and the file system.
  bool (*commandAllowed)(std::string_view upperWord) = nullptr;
};

TInterpreterState& state();

// Program lifecycle.
void resetInterpreter();
void startInterpreter(const std::string& programName);
// Stores the text as line `number` (1..5000); false for a number outside the
// store, which is left unchanged.
bool addScriptLine(const std::string& text, int number);
struct RunResult {
  int code = 0;  // 0 ended normally, 1 a statement failed
  int32_t lastLine = 0;
};
RunResult runScript();
void runAndReport();

// Execution of single lines.
bool executeLine(std::string_view text, bool isInline);
bool executeInline(std::string_view text);
bool dispatchCommand(std::string_view word, std::string argumentText);

// Moving through the store.
bool findLabel(std::string_view name);
void skipFalseBlock();
void skipToBlockEnd(std::string_view kind);

// Lets a request to end (a signal, the terminal or window closing) end the
// program while a script computes without waiting for anything; cheap enough
// to call for every statement and inside long loops. Does not return when the
// console is closing.
void checkForQuit();

// Opening and reading a file a script names: a wait on a FIFO ends the
// program when a request to end comes (checkForQuit). The fd form adds
// O_CLOEXEC; the read returns 0 at the end or on an error, as fread does.
std::FILE* openInterruptibly(const std::string& name, const char* mode);
int openFdInterruptibly(const std::string& name, int flags, mode_t mode = 0666);
size_t readInterruptibly(std::FILE* f, char* buffer, size_t size);

// Script loading for the roteira program: lines ended by CR LF or LF, in
// Windows-1252, or in UTF-8 (converted on load) when the file is valid UTF-8
// with text beyond ASCII or starts with the byte-order mark. False when the
// file cannot be read or has too many lines.
bool loadScriptFile(const std::string& path, std::string& error);

}  // namespace roteira
