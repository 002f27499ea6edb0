// Drives the console's key-reading loops in tests: keys are handed to the
// memory backend one at a time, each when the program waits for the next,
// and checks can run at those moments (the screen as the user sees it while
// the program waits).
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/memory_backend.h"
#include "tradutor/speech_log.h"
#include "tests/support/test_env.h"

namespace testconsole {

using platform::Modifiers;
using platform::VKey;

inline Modifiers shift() { return Modifiers{true, false, false}; }
inline Modifiers ctrl() { return Modifiers{false, true, false}; }
inline Modifiers alt() { return Modifiers{false, false, true}; }
inline Modifiers ctrlAlt() { return Modifiers{false, true, true}; }
inline Modifiers ctrlShift() { return Modifiers{true, true, false}; }

class KeyScript {
 public:
  explicit KeyScript(platform::MemoryBackend* mem) : mem_(mem) {
    mem_->onStarve = [this] {
      while (!steps_.empty() && mem_->pending.empty()) {
        auto step = std::move(steps_.front());
        steps_.pop_front();
        step();
      }
    };
  }
  ~KeyScript() { mem_->onStarve = nullptr; }

  KeyScript& ch(uint8_t c, Modifiers m = {}) {
    steps_.push_back([this, c, m] { mem_->injectChar(c, m); });
    return *this;
  }
  KeyScript& text(const std::string& s) {
    for (char c : s) ch(static_cast<uint8_t>(c));
    return *this;
  }
  KeyScript& key(VKey k, Modifiers m = {}, int times = 1) {
    for (int i = 0; i < times; ++i) steps_.push_back([this, k, m] { mem_->injectKey(k, m); });
    return *this;
  }
  // Ctrl with a letter: the control byte (Ctrl+C is 3).
  KeyScript& ctrlKey(char letter) { return ch(static_cast<uint8_t>(letter - 'A' + 1), ctrl()); }
  // Runs when the program next waits for a key.
  KeyScript& then(std::function<void()> check) {
    steps_.push_back(std::move(check));
    return *this;
  }
  bool finished() const { return steps_.empty(); }

 private:
  platform::MemoryBackend* mem_;
  std::deque<std::function<void()>> steps_;
};

// What the programs said, from the speech log: each line without its time
// ("letra: 97", "bipe"), the empty texts the editor hands over to flush
// pending speech left out.
class SpeechLog {
 public:
  explicit SpeechLog(const testenv::ScratchSettings& settings) : path_(settings.root() + "/fala.log") {
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", path_);
    FmCrt::speechlog::reopen();
  }
  ~SpeechLog() {
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", "");
    FmCrt::speechlog::reopen();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string all = testenv::readFile(path_);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      pos = end + 1;
      size_t blank = line.find(' ');
      line = blank == std::string::npos ? line : line.substr(blank + 1);
      if (line != "texto: ") out.push_back(line);
    }
    return out;
  }
  // Starts a new stretch: lines() then holds only what follows.
  void clear() const { testenv::writeFile(path_, ""); }
  // The texts said, in order (UTF-8), and whether one of them was `text`.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const std::string& l : lines())
      if (l.rfind("texto: ", 0) == 0) out.push_back(l.substr(7));
    return out;
  }
  bool said(const std::string& text) const {
    std::vector<std::string> t = texts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  // All texts, each in brackets: a failure message that shows what was said.
  std::string allSaid() const {
    std::string s;
    for (const std::string& t : texts()) s += "[" + t + "]";
    return s;
  }
  bool heard(const std::string& line) const { return count(line) > 0; }
  // Every line, each followed by a line end (for failure messages).
  std::string all() const {
    std::string out;
    for (const std::string& l : lines()) out += l + "\n";
    return out;
  }
  int count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : lines()) n += l == line;
    return n;
  }

 private:
  std::string path_;
};

// A fresh 80x25 console in memory, with scratch settings.
class ConsoleFixture {
 public:
  template <class Backend = platform::MemoryBackend>
  void start() {
    auto b = std::make_unique<Backend>();
    mem = b.get();
    fmwin::useBackend(std::move(b));
    fmwin::ensureConsoleWindow();
    fmwin::setWindowRegion(1, 1, 80, 25);
    fmwin::clearScreen();
  }
  std::string row(int y) {
    std::string s;
    for (int x = 1; x <= 80; ++x) s += static_cast<char>(fmwin::screenCharAt(x, y));
    return s;
  }
  std::string clipboard() { return fmwin::getClipboardText(4096); }

  testenv::ScratchSettings settings;
  platform::MemoryBackend* mem = nullptr;
};

}  // namespace testconsole
