// Any text as the proxy setting, as a no_proxy list and as a proxy's answer
// to CONNECT: reading them never crashes, a usable proxy has a host and a
// port a connection can use, and a tunnel opens only on a 2xx status line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/fmproxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  fmproxy::TProxy proxy = fmproxy::parseProxy(text);
  if (proxy.usable && !proxy.direct() && (proxy.port < 0 || proxy.port > 65535)) __builtin_trap();
  if (!proxy.authorization.empty() && proxy.authorization.rfind("Basic ", 0) != 0) __builtin_trap();
  for (const char* host : {"exemplo.test", "10.1.2.3", "::1", "[2001:db8::1]", ""})
    fmproxy::noProxyMatches(text, host);
  fmproxy::isLoopback(text);

  std::vector<std::string> head;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    head.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (fmproxy::tunnelOpened(head)) {
    const std::string& status = head.front();
    if (status.rfind("HTTP/", 0) != 0 || status[status.find(' ') + 1] != '2') __builtin_trap();
  }
  return 0;
}
