// Decoding what a terminal sends for keys: UTF-8 text, control bytes, legacy
// xterm/VT sequences (Alt as an Esc prefix), xterm modifyOtherKeys, the kitty
// keyboard protocol (CSI u), focus reports and SGR mouse reports. Pure: no
// I/O, so the terminal and headless backends share it and tests drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/console_backend.h"

namespace platform {

struct TermKeyOptions {
  // Standard input of a pipeline: LF (and CR LF) is Enter. In a terminal LF
  // is Ctrl+J, which the console takes as Ctrl+Enter.
  bool lfIsEnter = false;
  // No more bytes will follow (end of input, or the Esc timeout expired): a
  // sequence cut short is decoded as far as it goes (a lone Esc is Esc).
  bool final = false;
  // Set when the terminal answers the kitty keyboard query (CSI ? flags u):
  // it can report key releases.
  bool* kittyKeyboard = nullptr;
};

// Decodes the front of [in, in + n) into events appended to out. Returns how
// many bytes were used; the rest is an unfinished sequence that needs more
// bytes (or a final call after the Esc timeout). Never uses fewer than n bytes
// when options.final is set.
size_t decodeTerminalInput(const uint8_t* in, size_t n, const TermKeyOptions& options,
                           std::vector<InputEvent>& out);

}  // namespace platform
