// Sockets and the line reader against loopback servers started by the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fminet.h"
#include "platform/memory_backend.h"
#include "tests/net/net_test_support.h"
#include "tests/support/test_env.h"

using namespace fminet;
using nettest::Connection;
using nettest::Server;

namespace {

uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

struct NetTest : ::testing::Test {
  testenv::ScratchSettings settings;
  void SetUp() override {
    ASSERT_TRUE(netStartup());
    // A short readiness wait keeps the idle passes of these tests brief.
    FmCrt::writeSetting("FALMIRA", "TIMEOUT_REDE", "1000");
  }
};

// Reads every line until the reader reports false.
std::vector<std::string> readLines(TNetReader* r, int waitLimit = 5) {
  std::vector<std::string> lines;
  std::string line;
  while (netReaderReadLine(r, line, waitLimit)) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(IsIPv4Literal, DottedAddressRule) {
  struct Case {
    const char* text;
    bool literal;
  } cases[] = {
      {"192.168.0.1", true},       {"0.0.0.0", true},          {"255.255.255.255", true},
      {"127.0.0.1", true},         {"192.168.0", false},       {"1..2.3.4", false},
      {"256.1.1.1", false},        {"1.2.3.4.", false},        {".1.2.3.4", false},
      {"1.2.3.1000", false},       {"1.2.3.0255", false},      {"1.2.3.a", false},
      {"1234.1.1.1", false},       {"", false},                {"localhost", false},
      {"1.2.3.4 ", false},         {"100.100.100.1001", false},  // 16 characters
      {"1.2.3.4.5", true},  // the rule counts at least three dots
  };
  for (const auto& c : cases) EXPECT_EQ(isIPv4Literal(c.text), c.literal) << c.text;
}

TEST(ResolveHost, LiteralsNamesAndRefusals) {
  EXPECT_EQ(resolveHost("127.0.0.1"), loopback());
  EXPECT_EQ(resolveHost("10.1.2.3"), htonl(0x0A010203));
  EXPECT_EQ(resolveHost("localhost"), loopback());
  EXPECT_EQ(resolveHost(""), 0u);
  EXPECT_EQ(resolveHost(std::string(129, 'a')), 0u);
  // More than four groups passes the literal rule but names no address and
  // must not go out to a name lookup.
  EXPECT_EQ(resolveHost("1.2.3.4.5"), 0u);
}

TEST_F(NetTest, ConnectSendAndReadLines) {
  Server server([](Connection& c) {
    c.send("abc\r\ndef");
  });
  int s = tcpConnect("127.0.0.1", server.port());
  ASSERT_GE(s, 0);
  EXPECT_EQ(remoteAddress(), loopback());
  EXPECT_EQ(localAddress(), loopback());
  TNetReader* r = netReaderOpen(s);
  EXPECT_EQ(r->position, 4096);
  EXPECT_EQ(r->fill, 0);
  EXPECT_EQ(readLines(r), (std::vector<std::string>{"abc", "def"}));
  std::string line = "x";
  EXPECT_FALSE(netReaderReadLine(r, line, 1));
  EXPECT_EQ(line, "");
  netReaderFree(r);
  netClose(s);
}

TEST_F(NetTest, LineEndsAndLinesAcrossManyPackets) {
  Server server([](Connection& c) {
    // LF, CR LF, an empty line, a CR that is not at the end, then small
    // packets that split one line over several receives.
    c.send("one\ntwo\r\n\r\nthree\rstill\r\n");
    for (const char* part : {"sp", "lit ", "li", "ne\r", "\nlast"}) {
      c.send(part);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  int s = tcpConnect("127.0.0.1", server.port());
  ASSERT_GE(s, 0);
  TNetReader* r = netReaderOpen(s);
  EXPECT_EQ(readLines(r), (std::vector<std::string>{"one", "two", "", "three\rstill",
                                                    "split line", "last"}));
  netReaderFree(r);
  netClose(s);
}

TEST_F(NetTest, OverlongLineIsCutAndItsRestDropped) {
  const size_t cap = maxLineLength;
  Server server([cap](Connection& c) {
    c.send(std::string(cap + 300000, 'x') + "tail\r\nnext\r\n" + std::string(cap, 'y') + "\n");
  });
  int s = tcpConnect("127.0.0.1", server.port());
  ASSERT_GE(s, 0);
  TNetReader* r = netReaderOpen(s);
  auto lines = readLines(r);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(cap, 'x'));
  EXPECT_EQ(lines[1], "next");
  EXPECT_EQ(lines[2], std::string(cap, 'y'));  // exactly at the limit: kept whole
  netReaderFree(r);
  netClose(s);
}

TEST_F(NetTest, GetByteCrossesBufferRefills) {
  std::string body = nettest::patternBody(10000);
  Server server([&body](Connection& c) { c.send(body); });
  int s = tcpConnect("127.0.0.1", server.port());
  ASSERT_GE(s, 0);
  TNetReader* r = netReaderOpen(s);
  std::string got;
  uint8_t b;
  while (netReaderGetByte(r, b)) got += static_cast<char>(b);
  EXPECT_EQ(got, body);
  EXPECT_FALSE(netReaderHasData(r) && netReaderGetByte(r, b));
  netReaderFree(r);
  netClose(s);
}

TEST_F(NetTest, SilentServerHitsTheWaitLimitKeepingPartialText) {
  Server server([](Connection& c) {
    c.send("partial");
    c.waitForStop();
  });
  int s = tcpConnect("127.0.0.1", server.port());
  ASSERT_GE(s, 0);
  TNetReader* r = netReaderOpen(s);
  std::string line;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(netReaderReadLine(r, line, 1));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(line, "partial");
  // 11 idle passes of 100 ms each plus the readiness wait.
  EXPECT_GE(waited, std::chrono::milliseconds(1100));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_FALSE(netReaderHasData(r));
  netReaderFree(r);
  netClose(s);
  server.stop();
}

TEST_F(NetTest, TimeoutSettingIsReadAtEachConnection) {
  Server server([](Connection&) {});
  struct Case {
    const char* value;
    int32_t timeout;
  } cases[] = {
      {"", 20000}, {"5000", 5000}, {" 300 ", 300}, {"abc", 20000}, {"12x", 20000},
      {"99999999999", 20000}, {"0", 0},
  };
  for (const auto& c : cases) {
    FmCrt::writeSetting("FALMIRA", "TIMEOUT_REDE", c.value);
    int s = tcpConnect("127.0.0.1", server.port());
    ASSERT_GE(s, 0);
    EXPECT_EQ(networkTimeout(), c.timeout) << "'" << c.value << "'";
    netClose(s);
  }
}

TEST_F(NetTest, FailedConnectionsGiveMinusOne) {
  // A port nobody listens on: take one from the system and close it again.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = loopback();
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  int closedPort = ntohs(a.sin_port);
  ::close(probe);

  EXPECT_EQ(tcpConnect("127.0.0.1", closedPort), -1);
  EXPECT_EQ(tcpConnect("", 80), -1);
  EXPECT_EQ(tcpConnect("1.2.3.4.5", 80), -1);
  EXPECT_EQ(tcpConnect("127.0.0.1", 70000), -1);
  EXPECT_EQ(tlsConnect("127.0.0.1", closedPort), -1);
  netClose(-1);  // harmless
}

TEST_F(NetTest, SendAndSendLineReachThePeerUnchanged) {
  std::string received;
  Server server([&received](Connection& c) { received = c.readAll(); });
  int s = tcpConnect("127.0.0.1", server.port());
  ASSERT_GE(s, 0);
  EXPECT_TRUE(netSend(s, "GET / HTTP/1.0"));
  EXPECT_TRUE(netSendLine(s, ""));
  EXPECT_TRUE(netSendLine(s, "x\xe7y"));
  EXPECT_FALSE(netSend(s, ""));  // nothing sent is not a success
  netClose(s);
  server.stop();
  EXPECT_EQ(received, "GET / HTTP/1.0\r\nx\xe7y\r\n");
}

TEST_F(NetTest, SendToAPeerThatHasGoneFailsWithoutASignal) {
  Server server([](Connection& c) { ::shutdown(c.fd, SHUT_RDWR); });
  int s = tcpConnect("127.0.0.1", server.port());
  ASSERT_GE(s, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string big(1 << 20, 'z');
  bool allSent = true;
  for (int i = 0; i < 8 && allSent; ++i) allSent = netSend(s, big);
  EXPECT_FALSE(allSent);
  netClose(s);
}

TEST_F(NetTest, ListenAndAcceptRecordAddresses) {
  int ls = tcpListen(0);
  ASSERT_GE(ls, 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  std::thread client([port] {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const char hello[] = "hello\r\n";
      ::send(c, hello, sizeof hello - 1, MSG_NOSIGNAL);
    }
    ::close(c);
  });
  int s = tcpAccept(ls);
  client.join();
  ASSERT_GE(s, 0);
  EXPECT_EQ(remoteAddress(), loopback());
  EXPECT_EQ(localAddress(), loopback());
  TNetReader* r = netReaderOpen(s);
  EXPECT_EQ(readLines(r), (std::vector<std::string>{"hello"}));
  netReaderFree(r);
  netClose(s);
  netClose(ls);
  EXPECT_EQ(tcpAccept(-1), -1);
}

namespace {

struct ConsoleNetTest : NetTest {
  platform::MemoryBackend* mem = nullptr;
  void SetUp() override {
    NetTest::SetUp();
    auto backend = std::make_unique<platform::MemoryBackend>();
    mem = backend.get();
    fmwin::useBackend(std::move(backend));
    fmwin::ensureConsoleWindow();
    fmwin::clearKeyQueue();
  }
  std::string queuedKeys() {
    std::string keys;
    while (fmwin::keyCount() > 0) keys += static_cast<char>(fmwin::readKey());
    return keys;
  }
};

using Clock = std::chrono::steady_clock;

}  // namespace

TEST_F(ConsoleNetTest, ListenerThatAcceptsNothingEndsAtTheLimitWithTheConsoleAnswering) {
  nettest::FullListener listener;
  ASSERT_TRUE(listener.full);
  mem->injectChar('x');
  int pumpsBefore = mem->presents;
  auto start = Clock::now();
  EXPECT_EQ(tcpConnect("127.0.0.1", listener.port, {.limitMs = 1500}), -1);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LT(waited, std::chrono::seconds(6));
  // The console was pumped all along (at least every 100 ms), and the key
  // typed meanwhile waits for the caller.
  EXPECT_GE(mem->presents - pumpsBefore, 15);
  EXPECT_EQ(queuedKeys(), "x");
  EXPECT_EQ(remoteAddressText(), "127.0.0.1");
}

TEST_F(ConsoleNetTest, CtrlZAndAskedForEscCancelAtOnce) {
  nettest::FullListener listener;
  ASSERT_TRUE(listener.full);
  struct Case {
    uint8_t key;
    bool escCancels;
    int result;
    std::string left;  // keys still queued afterwards
  } cases[] = {{26, false, connectCancelled, "ab"},
               {27, true, connectCancelled, "ab"},
               {27, false, -1, "a\x1b" "b"}};
  for (const auto& c : cases) {
    mem->injectChar('a');
    mem->injectChar(c.key, {.ctrl = c.key == 26});
    mem->injectChar('b');
    auto start = Clock::now();
    EXPECT_EQ(tcpConnect("127.0.0.1", listener.port, {.limitMs = 1500, .escCancels = c.escCancels}),
              c.result) << int(c.key);
    auto waited = Clock::now() - start;
    if (c.result == connectCancelled) {
      EXPECT_LT(waited, std::chrono::milliseconds(1000)) << int(c.key);
    } else {
      EXPECT_GE(waited, std::chrono::milliseconds(1500));
    }
    EXPECT_EQ(queuedKeys(), c.left) << int(c.key);
  }
  // TLS passes the cancel on.
  mem->injectChar(26);
  EXPECT_EQ(tlsConnect("127.0.0.1", listener.port, {.limitMs = 1500}), connectCancelled);
}

TEST_F(NetTest, IPv6Literals) {
  if (!nettest::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  Server server([](Connection& c) { c.send("seis\r\n"); }, nullptr, /*ipv6=*/true);
  for (const char* host : {"::1", "[::1]"}) {
    int s = tcpConnect(host, server.port());
    ASSERT_GE(s, 0) << host;
    EXPECT_EQ(remoteAddressText(), "::1") << host;
    EXPECT_EQ(localAddressText(), "::1") << host;
    EXPECT_EQ(remoteAddress(), 0u) << host;
    TNetReader* r = netReaderOpen(s);
    EXPECT_EQ(readLines(r), std::vector<std::string>{"seis"});
    netReaderFree(r);
    netClose(s);
  }
  EXPECT_EQ(tcpConnect("::1::2", server.port()), -1);
}

TEST_F(NetTest, AddressTextsOfIPv4Connections) {
  Server server([](Connection&) {});
  int s = tcpConnect("localhost", server.port());
  ASSERT_GE(s, 0);
  EXPECT_EQ(remoteAddressText(), "127.0.0.1");
  EXPECT_EQ(localAddressText(), "127.0.0.1");
  netClose(s);
}

TEST_F(NetTest, AHeadIsReadWithinItsBoundsAndStopIsAskedWhileItWaits) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  auto flood = [](Connection& c, const std::string& first, const std::string& piece) {
    c.readHead();
    c.send(first);
    while (!*c.stopping && c.send(piece)) {
    }
  };
  struct Case {
    const char* name;
    Server::Handler handler;
    int stopAfter;  // calls of stop before it says yes; 0: never
    HeadRead expected;
    size_t lines;
  } cases[] = {
      {"a whole head", nettest::answerWith(status + "A: 1\r\nB: 2\r\n\r\ncorpo"), 0, HeadRead::Complete, 3},
      {"a head the stream cuts", nettest::answerWith(status + "A: 1"), 0, HeadRead::Ended, 2},
      {"endless lines", [&](Connection& c) { flood(c, status, "A: 1\r\n"); }, 0, HeadRead::Failed, 100},
      {"one endless line", [&](Connection& c) { flood(c, status + "A: ", "xxxx"); }, 0, HeadRead::Failed, 1},
      {"stop while the server is silent", [&](Connection& c) { c.readHead(), c.send(status), c.waitForStop(); }, 3,
       HeadRead::Cancelled, 0},
      {"silence past the whole head's time",
       [&](Connection& c) { c.readHead(), c.send(status), c.waitForStop(); }, 0, HeadRead::Failed, 0},
  };
  HeadLimits limits;
  limits.maxBytes = 1 << 20;  // so the flood of lines meets the line bound first
  limits.totalMs = 1500;
  for (const auto& c : cases) {
    Server server(c.handler);
    int s = tcpConnect("127.0.0.1", server.port());
    ASSERT_GE(s, 0) << c.name;
    ASSERT_TRUE(netSend(s, "GET / HTTP/1.0\r\n\r\n"));
    TNetReader* r = netReaderOpen(s);
    int asked = 0;
    std::vector<std::string> lines;
    auto stop = [&] { return c.stopAfter > 0 && ++asked >= c.stopAfter; };
    EXPECT_EQ(readHead(r, lines, limits, stop), c.expected) << c.name;
    if (c.lines > 0) {
      EXPECT_EQ(lines.size(), c.lines) << c.name;
    }
    if (c.expected == HeadRead::Complete) {
      EXPECT_EQ(netReaderBuffered(r), 5) << c.name;
    }
    netReaderFree(r);
    netClose(s);
    server.stop();
  }
}
