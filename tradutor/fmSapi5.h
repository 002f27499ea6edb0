// Engine kinds 5 and 54: speech-dispatcher, through libspeechd. The
// connection goes to the address in SPEECHD_ADDRESS, else the user's default
// socket; a daemon that is not running is not started, and start answers
// false. Voices are the synthesis voices of the daemon's output module,
// Brazilian Portuguese ones first; rate -10..10 becomes -100..100; the pitch
// is not used.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tradutor/fmsapi.h"

namespace fmSapi5 {

bool sapi5Start(int voice, int rate, int pitch);
void sapi5Finish();
void sapi5Speak(const std::string& text);
bool sapi5IsSpeaking(bool queuedOnly);
void sapi5Stop();
fmsapi::Engine engine();

// What the daemon reported so far (message numbers), for tests and benchmarks.
struct Progress {
  size_t lastSent = 0;   // the last message handed to the daemon
  size_t lastBegun = 0;  // the last one it started to speak
  size_t lastEnded = 0;  // the last one that ended or was cancelled
  size_t lastCancelled = 0;  // the last one the daemon reported cancelled
};
Progress progress();
// Waits for the daemon's answer to the last cancel, which stop does not wait
// for; false when it did not come within seconds.
bool awaitCancelAnswer();
// The synthesis voice chosen by the last successful start.
std::string currentVoice();

}  // namespace fmSapi5
