// Text files through the ten slots, keyboard input, file and directory
// operations and the directory search.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/console_signals.h"
#include "roteira/roteira.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_slots.h"
#include "platform/text1252.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"

namespace roteira {

namespace {

// The script's file slots, chosen by the digit after "#". Each holds a file or a connection, and
// they stay open across statements until FECHA or markSlotsClosed.
TScriptSlot slots[slotCount];

const char processingError[] = "Erro no processamento de arquivo";

// One directory search: every matching name is gathered at once when the search starts, then
// handed out one per call by nextFound, with next as the index of the next name to give.
struct TDirSearch {
  std::vector<std::string> names;  // matching entries, in name order
  size_t next = 0;
  bool active = false;
};

// Only one search exists at a time; a new pattern or FIM replaces it.
TDirSearch search;

// Scripts hold names in Windows-1252, while the file system gets them in UTF-8.
std::string systemName(const std::string& name) { return platform::ansiToUtf8(name); }

void message(const std::string& text) { FmCrt::writeLnAndSpeak(text); }

// Closes the slot's file; false when the system reports an error.
bool closeSlotFile(TScriptSlot& slot) {
  bool ok = true;
  if (slot.isConnection) closeConnection(slot);
  if (!slot.isConnection && slot.file) ok = std::fclose(slot.file) == 0;
  slot.file = nullptr;
  slot.open = false;
  slot.isConnection = false;
  return ok;
}

// getc that ends the program when a request to end interrupts its wait.
int getcInterruptibly(std::FILE* f) {
  for (;;) {
    errno = 0;
    int c = std::getc(f);
    if (c != EOF || errno != EINTR) return c;
    checkForQuit();
    std::clearerr(f);
  }
}

// One line of a text file: ends at LF or CR LF; a lone CR is dropped. A line
// longer than maxLineLength is cut there and the rest comes with the next
// read, so a file without line ends cannot exhaust memory. A request to end
// interrupts a read that waits (a FIFO) while an InterruptibleCalls lives.
int readTextLine(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  // Cleared so that an earlier, unrelated errno is not reported as this read's error.
  errno = 0;
  while (line.size() < maxLineLength) {
    c = getcInterruptibly(f);
    if (c == EOF || c == '\n') break;
    if (c != '\r') line += static_cast<char>(c);
  }
  return std::ferror(f) ? (errno ? errno : EIO) : 0;
}

// Code 0 means an extended key: its second code is read, so F1 might come back as "#0#59". Control
// codes and every key read with modifiers come as "#" and the code, e.g. Enter gives "#13". With
// modifiers, three digits for shift, ctrl and alt go first, so Ctrl+A gives "010#1".
std::string keyText(uint8_t code, bool withModifiers, bool echo) {
  auto read = [echo]() { return echo ? FmCrt::readKeyWithEcho() : fmwin::readKey(); };
  std::string text;
  if (code == 0) {
    text = "#0#" + std::to_string(read());
  } else if (code < 32 || withModifiers) {
    text = "#" + std::to_string(code);
  } else {
    text = std::string(1, static_cast<char>(code));
  }
  if (!withModifiers) return text;
  platform::Modifiers m = fmwin::lastKeyModifiers();
  return std::string(m.shift ? "1" : "0") + (m.ctrl ? "1" : "0") + (m.alt ? "1" : "0") + text;
}

std::string consoleLine(bool hidden) {
  uint8_t attr = fmwin::textAttr();
  // While a hidden line is typed the text attribute is 0, and it is restored afterwards.
  if (hidden) fmwin::setTextAttr(0);
  std::vector<char> buffer(1024);
  int n = fmwin::readConsoleLine(buffer.data(), static_cast<uint16_t>(buffer.size()));
  if (hidden) fmwin::setTextAttr(attr);
  // A negative count from the console read becomes an empty line; trailing CR and LF are then
  // stripped.
  std::string line(buffer.data(), static_cast<size_t>(std::max(n, 0)));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// ESCREVE's destination: "#" and a digit, "MUDO" (console without speech),
// or nothing (the console).
bool readDestination(std::string& args, int& index, bool& mute) {
  if (!args.empty() && args[0] == '#') {
    if (args.size() < 2 || args[1] < '0' || args[1] > '9') {
      message(processingError);
      return false;
    }
    index = args[1] - '0';
    args.erase(0, 2);
  } else if (startsWithUpper(args, "MUDO")) {
    mute = true;
    args.erase(0, 4);
  }
  trimInPlace(args);
  return true;
}

void writeToConsole(const std::string& text, bool lineEnd, bool mute) {
  lineEnd ? fmwin::writeLn(text) : fmwin::write(text);
  if (!mute) FmCrt::speakText(text);
}

// Only what is not a regular file can make a read or write wait for ever;
// a regular file's lines are spared the system calls of InterruptibleCalls.
using OptionalInterruptible = std::optional<platform::consoleSignals::InterruptibleCalls>;

// A file whose type cannot be read is treated as one that can wait.
bool canWait(std::FILE* f) {
  struct stat st {};
  return ::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode);
}

// A closed slot is reported and the script goes on; a file's write result
// becomes the status code.
void writeToSlot(TScriptSlot& slot, std::string text, bool lineEnd) {
  if (slot.open && slot.isConnection) {
    setStatusCode(sendOnConnection(slot, text, lineEnd) ? 1 : 0);
    return;
  }
  if (!slot.open || !slot.file) {
    message(processingError);
    return;
  }
  if (lineEnd) text += "\r\n";
  errno = 0;
  // Flushed at once: a full disk shows in this statement's status, not never.
  OptionalInterruptible interruptible;
  // The interruptible wait is set up only for a slot found at opening to be something other than a
  // regular file.
  if (slot.canWait) interruptible.emplace();
  bool written = std::fwrite(text.data(), 1, text.size(), slot.file) == text.size() &&
                 std::fflush(slot.file) == 0;
  setStatusCode(written ? 0 : (errno ? errno : EIO));
}

// Slot reading: a line from the slot's file into the target.
bool readFromSlot(std::string& args) {
  int index = 0;
  TVariable target;
  if (!readSlot(args, index)) return false;
  if (args.empty()) {
    message(processingError);
    return false;
  }
  if (!readTarget(args, target)) return false;
  TScriptSlot& slot = slots[index];
  if (slot.open && slot.isConnection) {
    std::string line;
    bool received = receiveLine(slot, line);
    setStatusCode(received ? 0 : 1);
    setVariable(target, line);
    return true;
  }
  if (!slot.open || slot.forWriting || !slot.file) return false;
  OptionalInterruptible interruptible;
  if (slot.canWait) interruptible.emplace();
  // One character is read and pushed back to tell the end of the file from an empty line. At the
  // end the target becomes empty and the status 1; an empty line gives status 0.
  int c = getcInterruptibly(slot.file);
  if (c == EOF) {
    setVariable(target, std::string());
    setStatusCode(1);
    return true;
  }
  std::ungetc(c, slot.file);
  std::string line;
  setStatusCode(readTextLine(slot.file, line));
  setVariable(target, line);
  return true;
}

// EDITA edits the target's current value at the cursor, and Esc empties it. CONSOLE hands over to
// readProgramConsole. MUDO reads without echo, and SENHA also hides the typed line. Without a
// prefix a line is read with the editor.
bool readFromKeyboard(std::string& args, bool singleKey, bool withModifiers) {
  bool plain = false, hidden = false, edit = false;
  if (startsWithUpper(args, "EDITA")) {
    edit = true;
    args.erase(0, 5);
  } else if (startsWithUpper(args, "CONSOLE ")) {
    args.erase(0, 8);
    trimInPlace(args);
    return readProgramConsole(args);
  } else if (startsWithUpper(args, "MUDO")) {
    plain = true;
    args.erase(0, 4);
  } else if (startsWithUpper(args, "SENHA")) {
    plain = hidden = true;
    args.erase(0, 5);
  }
  TVariable target;
  if (!readTarget(args, target)) return false;
  std::string text;
  if (singleKey) {
    bool echo = !plain;
    uint8_t code = echo ? FmCrt::readKeyWithEcho() : fmwin::readKey();
    // keyText gets the same echo choice, so an extended key's second code is read the same way as
    // its first.
    text = keyText(code, withModifiers, echo);
  } else if (plain) {
    text = consoleLine(hidden);
  } else if (edit) {
    text = getVariable(target);
    if (FmCrt::editAtCursor(text, fmwin::whereX(), fmwin::whereY(), 1024, true) == fmwin::key::Esc) {
      text.clear();
    }
  } else {
    FmCrt::readEditedLine(text);
  }
  setVariable(target, text);
  return true;
}

// The word is looked for anywhere in an uppercased copy, and its position there is erased from the
// original text.
bool removeWord(std::string& args, const std::string& upperWord) {
  std::string upper = upperPlain(args);
  size_t at = upper.find(upperWord);
  if (at == std::string::npos) return false;
  args.erase(at, upperWord.size());
  trimInPlace(args);
  return true;
}

// True only for exactly two values with nothing left after them.
bool readTwoNames(std::string& args, std::string& a, std::string& b) {
  return readValue(args, a) && readValue(args, b) && args.empty();
}

// Renaming never replaces an existing name. Where the system does not offer RENAME_NOREPLACE, an
// existing target, even a dangling link since lstat is used, refuses the rename before a plain
// rename is tried.
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

enum class CopyResult { Ok, OpenFailed, ReadFailed, WriteFailed };

// Copies in 30000-byte blocks. A read error is told from the end of the file by ferror, and a
// failing close of the copy also counts as a write failure, since buffered data is written then.
CopyResult copyFile(const std::string& source, const std::string& copy) {
  if (sameFile(source, copy)) return CopyResult::WriteFailed;  // would empty the source
  platform::consoleSignals::InterruptibleCalls interruptible;  // a FIFO's writes wait too
  std::FILE* in = openInterruptibly(source, "rb");
  if (!in) return CopyResult::OpenFailed;
  std::FILE* out = openInterruptibly(copy, "wb");
  if (!out) {
    std::fclose(in);
    return CopyResult::OpenFailed;
  }
  std::vector<char> block(30000);
  CopyResult result = CopyResult::Ok;
  for (;;) {
    size_t n = readInterruptibly(in, block.data(), block.size());
    if (n == 0) {
      if (std::ferror(in)) result = CopyResult::ReadFailed;
      break;
    }
    if (std::fwrite(block.data(), 1, n, out) < n) {
      result = CopyResult::WriteFailed;
      break;
    }
  }
  std::fclose(in);
  if (std::fclose(out) != 0 && result == CopyResult::Ok) result = CopyResult::WriteFailed;
  return result;
}

// stat follows links, so a link to a directory matches as a directory and a dangling link matches
// neither kind.
bool matchesKind(const std::string& path, bool directories) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return directories ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

void startSearch(const std::string& pattern, bool directories) {
  search = TDirSearch{};
  search.active = true;
  std::string utf8 = systemName(pattern);
  size_t slash = utf8.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : utf8.substr(0, slash));
  std::string namePattern = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
  if (namePattern == "*.*") namePattern = "*";  // the familiar "every file" pattern
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;  // hidden entries
    if (::fnmatch(namePattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
    if (matchesKind(dir + "/" + name, directories)) search.names.push_back(name);
  }
  ::closedir(d);
  std::sort(search.names.begin(), search.names.end());
}

// Past the last name the search is reset, so this and every later call give an empty name until a
// new search starts.
std::string nextFound() {
  if (!search.active || search.next >= search.names.size()) {
    search = TDirSearch{};
    return std::string();
  }
  return trimmed(platform::utf8ToAnsi(search.names[search.next++]));
}

// An empty name when getcwd fails, for example for a path longer than the 4096-byte buffer.
std::string currentDirectory() {
  std::vector<char> buffer(4096);
  if (!::getcwd(buffer.data(), buffer.size())) return std::string();
  return platform::utf8ToAnsi(buffer.data());
}

}  // namespace

// Checks every 20 ms, until speaking ends, so the next statement does not cut off what is being
// said.
void waitForSpeech() {
  while (FmCrt::isSpeaking()) fmwin::waitMessage(20);
}

// Same device and inode. False when either name cannot be found.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The index is used as given, with no range check.
TScriptSlot& scriptSlot(int index) { return slots[index]; }

// Every writing file slot is flushed even after one fails; the result is false if any flush
// failed.
bool flushScriptFiles() {
  bool ok = true;
  for (auto& slot : slots) {
    if (slot.open && !slot.isConnection && slot.file && slot.forWriting) ok = std::fflush(slot.file) == 0 && ok;
  }
  return ok;
}

// Slots are reset without closing anything.
void markSlotsClosed() {
  for (auto& slot : slots) slot = TScriptSlot{};
}

// A final "&" opens the file for appending; otherwise it is opened for reading. Because the slot
// is reset before opening, a failed open leaves it closed.
bool commandAbre(std::string& args) {
  bool append = takeFinalAmpersand(args);
  int index = 0;
  std::string name;
  if (!readSlot(args, index) || !readValue(args, name) || name.empty()) return false;
  TScriptSlot& slot = slots[index];
  // A file still open in the slot is closed (flushing it) rather than leaked.
  if (slot.open && !slot.isConnection) closeSlotFile(slot);
  slot = TScriptSlot{};
  std::FILE* f = openInterruptibly(systemName(name), append ? "ab" : "rb");
  if (!f) {
    message("Erro na abertura do arquivo " + name);
    return false;
  }
  slot.file = f;
  slot.open = true;
  slot.forWriting = append;
  // Decided once at opening and used by every later read and write on this slot.
  slot.canWait = canWait(f);
  return true;
}

// Closing a slot that is not open succeeds silently.
bool commandFecha(std::string& args) {
  int index = 0;
  if (!readSlot(args, index)) {
    message("Erro no fechamento do arquivo");
    return false;
  }
  TScriptSlot& slot = slots[index];
  if (!slot.open) return true;
  if (!closeSlotFile(slot)) {
    message("Erro no fechamento do arquivo");
    return false;
  }
  return true;
}

// The status starts at 0, and the values are joined with their total length checked before each
// one is added. A trailing "&" leaves the line open. The text is written even when unread
// arguments remain, but the statement then reports failure.
bool commandEscreve(std::string& args) {
  setStatusCode(0);
  bool noLineEnd = takeFinalAmpersand(args);
  int index = -1;
  bool mute = false;
  if (!readDestination(args, index, mute)) return false;
  std::string text, value;
  bool anyValue = false;
  while (!args.empty() && readValue(args, value)) {
    checkValueLength(text.size() + value.size());
    text += value;
    anyValue = true;
  }
  bool ok = args.empty();
  if (!anyValue) noLineEnd = false;  // an empty line always ends
  if (index < 0) {
    writeToConsole(text, !noLineEnd, mute);
  } else {
    writeToSlot(slots[index], text, !noLineEnd);
  }
  // Waits for slot writes too, not only for spoken console text.
  waitForSpeech();
  return ok;
}

// With no arguments a console line is read and thrown away. "TECLA " anywhere, or a final "&",
// reads a single key. With no target left, the key is read and discarded, including an extended
// key's second code.
bool commandLe(std::string& args) {
  setStatusCode(0);
  if (args.empty()) {
    consoleLine(false);
    return true;
  }
  if (startsWithUpper(args, "MOUSE") || startsWithUpper(args, "RATO")) return readMousePosition(args);
  bool withModifiers = removeWord(args, "TECLA ");
  bool singleKey = takeFinalAmpersand(args) || withModifiers;
  trimInPlace(args);
  if (singleKey && args.empty()) {
    uint8_t code = fmwin::readKey();
    if (code == 0) fmwin::readKey();
    return true;
  }
  if (!args.empty() && args[0] == '#') return readFromSlot(args);
  return readFromKeyboard(args, singleKey, withModifiers);
}

// With a final "&" a failed removal is ignored silently.
bool commandRemove(std::string& args) {
  bool ignoreErrors = takeFinalAmpersand(args);
  std::string name;
  if (!readValue(args, name) || name.empty()) return false;
  if (::unlink(systemName(name).c_str()) == 0 || ignoreErrors) return true;
  message("Erro no apagamento do arquivo " + name);
  return false;
}

// A failed rename shows no message; only the final "&" turns it into success.
bool commandRenomeia(std::string& args) {
  bool ignoreErrors = takeFinalAmpersand(args);
  std::string from, to;
  if (!readTwoNames(args, from, to)) return false;
  return renameWithoutReplacing(systemName(from), systemName(to)) || ignoreErrors;
}

// A source or copy that cannot be opened fails without a message; read and write failures name the
// file concerned.
bool commandReplica(std::string& args) {
  bool ignoreErrors = takeFinalAmpersand(args);
  std::string source, copy;
  if (!readTwoNames(args, source, copy)) return false;
  CopyResult r = copyFile(systemName(source), systemName(copy));
  if (r == CopyResult::Ok || ignoreErrors) return true;
  if (r == CopyResult::ReadFailed) message("Erro no processamento de arquivo " + source);
  if (r == CopyResult::WriteFailed) message("Erro na escrita de arquivo " + copy);
  return false;
}

// CRIA creates with 0777 as altered by the umask, REMOVE removes only an empty directory, and
// TROCA changes the current directory. Exactly one name must follow.
bool commandDir(std::string& args) {
  bool ignoreErrors = takeFinalAmpersand(args);
  int op = startsWithUpper(args, "CRIA ") ? 1 : startsWithUpper(args, "REMOVE ") ? 2
           : startsWithUpper(args, "TROCA ")                                     ? 3
                                                                                 : 0;
  if (op == 0) return false;
  args.erase(0, args.find(' '));
  std::string name;
  if (!readValue(args, name) || !args.empty()) return false;
  std::string path = systemName(name);
  int rc = op == 1 ? ::mkdir(path.c_str(), 0777) : op == 2 ? ::rmdir(path.c_str()) : ::chdir(path.c_str());
  if (rc == 0 || ignoreErrors) return true;
  message("Erro no processamento do diret\xF3rio " + name);
  return false;
}

// A target alone gives the current directory, and so does "DIR" with nothing after it. FIM ends
// the search, PROXIMO or its accented spelling gives the next name, and any other value starts a
// new search and gives its first match. A DIR prefix makes the search return directories instead
// of files.
bool commandBusca(std::string& args) {
  TVariable target;
  if (!readTarget(args, target)) return false;
  bool directories = false;
  if (upperPlain(args) == "DIR" || startsWithUpper(args, "DIR ")) {
    directories = true;
    args.erase(0, 3);
    trimLeftInPlace(args);
  }
  if (args.empty()) {
    setVariable(target, currentDirectory());
    return true;
  }
  if (startsWithUpper(args, "FIM")) {
    search = TDirSearch{};
    return true;
  }
  std::string upper = upperLatin1(args);
  if (upper == "PROXIMO" || upper == "PR\xD3XIMO") {
    setVariable(target, nextFound());
    return true;
  }
  std::string pattern;
  if (!readValue(args, pattern) || !args.empty()) return false;
  startSearch(pattern, directories);
  setVariable(target, nextFound());
  return true;
}

}  // namespace roteira
