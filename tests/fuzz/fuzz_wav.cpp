// Wave images and wave files of any content: parsing never reads outside the
// bytes, and what it accepts can be cut and converted without overrunning.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/audio.h"
#include "tradutor/fmwav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  fmwav::WaveInfo info;
  if (fmwav::parseWaveImage(image.data(), image.size(), info)) {
    if (info.dataOffset > image.size() || info.dataSize > image.size() - info.dataOffset) __builtin_trap();
    uint8_t* samples = image.data() + info.dataOffset;
    size_t n = static_cast<size_t>(info.dataSize);
    std::vector<int16_t> out;
    platform::Resampler resampler;
    platform::AudioFormat f{info.sampleRate, info.bitsPerSample, info.channels};
    if (resampler.reset(f, 22050)) {
      resampler.convert(samples, n, out);
      resampler.drain(out);
    }
    size_t kept = fmwav::cutSpeechPiece(samples, n, info.bitsPerSample, info.sampleRate);
    if (kept > n) __builtin_trap();
  }
  if (size > 0) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file != nullptr) {
      fmwav::WaveInfo fileInfo;
      fmwav::readWaveFileHeader(file, fileInfo);
      std::fclose(file);
    }
  }
  return 0;
}
