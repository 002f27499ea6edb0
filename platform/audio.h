// Audio output: a queue of PCM samples played by a device, in the format the
// device was opened with. Three kinds: the SDL2 audio device, a capture file
// ("arquivo:PATH": 16-bit mono 22050 Hz WAV, every sound converted), and an
// in-memory output for tests. Nothing here starts a thread of ours; the SDL
// device is reached only through SDL's queueing calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct AudioFormat {
  uint32_t rate = 11025;
  uint16_t bits = 8;  // 8 (unsigned) or 16 (signed little-endian)
  uint16_t channels = 1;
  bool operator==(const AudioFormat&) const = default;
  uint32_t bytesPerFrame() const { return (bits / 8u) * channels; }
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Opens (or re-opens) the output with this format; false when it cannot.
  virtual bool open(const AudioFormat& format) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Appends samples in the open format; false when nothing could be queued.
  virtual bool queue(const uint8_t* data, size_t size) = 0;
  // Bytes (in the open format) queued and not yet played.
  virtual size_t queuedBytes() = 0;
  // Drops everything not yet played, at once.
  virtual void clear() = 0;
  // False for an output that takes sound faster than it would sound (a file
  // written without pacing): waiting in silence there means writing silence.
  virtual bool realTime() const { return true; }
};

// The output for a configured device name: "" the system's default device,
// "arquivo:PATH" the capture file (paced in real time), anything else the
// SDL audio device of that name. Never null; an output that cannot play
// answers false to open().
std::unique_ptr<AudioOutput> makeAudioOutput(const std::string& deviceName);
std::unique_ptr<AudioOutput> makeSdlAudioOutput(const std::string& deviceName);
// paced: the queue drains as a device would, in real time; not paced: every
// sound is written at once and nothing stays queued (fala --wav).
std::unique_ptr<AudioOutput> makeCaptureOutput(const std::string& path, bool paced);

// Names of the system's output devices, in device order (empty without audio).
std::vector<std::string> listAudioDevices();

// Capture file conversion, exposed for tests: any PCM format to 16-bit mono
// 22050 Hz, appended to out. `state` carries the resampler's position from one
// call to the next of the same sound (start every sound with a fresh state).
struct ResampleState {
  double position = 0;   // in source frames, relative to the next call's data
  int16_t last = 0;      // the last source frame of the previous call (mono)
  bool haveLast = false;
};
void convertToCapture(const uint8_t* data, size_t size, const AudioFormat& format,
                      ResampleState& state, std::vector<int16_t>& out);
constexpr uint32_t captureRate = 22050;

// In-memory output for tests: records every block, plays instantly unless a
// manual clock is used.
struct MemoryAudioLog {
  struct Block {
    AudioFormat format;
    std::vector<uint8_t> bytes;
  };
  std::vector<Block> blocks;
  int opens = 0;
  int clears = 0;
  // When true, queued bytes stay queued until drain() is called.
  bool holdQueue = false;
  size_t pending = 0;
  void drain() { pending = 0; }
};
std::unique_ptr<AudioOutput> makeMemoryAudioOutput(std::shared_ptr<MemoryAudioLog> log);

// Keeps ALSA's diagnostics off standard error (no sound card prints several
// lines per device open otherwise). Safe to call more than once.
void silenceAlsaDiagnostics();

}  // namespace platform
