#include "ondila/vozdifones.h"

#include <bit>
#include <cstring>
#include <fstream>

#include "platform/wave_header.h"

namespace ondila {

namespace {

struct Reader {
  const std::string& b;
  size_t pos = 0;
  bool ok = true;
  uint32_t u32() {
    if (b.size() - pos < 4) {
      ok = false;
      return 0;
    }
    const uint32_t v = platform::le32(b, pos);
    pos += 4;
    return v;
  }
  bool take(size_t n, const char*& at) {
    if (b.size() - pos < n) return ok = false;
    at = b.data() + pos;
    pos += n;
    return true;
  }
};

}  // namespace

std::string encodeVoice(const DiphoneVoice& voice) {
  std::string b = "ODV1";
  platform::appendLe32(b, kVoiceRate);
  platform::appendLe32(b, static_cast<uint32_t>(voice.size()));
  for (const auto& [name, u] : voice) {
    b.push_back(static_cast<char>(name.size()));
    b += name;
    platform::appendLe32(b, static_cast<uint32_t>(u.samples.size()));
    platform::appendLe32(b, u.start);
    platform::appendLe32(b, u.boundary);
    platform::appendLe32(b, u.end);
    platform::appendLe32(b, static_cast<uint32_t>(u.marks.size()));
    for (uint32_t m : u.marks) platform::appendLe32(b, m);
    for (int16_t s : u.samples) platform::appendLe16(b, static_cast<uint16_t>(s));
  }
  return b;
}

bool decodeVoice(const std::string& bytes, DiphoneVoice& voice) {
  voice.clear();
  if (bytes.compare(0, 4, "ODV1") != 0) return false;
  Reader r{bytes, 4};
  if (r.u32() != kVoiceRate) return false;
  const uint32_t count = r.u32();
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    const char* p = nullptr;
    if (!r.take(1, p)) break;
    const size_t nameLength = static_cast<unsigned char>(*p);
    if (!r.take(nameLength, p)) break;
    std::string name(p, nameLength);
    DiphoneUnit u;
    const uint32_t n = r.u32();
    u.start = r.u32();
    u.boundary = r.u32();
    u.end = r.u32();
    const uint32_t marks = r.u32();
    if (!r.ok || u.start > u.boundary || u.boundary > u.end || u.end > n) return false;
    if (marks > (bytes.size() - r.pos) / 4) return false;
    for (uint32_t k = 0; k < marks; ++k) {
      u.marks.push_back(r.u32());
      if ((u.marks.back() & ~kVoicedMark) >= n) return false;
    }
    if (!r.take(size_t(n) * 2, p)) break;
    u.samples.resize(n);
    if constexpr (std::endian::native == std::endian::little) {
      if (n > 0) std::memcpy(u.samples.data(), p, size_t(n) * 2);
    } else {
      for (uint32_t k = 0; k < n; ++k) {
        u.samples[k] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(p[2 * k]) |
                                                                  (static_cast<unsigned char>(p[2 * k + 1]) << 8)));
      }
    }
    voice.emplace(std::move(name), std::move(u));
  }
  return r.ok;
}

bool isVoiceFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::memcmp(magic, "ODV1", 4) == 0;
}

}  // namespace ondila
