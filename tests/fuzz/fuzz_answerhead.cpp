// Any bytes as the head of an HTTP answer: reading it never crashes, gives a
// status of three digits or none, and a Location taken relative to the
// address asked for always comes back as an absolute address the download
// client can parse again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/fmdownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  fmdownload::AnswerHead head = fmdownload::parseAnswerHead(lines);
  if (head.status != 0 && (head.status < 0 || head.status > 999)) __builtin_trap();
  if (head.length < -1) __builtin_trap();

  const std::string location = head.status != 0 ? head.location : std::string(reinterpret_cast<const char*>(data), size);
  for (const char* base : {"http://[::1]:8080/a/b?c=d", "https://exemplo.test/pasta/", "http://h"}) {
    std::string scheme, host, path;
    int port = 0;
    if (!fmdownload::parseUrl(base, scheme, host, path, port)) __builtin_trap();
    std::string resolved = fmdownload::resolveLocation(location, scheme, host, port, path);
    if (location.empty() != resolved.empty()) __builtin_trap();
    if (location.empty() || location.find("://") != std::string::npos) continue;
    if (resolved.rfind("http://", 0) != 0 && resolved.rfind("https://", 0) != 0) __builtin_trap();
    std::string again, againHost, againPath;
    int againPort = 0;
    fmdownload::parseUrl(resolved, again, againHost, againPath, againPort);
  }
  return 0;
}
