// Audio output: a queue of PCM samples played by a device, in the format the
// output was opened with. Three kinds: the SDL2 audio device, a capture file
// ("arquivo:PATH": 16-bit mono 22050 Hz WAV), both behind one band-limited
// resampler, so every sound reaches them converted and the device is opened
// once; and an in-memory output for tests, which keeps every format as it is. Nothing here starts a thread of ours; the SDL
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
  // The format the output is open with (a device may settle on another rate
  // than the one asked for).
  virtual AudioFormat openFormat() const = 0;
  // True once a write of what was queued failed (outputs backed by a file).
  virtual bool failed() const { return false; }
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

// Band-limited conversion (libsoxr) of PCM of any format to 16-bit mono at one
// rate: what stands between a sound's own format and the device or the
// capture file. Successive calls continue one signal; drain() ends it.
class Resampler {
 public:
  Resampler();
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  // Starts afresh for sound in `from` becoming `toRate` Hz; false for a
  // format it cannot take (8 or 16 bits, 1-8 channels, 1000-384000 Hz).
  bool reset(const AudioFormat& from, uint32_t toRate);
  // Appends the converted samples of whole frames of `data` to out.
  void convert(const uint8_t* data, size_t size, std::vector<int16_t>& out);
  // Appends what the filter still holds (the end of the signal) to out; the
  // next convert starts a new signal.
  void drain(std::vector<int16_t>& out);
  // Drops what the filter holds.
  void clear();
  // Output samples held inside the filter, not yet given out.
  size_t held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An output that takes sound in any format, converts it with a Resampler and
// queues it on `sink`, which is opened once as 16-bit mono at `rate` (or the
// rate the sink settles on) and stays open while formats change.
std::unique_ptr<AudioOutput> makeResamplingOutput(std::unique_ptr<AudioOutput> sink, uint32_t rate);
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
