// A real terminal for end-to-end runs: a tmux server of the test's own (its
// socket named after the test process), one session, ended by the destructor.
#pragma once

#include <string>
#include <vector>

namespace testenv {

class TmuxSession {
 public:
  // scratch: a folder for the captured screens.
  explicit TmuxSession(const std::string& scratch);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool available() const { return !tmux_.empty(); }
  // Runs a tmux command on this server; its exit code (-1 when it did not end).
  int run(std::vector<std::string> args, const std::string& outFile = {});
  // Starts the session "t" running argv (an argument vector, no shell).
  bool start(const std::vector<std::string>& argv, int columns = 100, int rows = 30);
  std::string screen();
  bool waitFor(const std::string& text, int milliseconds = 20000);
  // tmux key names ("C-F1", "Escape") and literal text.
  void sendKeys(const std::vector<std::string>& keys);
  void sendText(const std::string& text);

 private:
  std::string tmux_, socket_, scratch_;
};

}  // namespace testenv
