// A braille display, reached through BRLTTY's BrlAPI: one connection attempt,
// the cell count, rows written as raw dots, and the display's keys read
// without waiting from a descriptor the console's event loop watches.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/console_backend.h"

namespace platform::braille {

struct Key {
  enum class Kind : uint8_t {
    Dots,     // braille keys: dots 1-8 in bits 0-7, space in bit 8
    LineUp,   // display navigation
    LineDown,
    Pc,       // a PC key: vkey (with ctrl, shift)
    Char,     // a character typed on the display: ch (Windows-1252)
    Route,    // a routing key over cell `cell` (0-based)
  };
  Kind kind = Kind::Dots;
  uint16_t dots = 0;
  VKey vkey = VKey::None;
  bool ctrl = false;
  bool shift = false;
  uint8_t ch = 0;
  int cell = 0;
};

// Connects when a BRLTTY answers and gives a display with cells; false
// otherwise (at once when none runs).
bool open();
bool isOpen();
int cells();
// The descriptor whose readiness means keys are waiting; -1 when closed.
int keyDescriptor();
// Shows the cells (bit i-1 = dot i); shorter rows are padded with blanks.
bool writeDots(const std::vector<uint8_t>& dots);
// The next waiting key; false when none is waiting (or the connection ended,
// which closes the display).
bool readKey(Key& key);
void close();

}  // namespace platform::braille
