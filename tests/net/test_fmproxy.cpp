// Which proxy an address goes through, and downloads carried by a small
// forwarding proxy on 127.0.0.1: plain requests and CONNECT tunnels whose
// TLS is checked against the host asked for.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/FmCrt_console.h"
#include "net/fmdownload.h"
#include "net/fmproxy.h"
#include "tests/net/net_test_support.h"
#include "tests/support/test_env.h"

using namespace fmproxy;
using nettest::Cert;
using nettest::Connection;
using nettest::httpAnswer;
using nettest::Pki;
using nettest::Server;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const char* const proxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Starts with none of the proxy variables set and puts them back afterwards.
struct ProxyTest : ::testing::Test {
  testenv::ScratchSettings settings;
  std::map<std::string, std::optional<std::string>> saved;

  void SetUp() override {
    for (const char* name : proxyVariables) {
      const char* v = std::getenv(name);
      saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
    FmCrt::writeSetting("FALMIRA", "TIMEOUT_REDE", "1000");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  using Variables = std::vector<std::pair<const char*, const char*>>;
  void env(const Variables& values) {
    for (const char* name : proxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  // "host:port" of the proxy for the address, or "direct".
  static std::string via(const std::string& url) {
    TProxy p = proxyForUrl(url);
    return p.direct() ? "direct" : p.host + ":" + std::to_string(p.port);
  }
};

}  // namespace

TEST_F(ProxyTest, EnvironmentIsReadAsCurlReadsIt) {
  struct Case {
    Variables env;
    const char* url;
    const char* expected;
  } cases[] = {
      {{}, "http://video.example/", "direct"},
      {{{"http_proxy", "proxy.example:3128"}}, "http://video.example/", "proxy.example:3128"},
      {{{"http_proxy", "proxy.example:3128"}}, "https://video.example/", "direct"},
      // Upper-case HTTP_PROXY is never read; the other names in either case.
      {{{"HTTP_PROXY", "proxy.example:3128"}}, "http://video.example/", "direct"},
      {{{"HTTPS_PROXY", "up.example:1"}}, "https://video.example/", "up.example:1"},
      {{{"https_proxy", "low.example:2"}, {"HTTPS_PROXY", "up.example:1"}}, "https://v.example/",
       "low.example:2"},
      {{{"ALL_PROXY", "all.example:9"}}, "https://v.example/", "all.example:9"},
      {{{"all_proxy", "all.example:9"}, {"http_proxy", "h.example:8"}}, "http://v.example/",
       "h.example:8"},
      {{{"http_proxy", "  "}}, "http://v.example/", "direct"},
      // Without a port, 1080; with a scheme and a path, the host and port.
      {{{"http_proxy", "proxy.example"}}, "http://v.example/", "proxy.example:1080"},
      {{{"http_proxy", "http://proxy.example:8080/"}}, "http://v.example/", "proxy.example:8080"},
      {{{"http_proxy", "[2001:db8::1]:3128"}}, "http://v.example/", "2001:db8::1:3128"},
      {{{"http_proxy", "[2001:db8::1]"}}, "http://v.example/", "2001:db8::1:1080"},
      // Loopback never goes through a proxy.
      {{{"http_proxy", "p.example:1"}}, "http://127.0.0.1:8765/rvbusca", "direct"},
      {{{"http_proxy", "p.example:1"}}, "http://127.9.9.9/", "direct"},
      {{{"http_proxy", "p.example:1"}}, "http://LocalHost./", "direct"},
      {{{"http_proxy", "p.example:1"}}, "http://a.localhost/", "direct"},
      {{{"http_proxy", "p.example:1"}}, "http://[::1]:80/", "direct"},
      {{{"http_proxy", "p.example:1"}}, "http://[::ffff:127.0.0.1]/", "direct"},
      {{{"http_proxy", "p.example:1"}}, "http://localhost.example/", "p.example:1"},
  };
  for (const auto& c : cases) {
    env(c.env);
    EXPECT_EQ(via(c.url), c.expected) << c.url << " " << (c.env.size() ? c.env.begin()->second : "");
  }
}

TEST_F(ProxyTest, NoProxyEntries) {
  struct Case {
    const char* list;
    const char* host;
    bool direct;
  } cases[] = {
      {"example.com", "example.com", true},       {"example.com", "www.example.com", true},
      {"example.com", "badexample.com", false},   {".example.com", "example.com", true},
      {".example.com", "a.b.example.com", true},  {"EXAMPLE.com.", "Www.Example.COM", true},
      {"a.test, example.com", "example.com", true}, {"a.test example.com", "example.com", true},
      {"*", "anything.test", true},               {"*.example.com", "www.example.com", false},
      {"10.0.0.0/8", "10.1.2.3", true},           {"10.0.0.0/8", "11.1.2.3", false},
      {"192.168.1.7", "192.168.1.7", true},       {"192.168.1.7", "192.168.1.70", false},
      {"2001:db8::/32", "2001:db8:1::5", true},   {"2001:db8::/32", "2001:db9::5", false},
      {"[2001:db8::5]", "2001:db8::5", true},     {"10.0.0.0/8", "ten.example", false},
      {"example.com", "10.1.2.3", false},         {"", "example.com", false},
      {"10.0.0.0/99", "10.1.2.3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noProxyMatches(c.list, c.host), c.direct) << c.list << " / " << c.host;
    env({{"https_proxy", "p.example:1"}, {"no_proxy", c.list}});
    bool v6 = std::string(c.host).find(':') != std::string::npos;
    std::string url = std::string("https://") + (v6 ? "[" : "") + c.host + (v6 ? "]" : "") + "/";
    EXPECT_EQ(via(url) == "direct", c.direct) << c.list << " / " << c.host;
  }
  env({{"http_proxy", "p.example:1"}, {"NO_PROXY", "v.example"}});
  EXPECT_EQ(via("http://v.example/"), "direct");
}

TEST_F(ProxyTest, SettingOverridesTheEnvironment) {
  env({{"http_proxy", "env.example:1"}, {"https_proxy", "env.example:2"}, {"no_proxy", "near.example"}});
  FmCrt::writeSetting("FALMIRA", "PROXY", "http://setting.example:8080");
  EXPECT_EQ(via("http://v.example/"), "setting.example:8080");
  EXPECT_EQ(via("https://v.example/"), "setting.example:8080");
  EXPECT_EQ(via("https://near.example/"), "direct");
  EXPECT_EQ(via("http://127.0.0.1/"), "direct");
  FmCrt::writeSetting("FALMIRA", "PROXY", "nenhum");
  EXPECT_EQ(via("http://v.example/"), "direct");
  EXPECT_EQ(via("https://v.example/"), "direct");
  FmCrt::writeSetting("FALMIRA", "PROXY", "");
  EXPECT_EQ(via("https://v.example/"), "env.example:2");
}

TEST_F(ProxyTest, ProxyAddresses) {
  TProxy p = parseProxy("http://user:p%40ss@proxy.example:8080");
  EXPECT_EQ(p.host, "proxy.example");
  EXPECT_EQ(p.port, 8080);
  EXPECT_EQ(p.authorization, "Basic dXNlcjpwQHNz");  // user:p@ss
  EXPECT_TRUE(p.usable);
  EXPECT_EQ(parseProxy("ana@proxy.example").authorization, "Basic YW5hOg==");  // ana:
  EXPECT_EQ(parseProxy("proxy.example").authorization, "");
  for (const char* unusable : {"socks5://proxy.example:1080", "https://proxy.example", "http://:80",
                               "proxy.example:notaport"}) {
    TProxy u = parseProxy(unusable);
    EXPECT_FALSE(u.usable) << unusable;
    EXPECT_FALSE(u.direct()) << unusable;
  }
}

namespace {

// Two servers the proxy reaches under the name video.test: plain on port 80,
// TLS on port 443.
struct ProxiedDownload : ProxyTest {
  std::string file;
  std::string body = nettest::patternBody(150000);
  Cert cert;
  std::optional<Server> plain, tls, proxy;

  void start(const std::string& certNames) {
    Pki::get().trust();
    cert = Pki::get().issue(certNames, -1, 10);
    file = settings.root() + "/video.mp4";
    std::string answer = httpAnswer("HTTP/1.1 200 OK",
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
    plain.emplace(nettest::answerWith(answer));
    tls.emplace(nettest::answerWith(answer), &cert);
    proxy.emplace(nettest::forwardingProxy([this](const std::string& hostPort) {
      if (hostPort == "video.test:80") return plain->port();
      if (hostPort == "video.test:443") return tls->port();
      return 0;
    }));
  }
  std::string proxyAddress() const { return "http://127.0.0.1:" + std::to_string(proxy->port()); }
};

}  // namespace

TEST_F(ProxiedDownload, PlainAndTunnelledDownloads) {
  start("DNS:video.test");
  env({{"http_proxy", proxyAddress().c_str()}, {"https_proxy", proxyAddress().c_str()}});
  EXPECT_EQ(fmdownload::downloadFile("http://video.test/v?x=1", file, 0), fmdownload::statusDownloaded);
  EXPECT_EQ(testenv::readFile(file), body);
  std::filesystem::remove(file);
  EXPECT_EQ(fmdownload::downloadFile("https://video.test/s", file, 0), fmdownload::statusDownloaded);
  EXPECT_EQ(testenv::readFile(file), body);

  auto heads = proxy->requests();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_THAT(heads[0], StartsWith("GET http://video.test/v?x=1 HTTP/1.0\r\n"));
  EXPECT_THAT(heads[0], HasSubstr("\r\nHost: video.test\r\n"));
  EXPECT_THAT(heads[0], Not(HasSubstr("Proxy-Authorization")));
  EXPECT_EQ(heads[1], "CONNECT video.test:443 HTTP/1.1\r\nHost: video.test:443\r\n\r\n");
  ASSERT_EQ(plain->requests().size(), 1u);
  EXPECT_THAT(plain->requests()[0], StartsWith("GET /v?x=1 HTTP/1.0\r\n"));
  ASSERT_EQ(tls->requests().size(), 1u);
  EXPECT_THAT(tls->requests()[0], StartsWith("GET /s HTTP/1.0\r\n"));
  EXPECT_THAT(tls->requests()[0], HasSubstr("\r\nHost: video.test\r\n"));
}

TEST_F(ProxiedDownload, SettingProxyWithCredentials) {
  start("DNS:video.test");
  std::string address = proxyAddress();
  FmCrt::writeSetting("FALMIRA", "PROXY", address.insert(7, "ana:segredo@"));
  EXPECT_EQ(fmdownload::downloadFile("http://video.test/v", file, 0), fmdownload::statusDownloaded);
  EXPECT_EQ(fmdownload::downloadFile("https://video.test/v", file, 0), fmdownload::statusDownloaded);
  auto heads = proxy->requests();
  ASSERT_EQ(heads.size(), 2u);
  for (const auto& head : heads)
    EXPECT_THAT(head, HasSubstr("\r\nProxy-Authorization: Basic YW5hOnNlZ3JlZG8=\r\n"));
  // Inside the tunnel the credentials are not repeated to the server.
  ASSERT_EQ(tls->requests().size(), 1u);
  EXPECT_THAT(tls->requests()[0], Not(HasSubstr("Proxy-Authorization")));
}

TEST_F(ProxiedDownload, TunnelFailuresAreNoConnection) {
  // A certificate for another name, a proxy that refuses the tunnel, and a
  // kind of proxy this client does not speak: nothing is saved.
  start("DNS:other.test");
  env({{"https_proxy", proxyAddress().c_str()}});
  for (const char* url : {"https://video.test/s", "https://unknown.test/s"}) {
    EXPECT_EQ(fmdownload::downloadFile(url, file, 0), fmdownload::statusNoConnection) << url;
    EXPECT_FALSE(std::filesystem::exists(file)) << url;
  }
  EXPECT_EQ(tls->requests().size(), 0u);
  env({{"https_proxy", ("socks5://127.0.0.1:" + std::to_string(proxy->port())).c_str()}});
  EXPECT_EQ(fmdownload::downloadFile("https://video.test/s", file, 0), fmdownload::statusNoConnection);
  EXPECT_EQ(proxy->connections(), 2);
}

TEST_F(ProxiedDownload, LoopbackAddressesGoDirect) {
  start("DNS:video.test");
  env({{"http_proxy", proxyAddress().c_str()}});
  EXPECT_EQ(fmdownload::downloadFile(plain->url("/direto"), file, 0), fmdownload::statusDownloaded);
  EXPECT_EQ(proxy->connections(), 0);
  ASSERT_EQ(plain->requests().size(), 1u);
  EXPECT_THAT(plain->requests()[0], StartsWith("GET /direto HTTP/1.0\r\n"));
}
