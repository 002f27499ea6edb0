// Opening and reading the files a script names. A FIFO without a writer or a
// reader makes open and read wait for ever; here a request to end interrupts
// that wait and ends the program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console_signals.h"
#include "roteira/roteira.h"

namespace roteira {

std::FILE* openInterruptibly(const std::string& name, const char* mode) {
  platform::consoleSignals::InterruptibleCalls interruptible;
  for (;;) {
    checkForQuit();
    errno = 0;
    std::FILE* f = std::fopen(name.c_str(), mode);
    if (f || errno != EINTR) return f;
  }
}

int openFdInterruptibly(const std::string& name, int flags, mode_t mode) {
  platform::consoleSignals::InterruptibleCalls interruptible;
  for (;;) {
    checkForQuit();
    int fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

size_t readInterruptibly(std::FILE* f, char* buffer, size_t size) {
  platform::consoleSignals::InterruptibleCalls interruptible;
  for (;;) {
    errno = 0;
    size_t n = std::fread(buffer, 1, size, f);
    if (n > 0 || !std::ferror(f) || errno != EINTR) return n;
    checkForQuit();
    std::clearerr(f);
  }
}

}  // namespace roteira
