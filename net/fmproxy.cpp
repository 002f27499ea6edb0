/*
 * Chooses and uses an HTTP proxy for outgoing requests. proxyFor takes the FALMIRA PROXY setting,
 * or the usual proxy environment variables when that setting is empty, and skips loopback hosts
 * and those listed in no_proxy. parseProxy turns the value into a TProxy with host, port and Basic
 * credentials. httpConnect then connects directly, to the proxy for plain HTTP, or through a
 * CONNECT tunnel followed by the TLS handshake for HTTPS. requestTarget and proxyHeaders finish
 * the request written on that connection: the absolute URL and Proxy-Authorization go only into
 * plain HTTP sent through a proxy.
 */
#include "net/fmproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "console/FmCrt_console.h"
#include "net/fmdownload.h"
#include "net/fmssl.h"

namespace fmproxy {

namespace {


std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The first of these variables that is set and not empty.
std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    // Values are trimmed first, so a variable holding only blanks counts as unset.
    std::string v = FmCrt::trimBlanks(environment(n));
    if (!v.empty()) return v;
  }
  return {};
}

std::string withoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string withoutTrailingDot(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// An IPv4 or IPv6 address in binary; family 0 when the text is not one.
struct Ip {
  int family = 0;
  unsigned char bytes[16] = {};
};

Ip parseIp(const std::string& text) {
  Ip ip;
  if (::inet_pton(AF_INET, text.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET;
  } else if (::inet_pton(AF_INET6, text.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET6;
  }
  return ip;
}

bool sameBits(const Ip& a, const Ip& b, int bits) {
  // Whole bytes are compared first, then only the top bits of the last partial byte: for bits = 12
  // the masks are 0xFF and then 0xF0. bits = 0 compares nothing and matches every address of the
  // family.
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

// One entry of no_proxy against an IP address host: an address or a range.
bool ipEntryMatches(const std::string& entry, const Ip& host) {
  size_t slash = entry.find('/');
  Ip net = parseIp(withoutBrackets(entry.substr(0, slash)));
  if (net.family != host.family) return false;
  int maxBits = host.family == AF_INET ? 32 : 128;
  int bits = maxBits;
  if (slash != std::string::npos && !FmCrt::parseWholeNumber(entry.substr(slash + 1), bits)) return false;
  if (bits < 0 || bits > maxBits) return false;
  return sameBits(net, host, bits);
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a % followed by two hex digits is decoded; any other % is kept as it is.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string basic(const std::string& credentials) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a terminating zero,
  // hence the extra byte; resizing to the returned count drops the zero. Example: 5 bytes need 8
  // characters and a 9-byte buffer.
  std::string out(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(credentials.data()),
                          static_cast<int>(credentials.size()));
  out.resize(static_cast<size_t>(n));
  return "Basic " + out;
}

bool isHttps(const std::string& scheme) { return lower(scheme) == "https"; }

}  // namespace

bool isLoopback(const std::string& hostText) {
  std::string host = lower(withoutTrailingDot(withoutBrackets(hostText)));
  // The size test requires a name before ".localhost" (ten characters), so ".localhost" alone is
  // not loopback.
  if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"))) return true;
  Ip ip = parseIp(host);
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  if (ip.family == AF_INET6) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // IPv6 loopback is ::1, or an IPv4-mapped address whose IPv4 part starts with 127.
    return std::memcmp(ip.bytes, one, 16) == 0 ||
           (std::memcmp(ip.bytes, mapped, 12) == 0 && ip.bytes[12] == 127);
  }
  return false;
}

bool noProxyMatches(const std::string& list, const std::string& hostText) {
  std::string host = lower(withoutTrailingDot(withoutBrackets(hostText)));
  if (host.empty()) return false;
  Ip ip = parseIp(host);
  size_t i = 0;
  while (i < list.size()) {
    // Entries are split at commas, spaces and tabs; the empty ones left by doubled separators are
    // skipped.
    size_t end = list.find_first_of(", \t", i);
    if (end == std::string::npos) end = list.size();
    std::string entry = lower(list.substr(i, end - i));
    i = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // An address host is compared only with address entries, so names never match it.
    if (ip.family != 0) {
      if (ipEntryMatches(entry, ip)) return true;
      continue;
    }
    entry = withoutTrailingDot(entry);
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    // A name entry matches the host itself or any subdomain on a label boundary: "example.com"
    // matches "a.example.com" but not "badexample.com". A leading dot on the entry is ignored.
    if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return true;
  }
  return false;
}

TProxy parseProxy(const std::string& value) {
  TProxy p;
  std::string text = FmCrt::trimBlanks(value);
  if (text.empty()) return p;
  size_t sep = text.find("://");
  if (sep != std::string::npos) {
    std::string scheme = lower(text.substr(0, sep));
    text = text.substr(sep + 3);
    // Any scheme but http makes the proxy unusable, though parsing goes on.
    if (scheme != "http") p.usable = false;
  }
  // Everything from the first slash on is ignored.
  text = text.substr(0, text.find('/'));
  // Credentials end at the last @, so an @ in the password survives. User and password split at
  // the first colon and are percent-decoded before encoding.
  size_t at = text.rfind('@');
  if (at != std::string::npos) {
    std::string userInfo = text.substr(0, at);
    text = text.substr(at + 1);
    size_t colon = userInfo.find(':');
    std::string user = percentDecode(userInfo.substr(0, colon));
    std::string password = colon == std::string::npos ? "" : percentDecode(userInfo.substr(colon + 1));
    p.authorization = basic(user + ":" + password);
  }
  std::string scheme, host, path;
  int port = 0;
  if (!fmdownload::parseUrl("http://" + text, scheme, host, path, port) || host.empty()) {
    // Kept as a proxy that cannot be used, so the request fails instead of
    // going out directly.
    p.usable = false;
    p.host = text.empty() ? "?" : text;
    return p;
  }
  p.host = host;
  // Without a port, curl's default for proxies, not the scheme's.
  size_t close = text[0] == '[' ? text.find(']') : 0;
  p.port = text.find(':', close) != std::string::npos ? port : 1080;
  return p;
}

TProxy proxyFor(const std::string& scheme, const std::string& host) {
  // Loopback hosts get the default TProxy before any setting is read.
  if (isLoopback(host)) return {};
  std::string setting = FmCrt::trimBlanks(FmCrt::readSetting("FALMIRA", "PROXY"));
  std::string upperSetting = setting;
  for (char& c : upperSetting)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // NENHUM, in any case, turns proxies off, including those from the environment; any other
  // non-empty setting is used instead of the environment.
  if (upperSetting == "NENHUM") return {};
  std::string proxy = setting;
  if (proxy.empty()) {
    // For plain HTTP only the lowercase http_proxy is read, then all_proxy and ALL_PROXY.
    proxy = isHttps(scheme) ? firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                            : firstSet({"http_proxy", "all_proxy", "ALL_PROXY"});
  }
  if (proxy.empty()) return {};
  // no_proxy applies to a proxy from the setting as well.
  if (noProxyMatches(firstSet({"no_proxy", "NO_PROXY"}), host)) return {};
  return parseProxy(proxy);
}

TProxy proxyForUrl(const std::string& url) {
  std::string scheme, host, path;
  int port = 0;
  // An unparsable URL gets the default TProxy.
  if (!fmdownload::parseUrl(url, scheme, host, path, port)) return {};
  return proxyFor(scheme, host);
}

int httpConnect(const std::string& scheme, const std::string& host, int port, const TProxy& proxy,
                const fminet::ConnectOptions& options) {
  bool tls = isHttps(scheme);
  if (proxy.direct()) return tls ? fminet::tlsConnect(host, port, options) : fminet::tcpConnect(host, port, options);
  // An unusable proxy fails the connection instead of going out directly.
  if (!proxy.usable) return -1;
  int s = fminet::tcpConnect(proxy.host, proxy.port, options);
  // For plain HTTP the socket to the proxy is the connection itself; the request sent on it
  // carries the URL from requestTarget and the header from proxyHeaders.
  if (s < 0 || !tls) return s;

  // CONNECT names the host and always its port.
  std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                          std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.authorization.empty()) request += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  request += "\r\n";
  bool ok = fminet::netSend(s, request);
  bool cancelled = false;
  // cancel records whether a cancel key was taken, so a failure below returns connectCancelled
  // instead of -1; readHead and sslConnect ask it while they wait.
  auto cancel = [&] { return cancelled = fminet::takeCancelKey(options.escCancels); };
  fminet::TNetReader* reader = fminet::netReaderOpen(s);
  std::vector<std::string> head;
  // The proxy's answer is bounded as any head is: a proxy that keeps sending
  // lines, or a byte now and then, is given up on.
  ok = ok && fminet::readHead(reader, head, fmdownload::limits().head, cancel) == fminet::HeadRead::Complete;
  // Nothing may follow the head before the handshake, as the client speaks
  // first in TLS.
  ok = ok && tunnelOpened(head) && fminet::netReaderBuffered(reader) == 0;
  // The reader is freed before the handshake, so any bytes it had buffered would be lost; the
  // check above rejects that case.
  fminet::netReaderFree(reader);
  if (!ok) {
    fminet::netClose(s);
    return cancelled ? fminet::connectCancelled : -1;
  }
  if (!fmssl::sslConnect(s, host, cancel)) {
    fminet::netClose(s);
    // The TLS state left by the failed handshake is closed along with the socket.
    fmssl::sslClose();
    return cancelled ? fminet::connectCancelled : -1;
  }
  return s;
}

bool tunnelOpened(const std::vector<std::string>& head) {
  if (head.empty()) return false;
  const std::string& status = head.front();
  size_t blank = status.find(' ');
  // The status line must start with HTTP/ and its code with 2: "HTTP/1.1 200 Connection
  // established" opens the tunnel, and "HTTP/1.1 407 ..." does not.
  return status.rfind("HTTP/", 0) == 0 && blank != std::string::npos && status.compare(blank + 1, 1, "2") == 0;
}

std::string requestTarget(const std::string& scheme, const std::string& host, int port,
                          const std::string& path, const TProxy& proxy) {
  // Through a CONNECT tunnel, as on a direct connection, the server gets only the path; a plain
  // HTTP proxy needs the absolute URL.
  if (proxy.direct() || isHttps(scheme)) return path;
  return "http://" + fmdownload::hostAndPort("HTTP", host, port) + path;
}

std::string proxyHeaders(const std::string& scheme, const TProxy& proxy) {
  // For HTTPS the credentials already went in the CONNECT request, so only plain HTTP through a
  // proxy carries them here.
  if (proxy.direct() || isHttps(scheme) || proxy.authorization.empty()) return {};
  return "Proxy-Authorization: " + proxy.authorization + "\r\n";
}

}  // namespace fmproxy
