// Little-endian numbers as files and wave images carry them, and the 44-byte
// RIFF/WAVE header of PCM sound in front of its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

inline void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t le16(const std::string& b, size_t at) { return le16(reinterpret_cast<const uint8_t*>(b.data() + at)); }
inline uint32_t le32(const std::string& b, size_t at) { return le32(reinterpret_cast<const uint8_t*>(b.data() + at)); }

// Appends to a byte string or vector.
template <typename Bytes>
void appendLe16(Bytes& b, uint16_t v) {
  uint8_t p[2];
  putLe16(p, v);
  b.insert(b.end(), p, p + 2);
}

template <typename Bytes>
void appendLe32(Bytes& b, uint32_t v) {
  uint8_t p[4];
  putLe32(p, v);
  b.insert(b.end(), p, p + 4);
}

constexpr size_t kWaveHeaderSize = 44;

// The header of dataSize bytes of PCM samples. The block align is given, not
// computed: the family's own 8-bit images have always said 1 whatever their
// channels, and readers go by the other fields.
inline void writeWaveHeader(uint8_t* h, uint32_t dataSize, uint32_t sampleRate, uint16_t bitsPerSample,
                            uint16_t channels, uint16_t blockAlign) {
  std::memcpy(h, "RIFF", 4);
  putLe32(h + 4, dataSize + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  putLe32(h + 16, 16);
  putLe16(h + 20, 1);
  putLe16(h + 22, channels);
  putLe32(h + 24, sampleRate);
  putLe32(h + 28, sampleRate * channels * (bitsPerSample / 8u));
  putLe16(h + 32, blockAlign);
  putLe16(h + 34, bitsPerSample);
  std::memcpy(h + 36, "data", 4);
  putLe32(h + 40, dataSize);
}

// The same header as bytes, for files built in memory.
inline std::string waveHeader(uint32_t dataSize, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels,
                              uint16_t blockAlign) {
  std::string h(kWaveHeaderSize, '\0');
  writeWaveHeader(reinterpret_cast<uint8_t*>(h.data()), dataSize, sampleRate, bitsPerSample, channels, blockAlign);
  return h;
}

}  // namespace platform
