// The ten numbered slots (#0 to #9) through which scripts read and write
// text files or network connections.
#pragma once

#include <cstdio>

namespace fminet {
struct TNetReader;
}

namespace roteira {

constexpr int slotCount = 10;

struct TScriptSlot {
  bool open = false;
  bool isConnection = false;
  int socket = -1;
  std::FILE* file = nullptr;
  bool forWriting = false;
  bool canWait = false;  // not a regular file: a FIFO, a device, a terminal
  fminet::TNetReader* reader = nullptr;  // a connection's line reader
};

TScriptSlot& scriptSlot(int index);

}  // namespace roteira
