// SIGINT, SIGTERM and SIGHUP (and window-size changes and SIGCONT, which
// ask for a redraw) turned into bytes on a
// self-pipe, so the console's event wait sees them and the program ends
// through its normal close path, never inside a signal handler.
#pragma once

namespace platform::consoleSignals {

// Installs the handlers once; later calls do nothing. Returns the read end
// of the pipe (non-blocking), or -1 when it could not be made.
int install();
int readFd();
// Reads what the handlers wrote. Returns true when a request to end came;
// resized is set when the terminal changed size or the program continued
// after a stop.
bool drain(bool& resized);
// True from the moment a request to end arrives until drain() takes it: cheap
// enough to ask between two statements of a busy script.
bool quitPending();
// While one lives, a request to end interrupts blocking system calls (an open
// or read of a FIFO) with EINTR instead of restarting them, so the caller can
// look at quitPending() and end.
class InterruptibleCalls {
 public:
  InterruptibleCalls();
  ~InterruptibleCalls();
  InterruptibleCalls(const InterruptibleCalls&) = delete;
  InterruptibleCalls& operator=(const InterruptibleCalls&) = delete;
};
// Writes a wake-up byte (safe from any thread and from signal handlers).
void wake();
// Asks for a redraw as a size change does (safe from signal handlers).
void requestRedraw();

}  // namespace platform::consoleSignals
