// The console without a screen: what the program writes goes to standard
// output as UTF-8 text (line ends as LF), keys come from standard input, and
// the end of input ends the program. Used in pipelines, by tests and by
// command-line programs.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <vector>

#include "platform/console_backend.h"
#include "platform/console_signals.h"
#include "platform/term_keys.h"
#include "platform/text1252.h"

namespace platform {

namespace {

constexpr int kEscTimeoutMs = 50;
constexpr size_t kFlushAt = 8192;

class HeadlessBackend : public ConsoleBackend {
 public:
  const char* name() const override { return "nenhuma"; }
  bool open(const ConsoleConfig&) override {
    consoleSignals::install();
    return true;
  }
  void close() override { flush(); }
  void drawRun(int, int, int, const uint8_t*, const uint8_t*, const Rgb*) override {}
  void redrawAll(const uint8_t*, const uint8_t*, const Rgb*) override {}
  void present() override { flush(); }
  void setTitle(const std::string&) override {}
  void writeText(const uint8_t* bytes, int count) override;
  bool pollEvents(InputSink& sink, int timeoutMs) override;
  void wake() override { consoleSignals::wake(); }
  bool watchDescriptor(int fd) override {
    watchFd_ = fd;
    return true;
  }
  void setClipboard(const std::string& utf8) override {
    clip_ = utf8;
    hasClip_ = true;
  }
  bool getClipboard(std::string& utf8) override {
    if (!hasClip_) return false;
    utf8 = clip_;
    return true;
  }

 private:
  void flush();
  bool checkSignals(InputSink& sink);
  bool readInput(int timeoutMs);
  int watchFd_ = -1;  // another descriptor that ends a wait (braille keys)

  std::string out_;
  bool pendingCr_ = false;
  size_t blanks_ = 0;  // blanks not yet written: they count only before more text
  std::string clip_;
  bool hasClip_ = false;
  std::string in_;  // bytes read but not yet decoded
  std::deque<InputEvent> keys_;
  bool eof_ = false;
};

void HeadlessBackend::writeText(const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (b == 13 || b == 10) blanks_ = 0;
    if (b == 13) {
      if (pendingCr_) out_ += '\n';
      pendingCr_ = true;
      continue;
    }
    if (b == 10) {
      out_ += '\n';
      pendingCr_ = false;
      continue;
    }
    if (pendingCr_) {
      // A carriage return without a line feed rewrote the line on screen;
      // on a stream the new text starts a line of its own.
      out_ += '\n';
      pendingCr_ = false;
    }
    if (isControlByte(b)) continue;  // C1 too: no escape sequence reaches the reader
    // Blanks at the end of a line (a row padded to its width) are left out.
    if (b == ' ') {
      ++blanks_;
      continue;
    }
    out_.append(blanks_, ' ');
    blanks_ = 0;
    appendUtf8(out_, ansiToUnicode(b));
  }
  if (out_.size() >= kFlushAt) flush();
}

void HeadlessBackend::flush() {
  size_t done = 0;
  while (done < out_.size()) {
    ssize_t w = ::write(1, out_.data() + done, out_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // nobody reads any more: the text is dropped
    done += static_cast<size_t>(w);
  }
  out_.clear();
}

bool HeadlessBackend::checkSignals(InputSink& sink) {
  bool resized;
  if (!consoleSignals::drain(resized)) return false;
  InputEvent ev;
  ev.kind = InputEvent::Kind::Close;
  sink.onInput(ev);
  return true;
}

// Reads what standard input has (waiting up to timeoutMs) and decodes it.
// True when the watched descriptor became readable instead.
bool HeadlessBackend::readInput(int timeoutMs) {
  pollfd fds[3] = {{0, POLLIN, 0}, {consoleSignals::readFd(), POLLIN, 0}, {watchFd_, POLLIN, 0}};
  int r = ::poll(fds, 3, timeoutMs);
  if (r < 0) return false;
  if (r > 0 && fds[2].revents) return true;
  TermKeyOptions opt;
  opt.lfIsEnter = true;
  std::vector<InputEvent> evs;
  if (r == 0) {  // an unfinished sequence waited long enough
    opt.final = true;
  } else if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[4096];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
      eof_ = true;
      opt.final = true;
    } else {
      in_.append(buf, static_cast<size_t>(n));
    }
  } else {
    return false;  // a signal: the caller looks at the pipe
  }
  size_t used = decodeTerminalInput(reinterpret_cast<const uint8_t*>(in_.data()), in_.size(), opt, evs);
  in_.erase(0, used);
  for (auto& ev : evs) keys_.push_back(ev);
  return false;
}

bool HeadlessBackend::pollEvents(InputSink& sink, int timeoutMs) {
  flush();
  if (timeoutMs >= 0) {
    // Only a wait for a key reads standard input: elsewhere just sleep.
    if (timeoutMs > 0) {
      pollfd fds[2] = {{consoleSignals::readFd(), POLLIN, 0}, {watchFd_, POLLIN, 0}};
      ::poll(fds, 2, timeoutMs);
    }
    return checkSignals(sink);
  }
  for (;;) {
    if (checkSignals(sink)) return true;
    if (!keys_.empty()) {
      // One key at a time, so a long piped line never overflows the queue.
      InputEvent ev = keys_.front();
      keys_.pop_front();
      sink.onInput(ev);
      return true;
    }
    if (eof_) {
      InputEvent ev;
      ev.kind = InputEvent::Kind::Close;
      sink.onInput(ev);
      return true;
    }
    if (readInput(in_.empty() ? -1 : kEscTimeoutMs)) return false;
  }
}

}  // namespace

std::unique_ptr<ConsoleBackend> makeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace platform
