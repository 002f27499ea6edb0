#include "tradutor/fmmidi.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "console/FmCrt_console.h"
#include "platform/audio.h"
#include "tradutor/fmwav.h"

namespace fmmidi {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t sampleRate = 22050;
// Sound is kept rendered this far ahead of the clock: the latency of a note,
// and how long a note sounds on while nothing services the synthesizer.
constexpr auto lookahead = std::chrono::milliseconds(120);
// A longer pause in servicing is not rendered after the fact.
constexpr auto longestCatchUp = std::chrono::milliseconds(500);

struct Synth {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  std::unique_ptr<platform::AudioOutput> output;
  Clock::time_point renderedUntil;
  std::vector<int16_t> frames;
};

Synth* current = nullptr;

void renderFrames(Synth& s, size_t count) {
  s.frames.resize(count * 2);
  fluid_synth_write_s16(s.synth, static_cast<int>(count), s.frames.data(), 0, 2, s.frames.data(), 1, 2);
  s.output->queue(reinterpret_cast<const uint8_t*>(s.frames.data()), s.frames.size() * sizeof(int16_t));
}

void destroy(Synth* s) {
  if (!s) return;
  if (s->output) s->output->close();
  if (s->synth) delete_fluid_synth(s->synth);
  if (s->settings) delete_fluid_settings(s->settings);
  delete s;
}

}  // namespace

std::string soundFontPath() {
  std::string configured = FmCrt::readSetting("FALMIRA", "FONTESOM");
  return configured.empty() ? "/usr/share/sounds/sf2/FluidR3_GM.sf2" : configured;
}

bool midiIsOpen() { return current != nullptr; }

bool midiOpen() {
  if (current) return true;
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
  fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
  auto* s = new Synth;
  s->settings = new_fluid_settings();
  if (s->settings) fluid_settings_setnum(s->settings, "synth.sample-rate", sampleRate);
  if (s->settings) s->synth = new_fluid_synth(s->settings);
  if (!s->synth || fluid_synth_sfload(s->synth, soundFontPath().c_str(), 1) == FLUID_FAILED) {
    destroy(s);
    return false;
  }
  // Like a MIDI port without speakers behind it: without a sound device the
  // synthesizer still takes every message, and nothing is heard.
  s->output = fmwav::newDeviceOutput();
  if (s->output && !s->output->open(platform::AudioFormat{sampleRate, 16, 2})) s->output.reset();
  s->renderedUntil = Clock::now();
  current = s;
  return true;
}

void midiClose() {
  destroy(current);
  current = nullptr;
}

void midiService() {
  if (!current || !current->output) return;
  Synth& s = *current;
  auto now = Clock::now();
  if (s.renderedUntil < now - longestCatchUp) s.renderedUntil = now - longestCatchUp;
  auto target = now + lookahead;
  if (target <= s.renderedUntil) return;
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(target - s.renderedUntil).count();
  size_t count = static_cast<size_t>(span * static_cast<int64_t>(sampleRate) / 1000000);
  if (count == 0) return;
  renderFrames(s, count);
  s.renderedUntil += std::chrono::microseconds(static_cast<int64_t>(count) * 1000000 / sampleRate);
}

bool midiShortMessage(uint32_t message) {
  if (!current) return false;
  midiService();
  fluid_synth_t* synth = current->synth;
  int status = static_cast<int>(message & 0xFF);
  int channel = status & 0x0F;
  int data1 = static_cast<int>((message >> 8) & 0x7F);
  int data2 = static_cast<int>((message >> 16) & 0x7F);
  int result = FLUID_OK;
  switch (status & 0xF0) {
    case 0x80: result = fluid_synth_noteoff(synth, channel, data1); break;
    case 0x90:
      result = data2 == 0 ? fluid_synth_noteoff(synth, channel, data1)
                          : fluid_synth_noteon(synth, channel, data1, data2);
      // Releasing a note that is not sounding is not an error for a port.
      if (data2 == 0) result = FLUID_OK;
      break;
    case 0xA0: result = fluid_synth_key_pressure(synth, channel, data1, data2); break;
    case 0xB0: result = fluid_synth_cc(synth, channel, data1, data2); break;
    case 0xC0: result = fluid_synth_program_change(synth, channel, data1); break;
    case 0xD0: result = fluid_synth_channel_pressure(synth, channel, data1); break;
    case 0xE0: result = fluid_synth_pitch_bend(synth, channel, data1 | (data2 << 7)); break;
    case 0xF0:
      if (status == 0xFF) result = fluid_synth_system_reset(synth);
      break;
    default: break;  // a data byte where a status belongs: nothing to do
  }
  return result == FLUID_OK;
}

}  // namespace fmmidi
