// TLS with a certificate authority made for the test run: what verifies
// connects, what does not verify gives -1.
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "console/FmCrt_console.h"
#include "net/fminet.h"
#include "net/fmssl.h"
#include "console/fmwin.h"
#include "platform/memory_backend.h"
#include "tests/net/net_test_support.h"
#include "tests/support/test_env.h"

using namespace fminet;
using nettest::Cert;
using nettest::Connection;
using nettest::Pki;
using nettest::Server;

namespace {

// Each test gets its own scratch settings. SetUp makes the test authority trusted again, because a
// test may point the trust store elsewhere. It also writes TIMEOUT_REDE before any connection is
// made.
struct TlsTest : ::testing::Test {
  testenv::ScratchSettings settings;
  void SetUp() override {
    Pki::get().trust();
    FmCrt::writeSetting("FALMIRA", "TIMEOUT_REDE", "1000");
  }
};

// The handler reads one byte at a time until a newline or a failed read, so it takes only the
// first line. It answers with the echo and a second line, "fim", that has no newline; the client
// still reads "fim" as a line once the server closes, as the first test shows.
Server::Handler echoOneLine() {
  return [](Connection& c) {
    std::string got;
    char ch;
    while (SSL_read(c.ssl, &ch, 1) == 1 && ch != '\n') got += ch;
    c.send("eco: " + got + "\nfim");
  };
}

}  // namespace

TEST_F(TlsTest, VerifiedServerCarriesLinesBothWays) {
  // The certificate lists both the host name and the address, so the loop below connects once by
  // each, and both connections verify.
  Cert cert = Pki::get().issue("DNS:localhost,IP:127.0.0.1", -1, 10);
  Server server(echoOneLine(), &cert);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    int s = tlsConnect(host, server.port());
    ASSERT_GE(s, 0) << host;
    EXPECT_TRUE(fmssl::tlsActive());
    // There is one channel at a time, and its socket is the one tlsConnect just returned.
    EXPECT_EQ(fmssl::tlsSocket(), s);
    EXPECT_TRUE(netSendLine(s, std::string("ola ") + host));
    TNetReader* r = netReaderOpen(s);
    std::string line;
    ASSERT_TRUE(netReaderReadLine(r, line, 5));
    EXPECT_EQ(line, std::string("eco: ola ") + host);
    ASSERT_TRUE(netReaderReadLine(r, line, 5));
    EXPECT_EQ(line, "fim");
    // After "fim" the server has closed, so one more read reports no line.
    EXPECT_FALSE(netReaderReadLine(r, line, 5));
    netReaderFree(r);
    netClose(s);
    // Closing the TLS socket clears both the connection and the prepared state.
    EXPECT_FALSE(fmssl::tlsActive());
    EXPECT_FALSE(fmssl::tlsReady());
  }
}

TEST_F(TlsTest, CertificatesThatDoNotVerifyFailTheConnection) {
  // Going by the case names, issue's two numbers are the start and end of the validity window
  // relative to now, and a trailing true makes the certificate self-signed.
  struct Case {
    const char* name;
    Cert cert;
    const char* host;
  } cases[] = {
      {"self-signed", Pki::get().issue("DNS:localhost,IP:127.0.0.1", -1, 10, true), "localhost"},
      {"expired", Pki::get().issue("DNS:localhost,IP:127.0.0.1", -10, -1), "localhost"},
      {"not yet valid", Pki::get().issue("DNS:localhost,IP:127.0.0.1", 2, 10), "localhost"},
      {"other host name", Pki::get().issue("DNS:outro.exemplo", -1, 10), "localhost"},
      {"name but not address", Pki::get().issue("DNS:localhost", -1, 10), "127.0.0.1"},
      {"partial wildcard", Pki::get().issue("DNS:local*", -1, 10), "localhost"},
  };
  for (auto& c : cases) {
    Server server(echoOneLine(), &c.cert);
    // A certificate that does not verify makes tlsConnect return -1 and leaves no channel behind.
    EXPECT_EQ(tlsConnect(c.host, server.port()), -1) << c.name;
    EXPECT_FALSE(fmssl::tlsActive()) << c.name;
    EXPECT_EQ(fmssl::tlsSocket(), -1) << c.name;
    // The server is stopped first so that its thread has finished before the failure count is
    // read; each case must give exactly one failed handshake.
    server.stop();
    EXPECT_EQ(server.handshakesFailed(), 1) << c.name;
  }
}

TEST_F(TlsTest, OnlyTheTrustedAuthorityIsTrusted) {
  Cert cert = Pki::get().issue("DNS:localhost", -1, 10);
  Server server(echoOneLine(), &cert);
  // Trust an empty store: the same server no longer verifies.
  testenv::writeFile(settings.root() + "/empty.pem", "");
  ::setenv("SSL_CERT_FILE", (settings.root() + "/empty.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", settings.root().c_str(), 1);
  // With SSL_CERT_FILE and SSL_CERT_DIR pointing at a store with no authority, this connect fails,
  // so the trust store is read at each connect and not kept from an earlier one.
  EXPECT_EQ(tlsConnect("localhost", server.port()), -1);
  // trust() brings the test authority back, and the same server verifies again.
  Pki::get().trust();
  int s = tlsConnect("localhost", server.port());
  EXPECT_GE(s, 0);
  netClose(s);
}

TEST_F(TlsTest, ClosingAnotherSocketLeavesTheChannel) {
  Cert cert = Pki::get().issue("DNS:localhost", -1, 10);
  Server tls(echoOneLine(), &cert);
  Server plain([](Connection& c) { c.send("plano\n"); });
  int s = tlsConnect("localhost", tls.port());
  ASSERT_GE(s, 0);
  // A plain socket is opened while the TLS channel is live.
  int p = tcpConnect("127.0.0.1", plain.port());
  ASSERT_GE(p, 0);
  // The plain socket reads past TLS.
  TNetReader* pr = netReaderOpen(p);
  std::string line;
  ASSERT_TRUE(netReaderReadLine(pr, line, 5));
  EXPECT_EQ(line, "plano");
  netReaderFree(pr);
  // Closing the plain socket must leave the channel alone; it still belongs to s.
  netClose(p);
  EXPECT_TRUE(fmssl::tlsActive());
  EXPECT_EQ(fmssl::tlsSocket(), s);
  EXPECT_TRUE(netSendLine(s, "ainda"));
  TNetReader* r = netReaderOpen(s);
  ASSERT_TRUE(netReaderReadLine(r, line, 5));
  EXPECT_EQ(line, "eco: ainda");
  netReaderFree(r);
  netClose(s);
  EXPECT_FALSE(fmssl::tlsActive());
}

TEST_F(TlsTest, ReadAndWriteWithoutAChannelFail) {
  // Closing with no channel open is allowed, and it ensures nothing is left over from earlier
  // tests.
  fmssl::sslClose();
  char buf[8];
  EXPECT_EQ(fmssl::sslRead(buf, sizeof buf), -1);
  EXPECT_EQ(fmssl::sslWrite("x", 1), -1);
  EXPECT_FALSE(fmssl::sslPending());
  // sslInit prepares TLS without connecting: tlsReady turns true with no socket involved, and
  // sslClose clears it again.
  EXPECT_TRUE(fmssl::sslInit());
  EXPECT_TRUE(fmssl::tlsReady());
  fmssl::sslClose();
  EXPECT_FALSE(fmssl::tlsReady());
}

TEST_F(TlsTest, PlainServerAnsweringATlsClientFails) {
  Server plain([](Connection& c) { c.send("HTTP/1.0 200 OK\r\n\r\nnot tls"); });
  // The plain server's bytes are not a TLS handshake reply, so the connect fails and no channel
  // stays active.
  EXPECT_EQ(tlsConnect("localhost", plain.port()), -1);
  EXPECT_FALSE(fmssl::tlsActive());
}

TEST_F(TlsTest, DamagedRecordIsReportedOnTheConsole) {
  // mem is taken before the backend is moved into fmwin, which then owns it; the raw pointer is
  // used to read what the console wrote.
  auto backend = std::make_unique<platform::MemoryBackend>();
  platform::MemoryBackend* mem = backend.get();
  fmwin::useBackend(std::move(backend));
  Cert cert = Pki::get().issue("DNS:localhost", -1, 10);
  Server server(
      [](Connection& c) {
        // The handler first sends a valid line through TLS, then writes raw bytes with ::send on
        // the socket, below the TLS layer. MSG_NOSIGNAL keeps a client that has already closed
        // from raising SIGPIPE in the test process.
        c.send("boa\n");
        // Bytes that are not a TLS record, straight on the socket.
        const char junk[] = "\x17\x03\x03\x00\x10garbage-garbage!";
        ::send(c.fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
      },
      &cert);
  int s = tlsConnect("localhost", server.port());
  ASSERT_GE(s, 0);
  TNetReader* r = netReaderOpen(s);
  std::string line;
  ASSERT_TRUE(netReaderReadLine(r, line, 5));
  EXPECT_EQ(line, "boa");
  // The damaged record ends the line reading, and the TLS error goes to the console backend, where
  // it is looked for below.
  EXPECT_FALSE(netReaderReadLine(r, line, 5));
  EXPECT_NE(mem->written.find("Erro SSL: 1"), std::string::npos) << mem->written;
  netReaderFree(r);
  netClose(s);
}

TEST_F(TlsTest, ServerThatNeverAnswersTheHandshakeIsGivenUp) {
  // Accepts the connection and stays silent: the handshake wait is bounded.
  Server server([](Connection& c) { c.waitForStop(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tlsConnect("127.0.0.1", server.port()), -1);
  auto waited = std::chrono::steady_clock::now() - start;
  // The wait lasts at least the handshake limit; the ten extra seconds are slack for a slow
  // machine.
  EXPECT_GE(waited, std::chrono::seconds(fmssl::handshakeWaitLimitSeconds));
  EXPECT_LT(waited, std::chrono::seconds(fmssl::handshakeWaitLimitSeconds + 10));
  EXPECT_FALSE(fmssl::tlsActive());
  server.stop();
}

TEST_F(TlsTest, SilentServerAfterTheHandshakeHitsTheWaitLimit) {
  // After a TLS 1.3 handshake the server's session tickets make the socket
  // readable although no data follows; the line wait must still run out.
  Cert cert = Pki::get().issue("DNS:localhost,IP:127.0.0.1", -1, 10);
  Server server(
      [](Connection& c) {
        // The handler keeps the connection open without writing, for eight seconds or until the
        // server stops, whichever comes first.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (!*c.stopping && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      },
      &cert);
  int s = tlsConnect("localhost", server.port());
  ASSERT_GE(s, 0);
  TNetReader* r = netReaderOpen(s);
  std::string line;
  auto start = std::chrono::steady_clock::now();
  // The read must give up even though session tickets made the socket readable. The two bounds
  // below check that the wait is neither cut short nor left hanging.
  EXPECT_FALSE(netReaderReadLine(r, line, 1));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(1100));
  EXPECT_LT(waited, std::chrono::seconds(5));
  netReaderFree(r);
  netClose(s);
  server.stop();
}
