// The diphone voice of Ondila's own renderer: one file of 16-bit mono 16000 Hz
// units, each a diphone "A-B" cut from the middle of A to the middle of B
// with a margin on both sides, and its pitch marks.
//
// Layout (little-endian): "ODV1", u32 rate, u32 unit count; per unit: u8 name
// length, name, u32 sample count, u32 start, u32 boundary, u32 end (the
// nominal cut, where B begins, the nominal end), u32 mark count, the marks
// (u32 each: sample position, top bit set when voiced), the samples (i16).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ondila {

struct DiphoneUnit {
  std::vector<int16_t> samples;
  uint32_t start = 0, boundary = 0, end = 0;
  std::vector<uint32_t> marks;  // kVoicedMark | position
};

constexpr uint32_t kVoicedMark = 0x80000000u;
constexpr uint32_t kVoiceRate = 16000;

using DiphoneVoice = std::map<std::string, DiphoneUnit>;

std::string encodeVoice(const DiphoneVoice& voice);
// False on anything short, inconsistent or not in this format.
bool decodeVoice(const std::string& bytes, DiphoneVoice& voice);
bool isVoiceFile(const std::string& path);

}  // namespace ondila
