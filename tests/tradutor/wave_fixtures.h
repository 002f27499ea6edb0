// Small wave files and images built in memory for the tests of the voice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wave_header.h"

namespace wavefix {

inline void put32(std::vector<uint8_t>& v, uint32_t x) { platform::appendLe32(v, x); }
inline void put16(std::vector<uint8_t>& v, uint16_t x) { platform::appendLe16(v, x); }
inline void putId(std::vector<uint8_t>& v, const char* id) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(id[i]));
}

// A RIFF/WAVE image: format chunk, optional chunks before the data, samples.
inline std::vector<uint8_t> wave(const std::vector<uint8_t>& data, uint32_t rate = 11025,
                                 uint16_t bits = 8, uint16_t channels = 1,
                                 const std::vector<uint8_t>& before = {}) {
  std::vector<uint8_t> v;
  putId(v, "RIFF");
  put32(v, static_cast<uint32_t>(36 + before.size() + data.size()));
  putId(v, "WAVE");
  putId(v, "fmt ");
  put32(v, 16);
  put16(v, 1);
  put16(v, channels);
  put32(v, rate);
  put32(v, rate * channels * bits / 8);
  put16(v, static_cast<uint16_t>(channels * bits / 8));
  put16(v, bits);
  v.insert(v.end(), before.begin(), before.end());
  putId(v, "data");
  put32(v, static_cast<uint32_t>(data.size()));
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

// n bytes of a ramp that never touches 128 (so padding shows).
inline std::vector<uint8_t> ramp(size_t n, uint8_t base = 10) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(base + i % 100);
  return v;
}

inline std::string str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace wavefix
