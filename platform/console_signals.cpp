#include "platform/console_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace platform::consoleSignals {

namespace {
int pipeFds[2] = {-1, -1};
volatile sig_atomic_t quitFlag = 0;
// Set after a byte goes into the pipe, cleared before drain() reads it: the
// console asks between every two blocks of sound, and an empty pipe then costs
// no system call. (A byte written but not yet flagged keeps the pipe readable,
// so the next wait wakes and finds the flag.)
std::atomic<bool> bytesWaiting{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

void put(char c) {
  if (pipeFds[1] < 0) return;
  ssize_t r = ::write(pipeFds[1], &c, 1);
  (void)r;
  bytesWaiting.store(true);
}
constexpr int quitSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int sig) {
  int saved = errno;
  char c = (sig == SIGWINCH || sig == SIGCONT) ? 'w' : 'q';
  if (c == 'q') quitFlag = 1;
  put(c);
  errno = saved;
}
}  // namespace

int install() {
  if (pipeFds[0] >= 0) return pipeFds[0];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipeFds[0] = pipeFds[1] = -1;
    return -1;
  }
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT}) sigaction(sig, &sa, nullptr);
  return pipeFds[0];
}

int readFd() { return pipeFds[0]; }

bool quitPending() { return quitFlag != 0; }

namespace {
void setRestart(bool restart) {
  if (pipeFds[0] < 0) return;
  for (int sig : quitSignals) {
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigaction(sig, &sa, nullptr);
  }
}
}  // namespace

namespace {
// Scopes nest (a command that reads inside one that opens): only the
// outermost changes the handlers.
int interruptibleDepth = 0;
}  // namespace

InterruptibleCalls::InterruptibleCalls() {
  if (interruptibleDepth++ == 0) setRestart(false);
}
InterruptibleCalls::~InterruptibleCalls() {
  if (--interruptibleDepth == 0) setRestart(true);
}

bool drain(bool& resized) {
  resized = false;
  bool quit = false;
  if (pipeFds[0] < 0 || !bytesWaiting.exchange(false)) return false;
  char buf[64];
  for (;;) {
    ssize_t r = ::read(pipeFds[0], buf, sizeof buf);
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i) {
      if (buf[i] == 'q') quit = true;
      if (buf[i] == 'w') resized = true;
    }
  }
  if (quit) quitFlag = 0;
  return quit;
}

void wake() { put('k'); }

void requestRedraw() { put('w'); }

}  // namespace platform::consoleSignals
