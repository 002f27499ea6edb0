// The SDL2 audio device, fed through SDL's own queue (SDL_QueueAudio), so no
// callback of ours runs on SDL's audio thread. It is opened once, as 16-bit
// mono at the device's own rate; the resampler in front converts every sound. The device buffer is kept to
// about 10 ms of sound: clearing the queue silences the device that quickly.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/audio.h"

namespace platform {

namespace {

using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);

void quietAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

bool audioReady() {
  static int state = 0;  // 0 not tried, 1 ready, -1 failed
  if (state == 0) {
    silenceAlsaDiagnostics();
    state = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 1 : -1;
  }
  return state == 1;
}

// The rate asked of the device; one that runs at another keeps its own.
constexpr uint32_t kDeviceRate = 48000;

// Frames per device buffer: a power of two near 10 ms of sound.
Uint16 smallBufferFrames(uint32_t rate) {
  Uint16 frames = 64;
  while (frames < 4096 && frames * 100u < rate) frames = static_cast<Uint16>(frames * 2);
  return frames;
}

bool formatSupported(const AudioFormat& f) {
  return (f.bits == 8 || f.bits == 16) && f.channels >= 1 && f.channels <= 8 && f.channels != 3 &&
         f.channels != 5 && f.channels != 7 && f.rate >= 1000 && f.rate <= 384000;
}

class SdlAudioOutput final : public AudioOutput {
 public:
  explicit SdlAudioOutput(std::string name) : name_(std::move(name)) {}
  ~SdlAudioOutput() override { close(); }

  bool open(const AudioFormat& format) override {
    if (device_ != 0 && format == asked_) return true;
    close();
    if (!formatSupported(format) || !audioReady()) return false;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format.rate);
    want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = smallBufferFrames(format.rate);
    want.callback = nullptr;
    SDL_AudioSpec have{};
    // The device may keep its own rate (the resampler in front converts to
    // it); the sample format and channels are ours.
    device_ = SDL_OpenAudioDevice(name_.empty() ? nullptr : name_.c_str(), 0, &want, &have,
                                  SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) return false;
    bufferMs_ = have.freq > 0 ? static_cast<Uint32>(have.samples) * 1000u / static_cast<Uint32>(have.freq) + 2 : 0;
    asked_ = format;
    format_ = format;
    format_.rate = static_cast<uint32_t>(have.freq);
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void close() override {
    if (device_ != 0) {
      // The queue may be empty while the device's own buffer still sounds:
      // let that end, or a format change would cut the end of a sound.
      if (SDL_GetQueuedAudioSize(device_) == 0 && SDL_GetTicks() - lastQueue_ < 1000) SDL_Delay(bufferMs_);
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
  }

  bool isOpen() const override { return device_ != 0; }
  AudioFormat openFormat() const override { return format_; }

  bool queue(const uint8_t* data, size_t size) override {
    if (device_ == 0) return false;
    if (size == 0) return true;
    size -= size % format_.bytesPerFrame();
    lastQueue_ = SDL_GetTicks();
    return SDL_QueueAudio(device_, data, static_cast<Uint32>(size)) == 0;
  }

  size_t queuedBytes() override { return device_ == 0 ? 0 : SDL_GetQueuedAudioSize(device_); }

  void clear() override {
    if (device_ != 0) SDL_ClearQueuedAudio(device_);
  }

 private:
  std::string name_;
  SDL_AudioDeviceID device_ = 0;
  AudioFormat asked_;
  AudioFormat format_;  // as opened: the device's own rate
  Uint32 bufferMs_ = 0;   // length of the device's own buffer
  Uint32 lastQueue_ = 0;  // SDL_GetTicks of the last sound queued
};

}  // namespace

void silenceAlsaDiagnostics() {
  static bool done = false;
  if (done) return;
  done = true;
  // SDL loads ALSA itself; the handler is global to the library, so setting it
  // through our own handle to the same library silences SDL's use as well.
  void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (alsa == nullptr) return;
  using SetHandler = int (*)(AlsaErrorHandler);
  auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"));
  if (set != nullptr) set(&quietAlsaHandler);
}

std::unique_ptr<AudioOutput> makeSdlAudioOutput(const std::string& deviceName) {
  return makeResamplingOutput(std::make_unique<SdlAudioOutput>(deviceName), kDeviceRate);
}

std::vector<std::string> listAudioDevices() {
  std::vector<std::string> names;
  if (!audioReady()) return names;
  int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

std::unique_ptr<AudioOutput> makeAudioOutput(const std::string& deviceName) {
  static const std::string capturePrefix = "arquivo:";
  if (deviceName.size() >= capturePrefix.size() &&
      std::equal(capturePrefix.begin(), capturePrefix.end(), deviceName.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return makeCaptureOutput(deviceName.substr(capturePrefix.size()), true);
  }
  return makeSdlAudioOutput(deviceName);
}

}  // namespace platform
