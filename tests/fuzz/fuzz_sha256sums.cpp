// Any bytes as a downloaded SHA2-256SUMS list: reading it never crashes, and
// a checksum it gives is always 64 lower-case hexadecimal digits.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/fmytdlp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view list(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"yt-dlp", "yt-dlp.exe", ""}) {
    std::string sum = fmytdlp::listedSum(list, name);
    if (sum.empty()) continue;
    if (sum.size() != 64) __builtin_trap();
    for (char c : sum)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) __builtin_trap();
  }
  return 0;
}
