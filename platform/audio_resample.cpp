// One band-limited resampler (libsoxr) between every sound's own format and the
// outputs that play or record it, so neither the device nor the capture file
// ever sees a format change: sound stored at 11025 Hz reaches them without the
// mirror images of its spectrum that plain interpolation leaves above 5.5 kHz.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/audio.h"

namespace platform {

namespace {

bool convertible(const AudioFormat& f) {
  return (f.bits == 8 || f.bits == 16) && f.channels >= 1 && f.channels <= 8 && f.rate >= 1000 &&
         f.rate <= 384000;
}

// The filter works on floats, -1 to 1. Conversions in and out of it are ours
// rather than the library's: its 16-bit output goes through the x87 unit one
// sample at a time, which was a third of its cost.
constexpr float kFromEightBit = 1.0f / 128;
constexpr float kFromSixteenBit = 1.0f / 32768;

// The fixed inner count lets the compiler turn each group into a few vector
// instructions.
void eightBitToFloat(const uint8_t* __restrict in, float* __restrict out, size_t count) {
  constexpr size_t group = 16;
  size_t i = 0;
  for (; i + group <= count; i += group) {
    for (size_t j = 0; j < group; ++j) out[i + j] = static_cast<float>(in[i + j] - 128) * kFromEightBit;
  }
  for (; i < count; ++i) out[i] = static_cast<float>(in[i] - 128) * kFromEightBit;
}

int16_t toSixteenBit(float x) {
  const float scaled = std::nearbyint(x * 32768.0f);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Floats as 16-bit samples: scaled, clipped and rounded to the nearest (ties
// to even), eight at a time where SSE2 is there.
void floatToSixteenBit(const float* __restrict in, int16_t* __restrict out, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 low = _mm_set1_ps(-32768.0f);
  const __m128 high = _mm_set1_ps(32767.0f);
  auto convert4 = [&](const float* p) {
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(p), scale), low), high));
  };
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(convert4(in + i), convert4(in + i + 4)));
  }
#endif
  for (; i < count; ++i) out[i] = toSixteenBit(in[i]);
}

}  // namespace

struct Resampler::Impl {
  AudioFormat from;
  uint32_t to = 0;
  soxr_t soxr = nullptr;
  bool signal = false;  // something went in since the last drain or clear
  std::vector<float> mono, made;

  ~Impl() { release(); }
  void release() {
    if (soxr != nullptr) soxr_delete(soxr);
    soxr = nullptr;
  }

  // Whole frames of `data` as mono floats (channels averaged).
  void toMono(const uint8_t* data, size_t size) {
    const size_t frameBytes = from.bytesPerFrame();
    const size_t frames = frameBytes == 0 ? 0 : size / frameBytes;
    mono.resize(frames);
    // The built-in voice sends 8-bit mono throughout: it gets a loop of its own.
    if (from.channels == 1 && from.bits == 8) {
      eightBitToFloat(data, mono.data(), frames);
      return;
    }
    for (size_t i = 0; i < frames; ++i) {
      const uint8_t* f = data + i * frameBytes;
      float sum = 0;
      for (unsigned c = 0; c < from.channels; ++c) {
        sum += from.bits == 8
                   ? static_cast<float>(static_cast<int>(f[c]) - 128) * kFromEightBit
                   : static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(f[2 * c] | (f[2 * c + 1] << 8)))) *
                         kFromSixteenBit;
      }
      mono[i] = sum / static_cast<float>(from.channels);
    }
  }

  // Appends `count` floats to out as 16-bit samples.
  static void append(const float* in, size_t count, std::vector<int16_t>& out) {
    const size_t start = out.size();
    out.resize(start + count);
    floatToSixteenBit(in, out.data() + start, count);
  }

  // Runs the filter on `count` samples (none: the end of the signal) until it
  // has taken them all, appending what comes out.
  void process(const float* in, size_t count, std::vector<int16_t>& out) {
    const double ratio = static_cast<double>(to) / from.rate;
    const size_t room = static_cast<size_t>(std::ceil(static_cast<double>(count) * ratio)) + 1024;
    if (made.size() < room) made.resize(room);
    for (;;) {
      size_t used = 0;
      size_t got = 0;
      const soxr_error_t error = soxr_process(soxr, in, in == nullptr ? 0 : count,
                                              in == nullptr ? nullptr : &used, made.data(), room, &got);
      if (error != nullptr) return;
      append(made.data(), got, out);
      if (in == nullptr) {
        if (got < room) return;  // the whole tail is out
        continue;
      }
      in += used;
      count -= used;
      if (count == 0) return;
    }
  }
};

Resampler::Resampler() : impl_(std::make_unique<Impl>()) {}
Resampler::~Resampler() = default;

bool Resampler::reset(const AudioFormat& from, uint32_t toRate) {
  Impl& m = *impl_;
  m.release();
  m.signal = false;
  m.from = from;
  m.to = toRate;
  if (!convertible(from) || toRate < 1000 || toRate > 384000) {
    m.to = 0;
    return false;
  }
  if (from.rate == toRate) return true;  // only the sample format changes
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  io.flags |= SOXR_NO_DITHER;  // the same input always gives the same output
  // 16-bit precision: images above the source's Nyquist frequency end up
  // about 96 dB down. Cheaper recipes save next to nothing: the library's
  // cost is its convolution and buffering, not the filter's length.
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
  soxr_error_t error = nullptr;
  m.soxr = soxr_create(from.rate, toRate, 1, &error, &io, &quality, nullptr);
  if (error != nullptr || m.soxr == nullptr) {
    m.release();
    m.to = 0;
    return false;
  }
  return true;
}

void Resampler::convert(const uint8_t* data, size_t size, std::vector<int16_t>& out) {
  Impl& m = *impl_;
  if (m.to == 0 || data == nullptr) return;
  m.toMono(data, size);
  if (m.mono.empty()) return;
  if (m.soxr == nullptr) {
    Impl::append(m.mono.data(), m.mono.size(), out);
    return;
  }
  m.signal = true;
  m.process(m.mono.data(), m.mono.size(), out);
}

void Resampler::drain(std::vector<int16_t>& out) {
  Impl& m = *impl_;
  if (m.soxr == nullptr || !m.signal) return;
  m.process(nullptr, 0, out);
  soxr_clear(m.soxr);
  m.signal = false;
}

void Resampler::clear() {
  Impl& m = *impl_;
  if (m.soxr != nullptr && m.signal) soxr_clear(m.soxr);
  m.signal = false;
}

size_t Resampler::held() const {
  const Impl& m = *impl_;
  if (m.soxr == nullptr || !m.signal) return 0;
  return static_cast<size_t>(std::ceil(std::max(0.0, soxr_delay(m.soxr))));
}

namespace {

class ResamplingOutput final : public AudioOutput {
 public:
  ResamplingOutput(std::unique_ptr<AudioOutput> sink, uint32_t rate)
      : sink_(std::move(sink)), rate_(rate) {}
  ~ResamplingOutput() override { close(); }

  bool open(const AudioFormat& format) override {
    if (!convertible(format)) return false;
    if (!sink_->isOpen() && !sink_->open(AudioFormat{rate_, 16, 1})) return false;
    if (open_ && format == format_) return true;
    endSound();
    open_ = resampler_.reset(format, sink_->openFormat().rate);
    format_ = format;
    return open_;
  }

  void close() override {
    if (!open_) return;
    endSound();
    open_ = false;
  }

  bool isOpen() const override { return open_; }
  bool realTime() const override { return sink_->realTime(); }
  bool failed() const override {
    // The answer covers everything queued: what is gathered goes out first.
    toSink();
    return sink_->failed();
  }
  AudioFormat openFormat() const override { return format_; }

  bool queue(const uint8_t* data, size_t size) override {
    if (!open_) return false;
    if (size == 0) return true;
    resampler_.convert(data, size, converted_);
    // A file written at once takes the sound in large pieces, straight from
    // here; a device gets each sound as it comes.
    if (!sink_->realTime() && converted_.size() < kGatherSamples) return true;
    return toSink();
  }

  size_t queuedBytes() override {
    // A file written at once holds nothing back; the filter's tail goes out
    // with the next sound or when the output closes.
    if (!open_ || !sink_->realTime()) return 0;
    const uint32_t sinkRate = sink_->openFormat().rate;
    size_t frames = sink_->queuedBytes() / 2;
    // The device has nearly played what it was given: the filter's tail (the
    // last milliseconds of the sound) follows it.
    if (resampler_.held() > 0 && frames <= sinkRate / 100) {
      endSound();
      frames = sink_->queuedBytes() / 2;
    }
    frames += resampler_.held();
    if (frames == 0 || sinkRate == 0) return 0;
    const double source = std::ceil(static_cast<double>(frames) * format_.rate / sinkRate);
    return static_cast<size_t>(source) * format_.bytesPerFrame();
  }

  void clear() override {
    toSink();  // a file written at once keeps all that was queued
    sink_->clear();
    resampler_.clear();
  }

 private:
  static constexpr size_t kGatherSamples = 128 * 1024;

  void endSound() {
    resampler_.drain(converted_);
    toSink();
  }
  // Hands what is converted to the sink (also from failed(), hence const).
  bool toSink() const {
    if (converted_.empty()) return true;
    const bool ok =
        sink_->queue(reinterpret_cast<const uint8_t*>(converted_.data()), converted_.size() * 2);
    converted_.clear();
    return ok;
  }

  std::unique_ptr<AudioOutput> sink_;
  uint32_t rate_;
  Resampler resampler_;
  AudioFormat format_;
  bool open_ = false;
  mutable std::vector<int16_t> converted_;
};

}  // namespace

std::unique_ptr<AudioOutput> makeResamplingOutput(std::unique_ptr<AudioOutput> sink, uint32_t rate) {
  return std::make_unique<ResamplingOutput>(std::move(sink), rate);
}

}  // namespace platform
