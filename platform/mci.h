// The multimedia command strings that scripts send, emulated in-process:
// files (WAV, MP3, OGG, FLAC, MIDI...) are played with SDL2_mixer. Known
// commands, on a device named by its alias or by the file itself:
//   open FILE [type T] [alias NAME]   play NAME [wait]   pause NAME
//   resume NAME   stop NAME   close NAME | close all   seek NAME to start
//   status NAME mode | position | length | ready
//   set NAME time format milliseconds | ms
// "play FILE" opens the file first. File names may be quoted. Only one file
// sounds at a time: playing one stops the others.
#pragma once

#include <string>

namespace platform {

// Sends one command string; the reply ("playing", a number...) goes to
// `reply`. False, with an error text in `reply`, for a command it does not
// know or cannot carry out.
bool mciSendString(const std::string& command, std::string& reply);

}  // namespace platform
