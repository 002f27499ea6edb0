// The console drawn on a terminal with xterm sequences. The usual way in is
// makeTerminalBackend() (standard input and output, which must be a
// terminal); benchmarks and tests can aim it at other descriptors.
#pragma once

#include <memory>

#include "platform/console_backend.h"

namespace platform {

struct TerminalOptions {
  int inFd = 0;
  int outFd = 1;
  // Refuse to open unless both descriptors are terminals; when set, standard
  // error is also sent to /dev/null while the terminal is in use.
  bool requireTty = true;
  // -1: from COLORTERM ("truecolor" or "24bit"); 0: 256 colours; 1: RGB.
  int trueColour = -1;
};

std::unique_ptr<ConsoleBackend> makeTerminalBackend(const TerminalOptions& options);

// Index of the xterm 256-colour palette (cube or grey ramp) nearest to rgb.
int nearestXterm256(Rgb rgb);

}  // namespace platform
