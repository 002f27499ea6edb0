// MIDI output: an always-present General MIDI software synthesizer
// (FluidSynth with the system's GM sound font) whose sound is rendered into
// the wave output, so it is heard on the device and caught by the capture
// file. Messages take the short form of a MIDI output port: status byte in
// bits 0-7, first data byte in bits 8-15, second in bits 16-23.
#pragma once

#include <cstdint>
#include <string>

namespace fmmidi {

// The sound font: FALMIRA/FONTESOM when set, else Debian's FluidR3 GM font.
std::string soundFontPath();
// Loads the synthesizer and opens its output; false when the synthesizer or
// its sound font cannot be loaded (without a sound device it plays silence).
bool midiOpen();
void midiClose();
bool midiIsOpen();
// One short message; false when the synthesizer rejects it.
bool midiShortMessage(uint32_t message);
// Renders the sound due by a little ahead of now; called by every wait that
// lets MIDI sound on (and by each message).
void midiService();

}  // namespace fmmidi
