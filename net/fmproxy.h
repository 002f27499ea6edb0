// The proxy an HTTP or HTTPS request goes through, and the connection to it.
//
// The setting FALMIRA/PROXY decides: empty, the environment as curl reads it
// (http_proxy for http addresses, https_proxy or HTTPS_PROXY for https ones,
// then all_proxy or ALL_PROXY; HTTP_PROXY in upper case is never read, as a
// web server's CGI environment could set it); "NENHUM", no proxy at all; any
// other value, the proxy of every address. no_proxy (or NO_PROXY) lists the
// hosts reached directly in both cases: names (a name covers its
// subdomains, a leading dot is optional), IP addresses, CIDR ranges, or "*".
// Loopback names and addresses are never sent to a proxy.
//
// A proxy is written [http://][user[:password]@]host[:port], port 1080 when
// none is given; user and password (percent-encoded) go out as Basic
// authorization. Only HTTP proxies are spoken to: a proxy of another kind
// (socks5://, https://) makes the connection fail rather than go around it.
#pragma once

#include <string>
#include <vector>

#include "net/fminet.h"

namespace fmproxy {

struct TProxy {
  std::string host;           // empty: no proxy, connect directly
  int port = 0;
  std::string authorization;  // "Basic ..." value, or empty
  bool usable = true;         // false for a kind of proxy this client cannot speak

  bool direct() const { return host.empty(); }
};

// The proxy for a request to `host` over `scheme` ("HTTP" or "HTTPS", any case).
TProxy proxyFor(const std::string& scheme, const std::string& host);
// The same for a whole address ("https://host:port/path"); direct when the
// address cannot be parsed.
TProxy proxyForUrl(const std::string& url);

// Parts of the rule, for the callers that need them.
bool isLoopback(const std::string& host);
bool noProxyMatches(const std::string& list, const std::string& host);
// A proxy address as the environment or the setting writes it.
TProxy parseProxy(const std::string& text);

// Opens the connection for a request to host:port: directly, or to the proxy;
// for HTTPS through a CONNECT tunnel, with the TLS handshake made with (and
// the certificate checked against) the host itself. The socket, -1 on a
// failure, fminet::connectCancelled when the user cancelled.
int httpConnect(const std::string& scheme, const std::string& host, int port, const TProxy& proxy,
                const fminet::ConnectOptions& options = {});
// The proxy's answer to CONNECT (its head's lines) opens the tunnel: a 2xx status.
bool tunnelOpened(const std::vector<std::string>& head);
// What follows the method in the request line: the path, or the whole
// address when a plain request goes to a proxy.
std::string requestTarget(const std::string& scheme, const std::string& host, int port,
                          const std::string& path, const TProxy& proxy);
// The header lines a plain request through the proxy adds (each ending with
// CR LF); empty when there are none.
std::string proxyHeaders(const std::string& scheme, const TProxy& proxy);

}  // namespace fmproxy
