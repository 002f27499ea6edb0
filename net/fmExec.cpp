/*
 * Starts outside programs from argument vectors, never through a shell, and records in file-scope
 * state how the last interactive start must be waited for. shellOpen turns a program text into a
 * found program, or hands a document or address to xdg-open. Then, by ShowMode and the console
 * surface, it lends the terminal and records the exit code, detaches a program that has its own
 * window, or keeps a headless child's pid. waitProgramReturn reads and clears that record, so it
 * must follow the shellOpen it waits for. capture runs a hidden program through non-blocking pipes
 * with a deadline; query, resolveMediaUrl and findBrowser build on it.
 */
#include "net/fmExec.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits.h>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmytdlp.h"
#include "net/fmytdlpopcoes.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "tradutor/FmCrt_speech.h"

namespace fmExec {

namespace {

// Fallback when the setting is missing, not a whole number or outside 0..1000; it equals the upper
// bound.
constexpr int kDefaultReturnDelay = 1000;
// Deadline for yt-dlp in resolveMediaUrl, where Esc can also end the wait; kQueryTimeoutMs covers
// short queries and also bounds the wait for a captured program to exit after its pipes close.
constexpr int kMediaUrlTimeoutMs = 120000;
constexpr int kQueryTimeoutMs = 5000;
// capture keeps the first kOutputCap bytes of standard output and the last kOutputCap bytes of
// standard error.
constexpr size_t kOutputCap = 64 * 1024;  // only the first line is wanted

// How the user is waited for after the last start of a program to work with.
enum class Started {
  Nothing,   // nothing started
  Finished,  // it had the terminal and has ended already
  Focus,     // it shows a window: the console's focus tells
  Child,     // headless: until the child ends
};
// Set by shellOpen only for Normal and Player starts, and reset to Nothing by waitProgramReturn.
Started lastStarted = Started::Nothing;
// Stays -1 when a visible start did not lend the terminal, and also after a program could not
// start on the terminal.
int lastTerminalExit = -1;
// The pid waitProgramReturn waits for while lastStarted is Child; -1 otherwise.
pid_t lastChild = -1;

// Makes sure the console window exists before naming the backend; the names compared later are
// "terminal" and "janela", and no backend gives an empty name.
std::string surface() {
  fmwin::ensureConsoleWindow();
  platform::ConsoleBackend* b = fmwin::backend();
  return b ? b->name() : "";
}

// With no backend the console counts as focused, so waitProgramReturn never waits for a focus that
// cannot come back.
bool consoleFocused() {
  platform::ConsoleBackend* b = fmwin::backend();
  return !b || b->focused();
}

bool isAddress(const std::string& text) {
  return text.find("://") != std::string::npos || text.rfind("mailto:", 0) == 0;
}

// Only whether stat succeeds, so a directory counts as existing too.
bool exists(const std::string& utf8Path) {
  struct stat st;
  return ::stat(utf8Path.c_str(), &st) == 0;
}

// Runs argv on the console's terminal from `directory` (this process's own
// directory is put back afterwards).
bool runOnTerminal(const std::vector<std::string>& argv, const std::string& directory, int& exitCode) {
  char cwd[PATH_MAX];
  bool moved = false;
  // When getcwd fails the directory is not changed, and the program runs in this process's current
  // directory.
  if (!directory.empty() && ::getcwd(cwd, sizeof cwd)) {
    if (::chdir(directory.c_str()) != 0) {
      exitCode = -1;
      return true;  // the program cannot run there: nothing started
    }
    moved = true;
  }
  // True means the backend took the terminal, whatever the program then did; the outcome is in
  // exitCode.
  bool lent = fmwin::backend()->runOnTerminal(argv, FmCrt::familyDirectory(), exitCode);
  if (moved) {
    // A failure to return is ignored: the program has already run.
    int back = ::chdir(cwd);
    (void)back;
  }
  return lent;
}

// Reads what a hidden program prints on its standard output and error, until
// it closes them. With `errors`, standard error is kept apart there (its end
// kept, kOutputCap at most). With watchKeys the console stays alive meanwhile
// and Esc ends the program (other keys stay queued). The program is also ended
// after timeoutMs. `ok` is false when it was ended or could not start.
std::string capture(const std::vector<std::string>& argv, int timeoutMs, bool watchKeys, bool& ok,
                    std::string* errors = nullptr) {
  // Starts false so every early return reports failure.
  ok = false;
  int fd = -1, errFd = -1;
  platform::SpawnOptions o;
  o.hidden = true;
  o.outputPipe = &fd;
  if (errors) o.errorPipe = &errFd;
  pid_t pid = platform::spawnProgram(argv, o);
  if (pid <= 0) return {};
  // Non-blocking pipes let one loop drain both streams, watch keys and check the deadline without
  // stalling on either.
  for (int f : {fd, errFd})
    if (f >= 0) ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) | O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string output;
  // Keys read while watching are queued back afterwards, in order, so the caller still receives
  // them.
  std::vector<uint8_t> keptKeys;
  bool cancelled = false;
  // Drains one pipe; false once it is closed.
  auto drain = [](int& f, std::string& into, bool keepEnd) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(f, buf, sizeof buf)) > 0) {
      // Standard output is only appended while it holds fewer than kOutputCap bytes, so with 63
      // KiB held a 4 KiB read still goes in whole (67 KiB). Later reads are dropped. Standard
      // error appends and then cuts from the front.
      if (keepEnd || into.size() < kOutputCap) into.append(buf, static_cast<size_t>(n));
      if (keepEnd && into.size() > kOutputCap) into.erase(0, into.size() - kOutputCap);
    }
    // End of file, or any error other than EAGAIN or EINTR, closes the descriptor and sets it to
    // -1, which ends the loops.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      ::close(f);
      f = -1;
    }
  };
  // Ends when standard output closes, on Esc, or at the deadline.
  while (fd >= 0 && !cancelled) {
    drain(fd, output, false);
    if (errFd >= 0) drain(errFd, *errors, true);
    if (fd < 0) break;
    if (watchKeys) {
      while (fmwin::keyPressed()) {
        uint8_t k = fmwin::readKey();
        if (k == fmwin::key::Esc) {
          cancelled = true;
          break;
        }
        keptKeys.push_back(k);
        // A zero byte starts a two-byte key, so its second byte is read and kept with it.
        if (k == 0) keptKeys.push_back(fmwin::readKey());
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) cancelled = true;
    if (!cancelled) {
      // Waits at most 20 ms; without an error pipe only the first entry is passed.
      pollfd p[2] = {{fd, POLLIN, 0}, {errFd, POLLIN, 0}};
      ::poll(p, errFd >= 0 ? 2 : 1, 20);
    }
  }
  // What is left of standard error once standard output has closed.
  for (int i = 0; errFd >= 0 && !cancelled && i < 50; ++i) {
    // At most 50 rounds of 20 ms, about one second, for standard error to close after standard
    // output did.
    drain(errFd, *errors, true);
    pollfd p = {errFd, POLLIN, 0};
    if (errFd >= 0) ::poll(&p, 1, 20);
  }
  // Pipes still open after Esc or the deadline are closed before the child is waited for or ended.
  for (int f : {fd, errFd})
    if (f >= 0) ::close(f);
  int code = -1;
  // A cancelled child is ended at once; otherwise it gets kQueryTimeoutMs to exit, and is ended
  // with ok left false if it does not.
  if (cancelled || !platform::waitProgram(pid, kQueryTimeoutMs, code)) {
    platform::endProgram(pid);
  } else {
    ok = true;
  }
  for (size_t i = 0; i < keptKeys.size(); ++i) {
    // A zero with no byte after it is queued alone.
    int len = keptKeys[i] == 0 && i + 1 < keptKeys.size() ? 2 : 1;
    fmwin::queueKey(&keptKeys[i], len);
    i += static_cast<size_t>(len - 1);
  }
  // Partial output is thrown away on cancel, so an empty result with ok false marks Esc or the
  // deadline.
  return cancelled ? std::string() : output;
}

std::string firstLine(const std::string& text) {
  // "a\r\nb" gives "a"; a text without a newline is returned whole, minus a final carriage return.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string query(const std::vector<std::string>& argv) {
  // A program that is not found gives empty without any spawn; a query that hits its deadline also
  // gives empty.
  if (platform::findProgram(argv[0]).empty()) return {};
  bool ok;
  return FmCrt::trimBlanks(firstLine(capture(argv, kQueryTimeoutMs, false, ok)));
}

// The program a desktop entry starts (its Exec line's program).
std::string desktopProgram(const std::string& id) {
  // User data directory first, then each XDG_DATA_DIRS entry (or the default list), so earlier
  // directories take precedence.
  std::vector<std::string> dirs;
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome) dirs.push_back(dataHome);
  else if (home) dirs.push_back(std::string(home) + "/.local/share");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string all = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  // Empty entries are skipped: "/a::/b" yields "/a" and "/b". The <= lets the last entry end the
  // scan.
  for (size_t start = 0; start <= all.size();) {
    size_t colon = all.find(':', start);
    if (colon == std::string::npos) colon = all.size();
    if (colon > start) dirs.push_back(all.substr(start, colon - start));
    start = colon + 1;
  }
  for (const std::string& dir : dirs) {
    std::ifstream in(dir + "/applications/" + id);
    bool entry = false;
    for (std::string line; std::getline(in, line);) {
      // Only lines inside the [Desktop Entry] group count; any later group header switches entry
      // off again.
      if (!line.empty() && line[0] == '[') entry = line.rfind("[Desktop Entry]", 0) == 0;
      if (!entry || line.rfind("Exec=", 0) != 0) continue;
      std::vector<std::string> words = splitWords(line.substr(5));
      size_t i = 0;
      // "env VAR=value prog" is skipped to the first word without '=', here prog.
      if (i < words.size() && words[i] == "env")
        for (++i; i < words.size() && words[i].find('=') != std::string::npos; ++i) {}
      if (i < words.size()) return platform::findProgram(words[i]);
      // Only the first Exec line of the group is considered.
      break;
    }
    // The first directory in which the file opens decides, even when it yields no program, so it
    // hides the same file in later directories.
    if (in.is_open()) return {};
  }
  return {};
}

}  // namespace

// "\"/opt/a b/p\" -x" gives program "/opt/a b/p" and options "-x"; "p -x" gives "p" and " -x",
// with the leading blank kept.
ProgramText splitProgramText(const std::string& text) {
  std::string t = FmCrt::trimBlanks(text);
  ProgramText r;
  if (!t.empty() && t[0] == '"') {
    size_t close = t.find('"', 1);
    if (close == std::string::npos) {
      r.program = t.substr(1);  // no closing quote: all of it is the path
    } else {
      r.program = t.substr(1, close - 1);
      r.options = FmCrt::trimBlanks(t.substr(close + 1));
    }
    return r;
  }
  size_t blank = t.find(' ');
  r.program = t.substr(0, blank);
  if (blank != std::string::npos) r.options = t.substr(blank);
  return r;
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  // Inside double quotes a backslash escapes only '"' and '\\'; inside single quotes nothing is
  // escaped. a "b c" 'd\e' gives a, b c and d\e, and "" yields an empty word because inWord is
  // set. A trailing lone backslash stays as is.
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < text.size() &&
               (text[i + 1] == '"' || text[i + 1] == '\\'))
        word += text[++i];
      else word += c;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(word), word.clear();
      inWord = false;
    } else {
      inWord = true;
      if (c == '"' || c == '\'') quote = c;
      else if (c == '\\' && i + 1 < text.size()) word += text[++i];
      else word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

int shellOpen(const std::string& program, const std::string& directory,
              const std::vector<std::string>& parameters, ShowMode mode) {
  std::string path = FmCrt::trimBlanks(program);
  std::vector<std::string> front;
  // Only a quoted program text is split; an unquoted one is looked up whole, blanks included.
  if (!path.empty() && path[0] == '"') {
    ProgramText split = splitProgramText(path);
    path = split.program;
    front = splitWords(split.options);
  }
  // Hidden and Background starts leave the record of the last interactive start untouched, so a
  // helper started in between does not disturb waitProgramReturn.
  if (mode != ShowMode::Hidden && mode != ShowMode::Background) {
    lastStarted = Started::Nothing;
    lastChild = -1;
    lastTerminalExit = -1;
  }
  if (path.empty()) return -1;
  const std::string family = FmCrt::familyDirectory();
  std::string utf8Path = platform::ansiToUtf8(path);
  std::vector<std::string> argv;
  // Texts arrive in Windows-1252 and are converted to UTF-8; the family directory takes part in
  // the lookup.
  std::string resolved = platform::findProgram(utf8Path, family);
  if (!resolved.empty()) {
    argv.push_back(resolved);
    for (const std::string& w : front) argv.push_back(platform::ansiToUtf8(w));
    for (const std::string& p : parameters) argv.push_back(platform::ansiToUtf8(p));
  } else if (isAddress(path) || exists(utf8Path)) {
    // A document or an address: the desktop's handler for it.
    argv = {"xdg-open", utf8Path};
  } else {
    return -1;
  }
  const std::string dir = platform::ansiToUtf8(directory);
  platform::SpawnOptions o;
  o.hidden = true;
  o.workDir = dir;
  o.familyDir = family;
  o.detached = mode == ShowMode::Background;
  // Returns the pid, or the spawn's failure value, and records nothing.
  if (mode == ShowMode::Hidden || mode == ShowMode::Background) return platform::spawnProgram(argv, o);

  const std::string where = surface();
  // On a terminal surface, Player always takes the terminal; Normal takes it only when there is no
  // graphical display.
  if (where == "terminal" && (mode == ShowMode::Player || !haveDisplay())) {
    int exitCode = -1;
    // When the backend does not take the terminal, the start continues below as a windowed one.
    if (runOnTerminal(argv, dir, exitCode)) {
      lastTerminalExit = exitCode;
      // A negative exit code means the program could not start; lastTerminalExit keeps it.
      if (exitCode < 0) return -1;
      lastStarted = Started::Finished;
      return 0;
    }
  }
  if (where == "terminal" || where == "janela") {
    // Its own window: nobody waits for the process itself.
    o.detached = true;
    pid_t pid = platform::spawnProgram(argv, o);
    if (pid > 0) lastStarted = Started::Focus;
    return pid;
  }
  // Any other surface is headless: the child is kept so that waitProgramReturn waits for its exit.
  pid_t pid = platform::spawnProgram(argv, o);
  if (pid > 0) {
    lastStarted = Started::Child;
    lastChild = pid;
  }
  return pid;
}

int terminalExitCode() { return lastTerminalExit; }

int shellOpenNormal(const std::string& program, const std::string& directory,
                    const std::vector<std::string>& parameters) {
  return shellOpen(program, directory, parameters, ShowMode::Normal);
}

void waitForegroundLeaves() {
  // 50 polls of 100 ms; returns as soon as the focus is gone.
  for (int i = 0; i < 50; ++i) {
    fmwin::delay(100);
    if (!consoleFocused()) return;
  }
}

void waitProgramReturn() {
  const std::string where = surface();
  Started how = lastStarted;
  // Cleared first, so a second call without a new start does not wait for the same program again.
  lastStarted = Started::Nothing;
  if (how == Started::Child) {
    int code;
    while (!platform::waitProgram(lastChild, 0, code)) fmwin::waitMessage(50);
    lastChild = -1;
  } else if (how == Started::Focus || (how == Started::Nothing && where == "janela")) {
    waitForegroundLeaves();
    // When the focus never left within 5 s, only a terminal with a Focus start asks for Enter; the
    // other cases go straight to the delay.
    if (!consoleFocused()) {
      while (!consoleFocused()) fmwin::waitMessage(100);
    } else if (where == "terminal" && how == Started::Focus) {
      // This terminal does not report its focus: the user says when.
      FmCrt::writeLnAndSpeak("Aperte Enter...");
      fmwin::readKey();
    }
  }
  // The delay applies in every case, Finished and Nothing included.
  fmwin::delay(static_cast<uint16_t>(returnDelayMs()));
}

int returnDelayFromSetting(const std::string& value) {
  int ms = 0;
  // "250" gives 250, while "-5", "1500" or "abc" give 1000.
  if (!FmCrt::parseWholeNumber(value, ms) || ms < 0 || ms > 1000) return kDefaultReturnDelay;
  return ms;
}

int returnDelayMs() { return returnDelayFromSetting(FmCrt::readSetting("FALMIRA", "TEMPOESPERAPROGVOLTAR")); }

bool isProcessRunning(const std::string& name) { return platform::executableRunning(name); }

int64_t fileSizeOf(const std::string& fileName) {
  // The size comes from the opened descriptor, so a file that exists but cannot be opened for
  // reading also gives -1.
  int fd = ::open(platform::ansiToUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  ::close(fd);
  return size;
}

std::string safeFileName(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    switch (c) {
      case '*':
      case '/': c = '-'; break;
      case '"': c = '\''; break;
      case ':':
      case '?':
      case '<':
      case '>':
      case '|': c = ' '; break;
      default: break;
    }
  }
  // Empty or blank-only text gives empty; " a:b? " becomes "a b".
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string resolveMediaUrl(const std::string& link, fmytdlp::ErrorKind* failure) {
  fmytdlp::ErrorKind none = fmytdlp::ErrorKind::None;
  // Without a failure pointer, a local receives the kind, so the code below can always assign it.
  fmytdlp::ErrorKind& kind = failure ? *failure : none;
  // Other is the result of every early empty return except a missing yt-dlp.
  kind = fmytdlp::ErrorKind::Other;
  // The link comes from the network: only a plain link goes on.
  if (link.empty() || link.find_first_of("\"&|<>^%") != std::string::npos) return {};
  std::string ytdlp = fmytdlp::ytdlpPath();
  if (ytdlp.empty()) {
    kind = fmytdlp::ErrorKind::Missing;
    return {};
  }
  bool ok;
  std::string errors;
  std::vector<std::string> argv = {ytdlp};
  // The shared run options come before this call's own options.
  std::vector<std::string> options = fmytdlp::runOptions();
  argv.insert(argv.end(), options.begin(), options.end());
  // "--": whatever the link holds, it is never taken for an option.
  argv.insert(argv.end(), {"-f", "mp4", "--print", "urls", "--", link});
  // Esc is watched while yt-dlp runs; standard error is collected for the classification below.
  std::string line = firstLine(capture(argv, kMediaUrlTimeoutMs, true, ok, &errors));
  // The address goes to other programs as one of their arguments.
  if (line.find('"') != std::string::npos || (!line.empty() && line[0] == '-')) line.clear();
  // Without an address, errors are classified only when yt-dlp ended by itself and wrote to
  // standard error; after Esc or the deadline the kind stays Other.
  if (!line.empty()) kind = fmytdlp::ErrorKind::None;
  else if (ok && !errors.empty()) kind = fmytdlp::classifyErrors(errors);
  return line;
}

std::string findBrowser() {
  if (haveDisplay()) {
    std::string id = query({"xdg-settings", "get", "default-web-browser"});
    if (id.empty()) id = query({"xdg-mime", "query", "default", "x-scheme-handler/https"});
    // Only a bare file name ending in .desktop, with something before the suffix, is looked up:
    // "web.desktop" passes, while ".desktop" and "a/b.desktop" do not.
    if (id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0 && id.find('/') == std::string::npos) {
      std::string program = desktopProgram(id);
      if (!program.empty()) return program;
    }
  }
  if (const char* browsers = std::getenv("BROWSER")) {
    std::string all = browsers;
    // BROWSER is colon-separated; the first word of each entry is looked up and the first program
    // found wins, and empty entries are skipped.
    for (size_t start = 0; start < all.size();) {
      size_t colon = all.find(':', start);
      if (colon == std::string::npos) colon = all.size();
      std::vector<std::string> words = splitWords(all.substr(start, colon - start));
      if (!words.empty()) {
        std::string program = platform::findProgram(words[0]);
        if (!program.empty()) return program;
      }
      start = colon + 1;
    }
  }
  for (const char* name : {"xdg-open", "www-browser"}) {
    std::string program = platform::findProgram(name);
    if (!program.empty()) return program;
  }
  return {};
}

std::string tempFileName() {
  const char* tmp = std::getenv("TMPDIR");
  // mkstemp replaces the six X's and creates the file; only the descriptor is closed, so the empty
  // file stays for the caller.
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/$$$XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

bool haveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as absent.
  return (x && *x) || (w && *w);
}

}  // namespace fmExec
