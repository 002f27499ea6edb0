/*
 * Drives a tmux server reached through its own socket name (-L), built from the pid and a
 * per-process counter, so sessions in one program or in parallel test programs never share a
 * server. Every command goes through run(), which spawns tmux and waits up to 20 seconds for it.
 * start() must create the session "t" before screen(), waitFor(), sendKeys() and sendText() can
 * target it. The destructor kills the whole server.
 */
#include "tests/support/tmux_session.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "tests/support/test_env.h"

namespace testenv {

TmuxSession::TmuxSession(const std::string& scratch) : scratch_(scratch) {
  static std::atomic<int> counter{0};
  tmux_ = platform::findProgram("tmux");
  // The static counter gives two sessions of one process different sockets, such as
  // falmira-test-4242-0 and falmira-test-4242-1.
  socket_ = "falmira-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

TmuxSession::~TmuxSession() {
  if (!tmux_.empty()) run({"kill-server"});
}

int TmuxSession::run(std::vector<std::string> args, const std::string& outFile) {
  std::vector<std::string> argv = {tmux_, "-L", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions o;
  o.stdoutFile = outFile;
  pid_t pid = platform::spawnProgram(argv, o);
  int code = -1;
  // -1 when the spawn fails or tmux has not ended within 20 seconds.
  if (pid <= 0 || !platform::waitProgram(pid, 20000, code)) return -1;
  return code;
}

bool TmuxSession::start(const std::vector<std::string>& argv, int columns, int rows) {
  std::vector<std::string> args = {"new-session", "-d", "-s", "t", "-x", std::to_string(columns),
                                   "-y", std::to_string(rows)};
  args.insert(args.end(), argv.begin(), argv.end());
  if (run(args) != 0) return false;
  // remain-on-exit keeps the pane after its program ends, so its last screen can still be
  // captured.
  run({"set-option", "-t", "t", "remain-on-exit", "on"});
  return true;
}

std::string TmuxSession::screen() {
  std::string f = scratch_ + "/" + socket_ + ".pane";
  // -p prints the pane to standard output, which run sends to a file named after the socket; each
  // capture overwrites it.
  run({"capture-pane", "-p", "-t", "t"}, f);
  return readFile(f);
}

bool TmuxSession::waitFor(const std::string& text, int milliseconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The do-while looks at the screen at least once, even when milliseconds is zero or less.
  do {
    if (screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void TmuxSession::sendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), keys.begin(), keys.end());
  run(args);
}

// -l types the text literally, so words such as "Enter" are sent as letters, not as key names.
void TmuxSession::sendText(const std::string& text) { run({"send-keys", "-t", "t", "-l", text}); }

}  // namespace testenv
