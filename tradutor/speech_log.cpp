#include "tradutor/speech_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "console/FmCrt.h"

namespace FmCrt::speechlog {

namespace {

const auto programStart = std::chrono::steady_clock::now();

struct LogState {
  bool loaded = false;
  std::string path;
  int fd = -1;
  int depth = 0;
};

LogState& logState() {
  static LogState s;
  return s;
}

// Unicode values of Windows-1252 bytes 0x80-0x9F; the undefined ones keep
// the C1 control of the same value.
constexpr char16_t highControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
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
    s.fd = ::open(escapeForLog(s.path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (s.fd < 0) return;
  }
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
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x80 && c < 0xA0) {
      appendUtf8(out, highControls[c - 0x80]);
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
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
  load();
}

}  // namespace FmCrt::speechlog
