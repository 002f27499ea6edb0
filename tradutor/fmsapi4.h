// Engine kind 4: the espeak-ng library, synthesizing into the wave output, so
// its speech stops on a key as the built-in voice does, reaches the capture
// file and follows TRADUTOR/SAIDADEAUDIO. Rate and pitch are espeak-ng's own
// units (words per minute, 0-100); 0 keeps the voice's default.
#pragma once

#include <string>
#include <vector>

#include "tradutor/fmsapi.h"

namespace fmsapi4 {

bool sapi4Start(int voice, int rate, int pitch);
void sapi4Finish();
void sapi4Speak(const std::string& text);
bool sapi4IsSpeaking(bool queuedOnly);
void sapi4Stop();
fmsapi::Engine engine();

// The largest text handed to the synthesizer at once, in bytes.
constexpr size_t maxTextBytes = 63999;
// Splits a text into pieces of at most `limit` bytes, each ending before a
// blank where there is one; nothing is dropped.
std::vector<std::string> splitAtBlanks(const std::string& text, size_t limit);
// espeak-ng's voice names as SERVFALA/VOZ counts them (1 is the first).
std::vector<std::string> voiceNames();

}  // namespace fmsapi4
