/*
 * Appends timestamped lines to a file named by a setting, which is read on first use and again by
 * reopen. One shared LogState holds the path, the open descriptor and a nesting depth. Each Call
 * raises the depth while it lives, so only a Call built at depth zero writes. An empty path turns
 * logging off.
 */
#include "tradutor/speech_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "console/FmCrt_console.h"
#include "platform/text1252.h"

namespace FmCrt::speechlog {

using platform::isControlByte;

namespace {

const auto programStart = std::chrono::steady_clock::now();

struct LogState {
  bool loaded = false;
  std::string path;
  int fd = -1;
  // Counts live Call objects; constructor and destructor must pair or later Calls misjudge being
  // outermost.
  int depth = 0;
};

LogState& logState() {
  static LogState s;
  return s;
}

void load() {
  LogState& s = logState();
  if (s.loaded) return;
  s.loaded = true;
  s.path = FmCrt::readSetting("FALMIRA", "REGISTROFALA");
}

void write(const std::string& text) {
  load();
  LogState& s = logState();
  if (s.path.empty()) return;
  if (s.fd < 0) {
    // Created readable by the user only: it holds everything typed.
    s.fd = ::open(platform::ansiToUtf8(s.path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // On failure the descriptor stays -1, so every later write tries opening again.
    if (s.fd < 0) return;
  }
  // Milliseconds since this file's static initialization, on a steady clock, so wall-clock changes
  // don't shift it.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - programStart)
                .count();
  std::string out = std::to_string(ms) + " " + text + "\n";
  // One write per line: lines of two programs appending at once stay whole.
  ssize_t n = ::write(s.fd, out.data(), out.size());
  (void)n;
}

}  // namespace

std::string escapeForLog(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char ch : text) {
    if (ch == '\r') {
      escaped += "\\r";
    } else if (ch == '\n') {
      escaped += "\\n";
    } else if (ch == '\t') {
      escaped += "\\t";
    } else if (isControlByte(static_cast<uint8_t>(ch))) {
      // Raw escape sequences would act on a terminal showing the log.
      static const char hex[] = "0123456789abcdef";
      escaped += "\\x";
      // Byte 0x1B becomes "\x1b": high nibble 1 picks '1', low nibble 11 picks 'b'.
      escaped += hex[static_cast<uint8_t>(ch) >> 4];
      escaped += hex[static_cast<uint8_t>(ch) & 15];
    } else {
      escaped += ch;
    }
  }
  // Converted after escaping, so the added escapes stay ASCII.
  return platform::ansiToUtf8(escaped);
}

Call::Call() : outermost_(logState().depth == 0) { ++logState().depth; }

Call::~Call() { --logState().depth; }

void Call::line(std::string_view kind, std::string_view text) {
  if (!outermost_) return;
  write(std::string(kind) + ": " + escapeForLog(text));
}

void Call::line(std::string_view kind) {
  if (!outermost_) return;
  write(std::string(kind));
}

void reopen() {
  LogState& s = logState();
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.loaded = false;
  // Only the setting is read here; the file opens at the next write.
  load();
}

}  // namespace FmCrt::speechlog
