// yt-dlp's JSON lines and requests of any content reach the search service:
// reading them never crashes, a result line always has six fields free of
// line ends and control characters, and details always start with their
// seven labelled lines.
#include <cstdint>
#include <string>
#include <string_view>

#include "rvbusca/rvbusca.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string line;
  if (rvbusca::resultLine(text, 1700000000, line)) {
    int fields = 1;
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char c = line[i];
      if (c == '\\') ++fields;
      if (c < 0x20 || c == 0x7F) __builtin_trap();
      if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) < 0xA0) __builtin_trap();
    }
    if (fields != 6 || line.find("<n>") != std::string::npos || !rvbusca::validUtf8(line)) __builtin_trap();
  }
  std::string details;
  if (rvbusca::detailsText(text, details)) {
    constexpr std::string_view kFirst = "Título: ";
    if (details.compare(0, kFirst.size(), kFirst) != 0 || details.find("\nDescrição:\n") == std::string::npos)
      __builtin_trap();
  }
  rvbusca::Request request;
  rvbusca::parseRequest(text, 8765, request);
  std::string safe = rvbusca::logSafe(text);
  for (unsigned char c : safe)
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  return 0;
}
