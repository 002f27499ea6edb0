// Terminal input of any content, decoded as the terminal and headless
// consoles do: every byte is used once the input is final, unfinished input
// never uses more than it was given, and events carry sane values.
#include <vector>

#include "platform/term_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 4; ++mode) {
    platform::TermKeyOptions o;
    o.final = mode & 1;
    o.lfIsEnter = mode & 2;
    std::vector<platform::InputEvent> events;
    size_t used = platform::decodeTerminalInput(data, size, o, events);
    if (used > size || (o.final && used != size)) __builtin_trap();
    for (const auto& e : events)
      if (e.vkey > platform::VKey::Other) __builtin_trap();
    // Fed in two parts, as reads may split it.
    size_t half = size / 2;
    platform::TermKeyOptions first = o;
    first.final = false;
    std::vector<platform::InputEvent> again;
    size_t a = platform::decodeTerminalInput(data, half, first, again);
    if (a > half) __builtin_trap();
    size_t b = platform::decodeTerminalInput(data + a, size - a, o, again);
    if (a + b > size || (o.final && a + b != size)) __builtin_trap();
  }
  return 0;
}
