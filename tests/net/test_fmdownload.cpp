// The download client end to end against loopback servers: heads, bodies,
// redirects, TLS, broken peers and disks, progress and the keys of a transfer.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmdownload.h"
#include "tradutor/speech_log.h"
#include "net/fminet.h"
#include "tests/net/net_test_support.h"
#include "tests/support/test_env.h"

using namespace fmdownload;
using nettest::Cert;
using nettest::Connection;
using nettest::httpAnswer;
using nettest::Pki;
using nettest::Server;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Each test gets scratch settings, a target path under their root and a list of every progress
// event the download reports, collected by the observer that SetUp installs; the helpers below
// filter that list.
struct DownloadTest : ::testing::Test {
  testenv::ScratchSettings settings;
  std::vector<ProgressEvent> events;
  std::string file;

  void SetUp() override {
    // Writes 1000 to the FALMIRA TIMEOUT_REDE setting before every test, so each one starts from
    // the same value in its scratch settings.
    FmCrt::writeSetting("FALMIRA", "TIMEOUT_REDE", "1000");
    file = settings.root() + "/video.mp4";
    setProgressObserver([this](const ProgressEvent& e) { events.push_back(e); });
    // Empties the key queue so keys left over from an earlier test cannot reach this test's
    // download.
    fmwin::clearKeyQueue();
  }
  // The observer captures this fixture, so it is removed before the fixture goes; a later download
  // would otherwise call into a destroyed object.
  void TearDown() override { setProgressObserver(nullptr); }

  // Spoken texts in the order they were reported, without the beeps between them.
  std::vector<std::string> spoken() const {
    std::vector<std::string> r;
    for (const auto& e : events)
      if (e.kind == ProgressEvent::Kind::Spoken) r.push_back(e.text);
    return r;
  }
  // Beep frequencies in the order they were reported.
  std::vector<int> beeps() const {
    std::vector<int> r;
    for (const auto& e : events)
      if (e.kind == ProgressEvent::Kind::Beep) r.push_back(e.frequency);
    return r;
  }
  // Both read the target path as it is on disk after the download returns.
  std::string saved() const { return testenv::readFile(file); }
  bool exists() const { return std::filesystem::exists(file); }
};

// Wraps a body in an answer whose Content-Length is its byte count; for "chegou" the header is
// "Content-Length: 6\r\n".
std::string sized(const std::string& body, const std::string& status = "HTTP/1.1 200 OK") {
  return httpAnswer(status, "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// Queues each key as its own one-byte entry, in the given order; a two-byte key such as F1 must be
// queued with fmwin::queueKey directly.
void queueKeys(std::initializer_list<uint8_t> keys) {
  for (uint8_t k : keys) fmwin::queueKey(&k, 1);
}

}  // namespace

// Schemes come back upper-cased; the port defaults to 443 for HTTPS and 80 otherwise, including
// FTP and a bare path. A missing host means HTTP, and brackets are stripped from IPv6 hosts.
// Empty, non-numeric, out-of-range and negative ports are refused. The host runs to the first
// slash, so "h.example?q=/z" keeps "?q=" in the host, while a query straight after a port or
// bracket starts the path as "/?q=1".
TEST(ParseUrl, SchemesHostsPortsAndPaths) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    const char* path;
    int port;
  } cases[] = {
      {"http://example.com/a/b?c=d", true, "HTTP", "example.com", "/a/b?c=d", 80},
      {"https://example.com", true, "HTTPS", "example.com", "/", 443},
      {"  HtTpS://h.example:8443/x  ", true, "HTTPS", "h.example", "/x", 8443},
      {"h.example:8080?q=1", true, "HTTP", "h.example", "/?q=1", 8080},
      {"h.example?q=/z", true, "HTTP", "h.example?q=", "/z", 80},
      {"ftp://h/x", true, "FTP", "h", "/x", 80},
      {"/relative/path", true, "HTTP", "", "/relative/path", 80},
      {"http://h:/x", false, "", "", "", 0},
      {"http://h:8o/x", false, "", "", "", 0},
      {"http://h:99999/x", false, "", "", "", 0},
      {"http://h:-1/x", false, "", "", "", 0},
      {"http://[::1]:8080/v", true, "HTTP", "::1", "/v", 8080},
      {"https://[2001:db8::7]/", true, "HTTPS", "2001:db8::7", "/", 443},
      {"[fe80::1%25eth0]?q=1", true, "HTTP", "fe80::1%25eth0", "/?q=1", 80},
      {"http://[::1/x", false, "", "", "", 0},
      {"http://[::1]8080/x", false, "", "", "", 0},
      {"http://[::1]:/x", false, "", "", "", 0},
  };
  // ASSERT stops at the first wrong verdict; the parsed fields are compared only for URLs meant to
  // parse.
  for (const auto& c : cases) {
    std::string scheme, host, path;
    int port = 0;
    ASSERT_EQ(parseUrl(c.url, scheme, host, path, port), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(scheme, c.scheme) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(path, c.path) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}

// The CR LF in the path is sent as %0D%0A and spaces as %20, so "X: y" stays inside the request
// line instead of becoming a header; the colon is left alone. The request is HTTP/1.0 with fixed
// headers in a fixed order, and Host carries the port because it is not 80.
TEST_F(DownloadTest, KnownLengthBodyIsSavedAndTheRequestIsWellFormed) {
  std::string body = nettest::patternBody(100000);
  Server server(nettest::answerWith(sized(body)));
  // The third argument is the progress mode; 0 gives no announcements here.
  EXPECT_EQ(downloadFile(server.url("/v/a b\r\nX: y"), file, 0), statusDownloaded);
  EXPECT_EQ(saved(), body);
  EXPECT_EQ(contentLength(), 100000);
  EXPECT_FALSE(downloadFailed());
  // ASSERT guards the index into requests() below.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /v/a%20b%0D%0AX:%20y HTTP/1.0\r\n"
            "UA-CPU: x86\r\n"
            "Connection: Close\r\n"
            "Accept-Language: pt-br\r\n"
            "User-Agent: FMDownload 1.0\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "\r\n");
}

// The port is added only when it differs from the scheme's default, and the scheme matches in any
// case ("https"). An IPv6 host is always bracketed, with or without a port.
TEST(HostAndPort, PortOnlyWhenNotTheSchemesOwn) {
  EXPECT_EQ(hostAndPort("HTTP", "h.example", 80), "h.example");
  EXPECT_EQ(hostAndPort("HTTP", "h.example", 443), "h.example:443");
  EXPECT_EQ(hostAndPort("https", "h.example", 443), "h.example");
  EXPECT_EQ(hostAndPort("HTTPS", "h.example", 8443), "h.example:8443");
  EXPECT_EQ(hostAndPort("HTTP", "::1", 80), "[::1]");
  EXPECT_EQ(hostAndPort("HTTP", "::1", 8080), "[::1]:8080");
}

TEST_F(DownloadTest, FileNameIsTakenAsWindows1252) {
  Server server(nettest::answerWith(sized("conteudo")));
  // The literal is split after \xed because a hex escape would otherwise swallow the following
  // "de". The bytes 0xED and 0x80 are read as Windows-1252 and land on disk as "í" and "€" in
  // UTF-8.
  EXPECT_EQ(downloadFile(server.url("/"), settings.root() + "/v\xed" "deo \x80.mp4", 0),
            statusDownloaded);
  EXPECT_EQ(testenv::readFile(settings.root() + "/v\u00eddeo \u20ac.mp4"), "conteudo");
}

// status is 0 for answers whose body is saved and 2 for answers that are not HTTP. length is what
// contentLength() reports, 0 when the length is missing or unusable. An LF-only head and padded
// values are accepted, and a bad or negative length means reading until close. The first of two
// lengths wins, and a 3 MiB header line (3 << 20 bytes) does not break parsing.
TEST_F(DownloadTest, AnswersAndWhatIsSaved) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string file;  // expected content; "-" when no file may be created
    int64_t length;
  } cases[] = {
      {"unknown length", httpAnswer("HTTP/1.0 200 OK", "", "until close"), 0, "until close", 0},
      {"empty body", httpAnswer("HTTP/1.1 200 OK", "Content-Length: 0\r\n", ""), 0, "", 0},
      {"LF-only head", "HTTP/1.1 200 OK\ncontent-length:  3 \n\nabc", 0, "abc", 3},
      {"bad length", httpAnswer("HTTP/1.1 200 OK", "Content-Length: lots\r\n", "xyz"), 0, "xyz", 0},
      {"negative length", httpAnswer("HTTP/1.1 200 OK", "Content-Length: -5\r\n", "xyz"), 0, "xyz", 0},
      {"first length wins", httpAnswer("HTTP/1.1 200 OK",
                                       "Content-Length: 2\r\nContent-Length: 9\r\n", "ab"),
       0, "ab", 2},
      {"overlong header line", httpAnswer("HTTP/1.1 200 OK",
                                          "X-Fill: " + std::string(3 << 20, 'f') +
                                              "\r\nContent-Length: 2\r\n", "ok"),
       0, "ok", 2},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 2, "-", 0},
      {"nothing at all", "", 2, "-", 0},
      {"code not a number", "HTTP/1.1 abc Oops\r\n\r\nbody", 2, "-", 0},
      {"no code", "HTTP/1.1\r\n\r\nbody", 2, "-", 0},
  };
  for (auto& c : cases) {
    // Clears the previous case's file so exists() and saved() judge this case alone.
    std::filesystem::remove(file);
    // A fresh server per case; it is destroyed at the end of each iteration.
    Server server(nettest::answerWith(c.answer));
    EXPECT_EQ(downloadFile(server.url("/f"), file, 0), c.status) << c.name;
    if (c.file == "-") {
      EXPECT_FALSE(exists()) << c.name;
    } else {
      EXPECT_EQ(saved(), c.file) << c.name;
      EXPECT_EQ(contentLength(), c.length) << c.name;
    }
  }
}

TEST_F(DownloadTest, ErrorAnswersSaveNothing) {
  // No file appears, and a file already there (the part of an earlier,
  // interrupted download) keeps its content; also at the end of a redirect.
  struct Case {
    // redirected puts a 302 before the error; existing seeds the target with "partial" first.
    const char* status;
    bool redirected;
    bool existing;
  } cases[] = {{"HTTP/1.1 403 Forbidden", false, false}, {"HTTP/1.1 404 Not Found", false, true},
               {"HTTP/1.0 500 Internal Server Error", true, false},
               {"HTTP/1.1 410 Gone", true, true}};
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    if (c.existing) testenv::writeFile(file, "partial");
    // Counted only on the server's single thread, which serves connections in order; the first
    // connection gets the redirect when one is wanted.
    int served = 0;
    Server server([&c, &served](Connection& conn) {
      conn.readHead();
      if (c.redirected && served++ == 0)
        conn.send(httpAnswer("HTTP/1.1 302 Found", "Location: /expired\r\n", ""));
      else
        conn.send(httpAnswer(c.status, "Content-Length: 9\r\n", "not found"));
    });
    // Mode 8 is on, yet nothing may be spoken: an error answer announces no size.
    EXPECT_EQ(downloadFile(server.url("/v"), file, 8), statusHttpError) << c.status;
    EXPECT_TRUE(downloadFailed());
    // "HTTP/1.1 " is nine characters, so substr(9, 3) takes the code; "HTTP/1.1 404 Not Found"
    // yields 404.
    EXPECT_EQ(finalHttpStatus(), std::stoi(std::string(c.status).substr(9, 3)));
    if (c.existing) {
      EXPECT_EQ(saved(), "partial") << c.status;
    } else {
      EXPECT_FALSE(exists()) << c.status;
    }
  }
  EXPECT_TRUE(spoken().empty());
}

TEST_F(DownloadTest, RedirectChainsAreFollowedAndTheirBodiesDropped) {
  // Valid from a day ago to ten days ahead and signed by the test CA; trust() makes the client
  // accept it.
  Cert cert = Pki::get().issue("DNS:localhost", -1, 10);
  Pki::get().trust();
  std::string body = nettest::patternBody(70000);
  Server tls(nettest::answerWith(sized(body)), &cert);
  // Spaces around the Location value must be trimmed for the redirect to reach the TLS server by
  // the name localhost.
  Server hop2(nettest::answerWith(httpAnswer(
      "HTTP/1.1 302 Found", "Location:   " + tls.url("/final", "localhost") + "  \r\n",
      "redirect body")));
  // Two location headers differ only in case; the later one is followed, as parseAnswerHead keeps
  // the last.
  Server hop1(nettest::answerWith(httpAnswer(
      "HTTP/1.0 301 Moved", "Location: http://wrong/\r\nlocation: " + hop2.url("/two") + "\r\n",
      "first body")));
  EXPECT_EQ(downloadFile(hop1.url("/one"), file, 0), statusDownloaded);
  EXPECT_EQ(saved(), body);
  // Each hop is asked once, and its body is read and dropped rather than saved.
  EXPECT_EQ(hop1.connections(), 1);
  EXPECT_EQ(hop2.connections(), 1);
  ASSERT_EQ(tls.requests().size(), 1u);
  EXPECT_THAT(tls.requests()[0], HasSubstr("GET /final HTTP/1.0\r\n"));
  // The Host header uses the name from the redirect, localhost, not the address.
  EXPECT_THAT(tls.requests()[0], HasSubstr("Host: localhost:" + std::to_string(tls.port()) + "\r\n"));
}

TEST_F(DownloadTest, RedirectsThatCannotBeFollowed) {
  // A location without a usable port, and a redirect without any location,
  // end as a failed connection; the existing file is kept.
  testenv::writeFile(file, "old");
  for (const char* location : {"http://127.0.0.1:notaport/x", ""}) {
    // An empty entry sends the 302 with no Location header at all.
    std::string head = *location ? std::string("Location: ") + location + "\r\n" : "";
    Server server(nettest::answerWith(httpAnswer("HTTP/1.1 302 Found", head, "")));
    EXPECT_EQ(downloadFile(server.url("/"), file, 0), statusNoConnection) << location;
    EXPECT_EQ(saved(), "old");
  }
}

// An absolute path replaces the whole path. A relative one replaces the last segment and drops the
// query: "/a/b?x=1" with "c/d" gives "/a/c/d".
TEST_F(DownloadTest, RelativeLocationsResolveAgainstTheAddressAsked) {
  struct Case {
    const char* first;
    const char* location;
    const char* expected;
  } cases[] = {{"/a/b?x=1", "/outro", "GET /outro "},
               {"/a/b?x=1", "c/d", "GET /a/c/d "},
               {"/", "final", "GET /final "}};
  for (const Case& k : cases) {
    int served = 0;
    // The first connection gets the redirect and the second the body, so exactly two requests
    // arrive.
    Server server([&served, &k](Connection& c) {
      c.readHead();
      if (served++ == 0) {
        c.send(httpAnswer("HTTP/1.1 302 Found", std::string("Location: ") + k.location + "\r\n", ""));
      } else {
        c.send(sized("chegou"));
      }
    });
    EXPECT_EQ(downloadFile(server.url(k.first), file, 0), statusDownloaded) << k.location;
    EXPECT_EQ(saved(), "chegou");
    ASSERT_EQ(server.requests().size(), 2u);
    // The second request is the one made after the redirect.
    EXPECT_THAT(server.requests()[1], HasSubstr(k.expected)) << k.location;
  }
}

// With 20 hops the client makes the first request and follows 20 redirects, 21 connections, then
// saves the body. With 21 hops it makes the same 21 connections, but the 21st answer is a redirect
// it will not follow, so the result is no connection and no file.
TEST_F(DownloadTest, AtMostTwentyRedirectsAreFollowed) {
  for (int hops : {20, 21}) {
    int served = 0;
    int port = 0;
    // port is captured by reference because it is known only after construction; it is set before
    // any request arrives. Each Location names the next hop, /hop1, /hop2 and so on.
    Server server([&served, &port, hops](Connection& c) {
      c.readHead();
      if (served++ < hops) {
        c.send(httpAnswer("HTTP/1.1 301 Moved",
                          "Location: http://127.0.0.1:" + std::to_string(port) + "/hop" +
                              std::to_string(served) + "\r\n",
                          ""));
      } else {
        c.send(sized("chegou"));
      }
    });
    port = server.port();
    std::filesystem::remove(file);
    int status = downloadFile(server.url("/start"), file, 0);
    // The server is stopped before its connection count is read.
    server.stop();
    if (hops == 20) {
      EXPECT_EQ(status, statusDownloaded);
      EXPECT_EQ(saved(), "chegou");
      EXPECT_EQ(server.connections(), 21);
    } else {
      EXPECT_EQ(status, statusNoConnection);
      EXPECT_FALSE(exists());
      EXPECT_EQ(server.connections(), 21);
    }
  }
}

TEST_F(DownloadTest, TlsServerWithBadCertificateIsNoConnection) {
  Pki::get().trust();
  // Self-signed, so it does not chain to the trusted CA; the handshake fails and no request
  // reaches the handler.
  Cert cert = Pki::get().issue("DNS:localhost", -1, 10, /*selfSigned=*/true);
  Server server(nettest::answerWith(sized("segredo")), &cert);
  // tlsConnect reports the failed handshake as -1.
  EXPECT_EQ(fminet::tlsConnect("localhost", server.port()), -1);
  EXPECT_EQ(downloadFile(server.url("/x", "localhost"), file, 0), statusNoConnection);
  EXPECT_FALSE(exists());
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(DownloadTest, PeerThatClosesMidBodyIsAFailureAndThePartialFileStays) {
  std::string body = nettest::patternBody(200000);
  for (bool tls : {false, true}) {
    Cert cert = Pki::get().issue("DNS:localhost", -1, 10);
    Pki::get().trust();
    // 200000 bytes are announced but only the first 50000 are sent before the handler returns.
    // This runs both in plain text and over TLS; the certificate is issued either way but used
    // only for TLS.
    Server server(
        [&body](Connection& c) {
          c.readHead();
          c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Length: 200000\r\n", body.substr(0, 50000)));
        },
        tls ? &cert : nullptr);
    EXPECT_EQ(downloadFile(server.url("/x", "localhost"), file, 0), statusNoConnection) << tls;
    EXPECT_TRUE(downloadFailed());
    // The partial file stays with exactly the bytes that came.
    EXPECT_EQ(saved(), body.substr(0, 50000)) << tls;
  }
}

TEST_F(DownloadTest, FileThatCannotBeWrittenIsStatusFour) {
  std::string body = nettest::patternBody(50000);
  Server server(nettest::answerWith(sized(body)));
  std::string readOnly = settings.root() + "/somente-leitura";
  std::filesystem::create_directories(readOnly);
  ::chmod(readOnly.c_str(), 0555);
  // When this call succeeds despite mode 0555, the process ignores folder permissions, as root
  // does, and the read-only case is skipped.
  bool canWriteAnyway = ::access(readOnly.c_str(), W_OK) == 0;  // running as root
  struct Case {
    std::string path;
  } cases[] = {{settings.root() + "/no/such/dir/f"}, {"/dev/full"}, {readOnly + "/f"}};
  for (const auto& c : cases) {
    if (c.path.rfind(readOnly, 0) == 0 && canWriteAnyway) continue;
    EXPECT_EQ(downloadFile(server.url("/"), c.path, 3), statusFileError) << c.path;
    EXPECT_TRUE(downloadFailed());
  }
  ::chmod(readOnly.c_str(), 0755);
}

// 1572864 bytes is 1.5 MiB; the size is announced as whole megabytes, "1 MB". Mode 8 beeps at each
// tenth, rising 200 Hz per step from 200 to 2000.
TEST_F(DownloadTest, ModeEightBeepsAtEachTenthOfAOneMegabyteAndAHalfFile) {
  std::string body = nettest::patternBody(1572864);
  Server server(nettest::answerWith(sized(body)));
  EXPECT_EQ(downloadFile(server.url("/"), file, 8), statusDownloaded);
  EXPECT_EQ(saved().size(), body.size());
  EXPECT_THAT(spoken(), ElementsAre("Baixando 1 MB"));
  EXPECT_THAT(beeps(), ElementsAre(200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000));
}

TEST_F(DownloadTest, AnnouncementsGoThroughTheSpeechLayer) {
  std::string log = settings.root() + "/fala.log";
  // Points the speech log at a scratch file; reopen() makes the speech layer pick up the new path.
  FmCrt::writeSetting("FALMIRA", "REGISTROFALA", log);
  FmCrt::speechlog::reopen();
  Server server(nettest::answerWith(sized(nettest::patternBody(1572864))));
  // One space moves mode 7 to 8, which is spoken as "Modo progresso: 8".
  queueKeys({' '});
  EXPECT_EQ(downloadFile(server.url("/"), file, 7), statusDownloaded);
  std::string spokenLog = testenv::readFile(log);
  EXPECT_THAT(spokenLog, HasSubstr(" texto: Baixando 1 MB"));
  EXPECT_THAT(spokenLog, HasSubstr(" texto: Modo progresso: 8"));
  // Clears the log setting and reopens, so later tests write no speech log.
  FmCrt::writeSetting("FALMIRA", "REGISTROFALA", "");
  FmCrt::speechlog::reopen();
}

// Bodies under 1024 bytes are never announced; 2048 bytes is "Baixando 2 KB" in mode 4, but
// nothing in mode 0. Mode 3 speaks each tenth of 819200 bytes (800 KB). With no length, mode 1
// speaks and mode 2 beeps (80, then 160) at every 8 MB written, so 17 MB yields two of each. Mode
// 6 stays silent, and mode 2 with a known size announces it but never beeps.
TEST_F(DownloadTest, SizeAnnouncementsAndSpokenProgress) {
  struct Case {
    size_t size;
    bool known;
    int mode;
    std::vector<std::string> spoken;
    std::vector<int> beeps;
  } cases[] = {
      {100, true, 8, {}, {}},
      {1023, true, 4, {}, {}},
      {2048, true, 4, {"Baixando 2 KB"}, {}},
      {2048, true, 0, {}, {}},
      {819200, true, 3,
       {"Baixando 800 KB", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", "100%"},
       {}},
      {17 << 20, false, 1, {"8 MB gravados", "16 MB gravados"}, {}},
      {17 << 20, false, 2, {}, {80, 160}},
      {17 << 20, false, 6, {}, {}},
      {9 << 20, true, 2, {"Baixando 9 MB"}, {}},
  };
  for (const auto& c : cases) {
    events.clear();
    std::string body = nettest::patternBody(c.size);
    // Without a length the answer is HTTP/1.0 with no Content-Length, so the body ends when the
    // server closes.
    Server server(nettest::answerWith(c.known ? sized(body) : httpAnswer("HTTP/1.0 200 OK", "", body)));
    EXPECT_EQ(downloadFile(server.url("/"), file, c.mode), statusDownloaded);
    EXPECT_EQ(spoken(), c.spoken) << c.size << " mode " << c.mode;
    EXPECT_EQ(beeps(), c.beeps) << c.size << " mode " << c.mode;
  }
}

TEST_F(DownloadTest, SpaceThreeTimesWalksThroughTheModes) {
  std::string body = nettest::patternBody(1572864);
  Server server(nettest::answerWith(sized(body)));
  // Three spaces take mode 8 to 0, then 1, then 2, each change spoken after the size announcement.
  queueKeys({' ', ' ', ' '});
  EXPECT_EQ(downloadFile(server.url("/"), file, 8), statusDownloaded);
  EXPECT_THAT(spoken(), ElementsAre("Baixando 1 MB", "Modo progresso: 0", "Modo progresso: 1",
                                    "Modo progresso: 2"));
  EXPECT_THAT(beeps(), ElementsAre());  // mode 2 is silent while the size is known
  EXPECT_EQ(saved(), body);
}

TEST_F(DownloadTest, EnterTellsTheProgressAndOtherKeysAreIgnored) {
  for (bool known : {true, false}) {
    events.clear();
    std::string body = nettest::patternBody(3 << 20);
    Server server(nettest::answerWith(known ? sized(body) : httpAnswer("HTTP/1.0 200 OK", "", body)));
    // F1 is an extended key, queued as one two-byte entry led by 0.
    uint8_t f1[] = {0, fmwin::key::F1};
    fmwin::queueKey(f1, 2);
    // 'a' and F1 are consumed silently; Enter (13) speaks the progress once. It reports 0% of the
    // known size, or 0 MB written when the size is unknown.
    queueKeys({'a', 13});
    EXPECT_EQ(downloadFile(server.url("/"), file, 0), statusDownloaded);
    EXPECT_THAT(spoken(), ElementsAre(known ? "0% de 3 MB" : "0 MB gravados"));
    EXPECT_EQ(saved(), body);
    // Every queued key was read by the download, including the ignored ones.
    EXPECT_EQ(fmwin::keyCount(), 0);
  }
}

TEST_F(DownloadTest, CtrlZCancelsAndKeepsThePartialFile) {
  // The server sends the head and maybe part of the body, then goes quiet:
  // the key is still heard while the transfer waits for more.
  for (size_t sent : {size_t{0}, size_t{20000}}) {
    events.clear();
    Server server([sent](Connection& c) {
      c.readHead();
      // A million bytes are announced, and `sent` of them arrive before the handler waits for
      // stop.
      c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Length: 1000000\r\n", std::string(sent, 'p')));
      c.waitForStop();
    });
    // 26 is Ctrl+Z.
    queueKeys({26});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloadFile(server.url("/"), file, 0), statusCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(downloadFailed());
    EXPECT_THAT(spoken(), ElementsAre("Cancelando..."));
    EXPECT_TRUE(exists());
    // The file exists but holds no more than the bytes sent, all of them 'p'.
    EXPECT_LE(saved().size(), sent);
    EXPECT_EQ(saved(), std::string(saved().size(), 'p'));
    // Stopping releases the handler from waitForStop, so the server can be destroyed at the end of
    // the iteration.
    server.stop();
  }
}

TEST_F(DownloadTest, NoServerIsNoConnection) {
  int port;
  {
    Server gone([](Connection&) {});
    port = gone.port();
  }
  EXPECT_EQ(downloadFile("http://127.0.0.1:" + std::to_string(port) + "/", file, 8),
            statusNoConnection);
  // A port that is not a number is also reported as no connection.
  EXPECT_EQ(downloadFile("http://127.0.0.1:bad/", file, 8), statusNoConnection);
  EXPECT_FALSE(exists());
  EXPECT_TRUE(spoken().empty());
}

TEST_F(DownloadTest, DownloadOverTlsWithUnknownLength) {
  Pki::get().trust();
  Cert cert = Pki::get().issue("DNS:localhost,IP:127.0.0.1", -1, 10);
  std::string body = nettest::patternBody(300000);
  // HTTP/1.0 without a length over TLS: the body ends at the close.
  Server server(nettest::answerWith(httpAnswer("HTTP/1.0 200 OK", "", body)), &cert);
  EXPECT_EQ(downloadFile(server.url("/seguro"), file, 0), statusDownloaded);
  EXPECT_EQ(saved(), body);
}

TEST_F(DownloadTest, IPv6AddressesInBrackets) {
  if (!nettest::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  Pki::get().trust();
  // "IP:" followed by the address ::1.
  Cert cert = Pki::get().issue("IP:::1", -1, 10);
  std::string body = nettest::patternBody(40000);
  for (bool tls : {false, true}) {
    std::filesystem::remove(file);
    Server server(nettest::answerWith(sized(body)), tls ? &cert : nullptr, /*ipv6=*/true);
    EXPECT_EQ(downloadFile(server.url("/v6"), file, 0), statusDownloaded) << tls;
    EXPECT_EQ(saved(), body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_THAT(server.requests()[0],
                HasSubstr("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"));
  }
}

TEST_F(DownloadTest, CtrlZCancelsBeforeTheAnswer) {
  // A queued Ctrl+Z is heard while the connection is being made (a listener
  // that takes no connection), during the TLS handshake, while the proxy has
  // not answered CONNECT and while the server has not answered the request.
  nettest::FullListener listener;
  // ASSERT makes sure the connection attempt really waits; otherwise the "connection" case would
  // test nothing.
  ASSERT_TRUE(listener.full);
  // silent never reads, so a TLS handshake with it stalls. silentAfterHead reads one request head,
  // a CONNECT or a GET, and then goes quiet.
  Server silent([](Connection& c) { c.waitForStop(); });
  Server silentAfterHead([](Connection& c) {
    c.readHead();
    c.waitForStop();
  });
  std::string silentPort = std::to_string(silent.port());
  struct Case {
    const char* name;
    std::string url;
    std::string proxy;
  } cases[] = {
      {"connection", "http://127.0.0.1:" + std::to_string(listener.port) + "/", ""},
      {"handshake", "https://127.0.0.1:" + silentPort + "/", ""},
      {"tunnel", "https://video.test/", "http://127.0.0.1:" + std::to_string(silentAfterHead.port())},
      {"answer", silentAfterHead.url("/"), ""},
  };
  for (const auto& c : cases) {
    events.clear();
    // An empty value means no proxy for that case.
    FmCrt::writeSetting("FALMIRA", "PROXY", c.proxy);
    // 'a' is queued before Ctrl+Z; only Ctrl+Z is consumed, so 'a' is still the one key in the
    // queue afterwards.
    queueKeys({'a', 26});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloadFile(c.url, file, 0), statusCancelled) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
    EXPECT_TRUE(downloadFailed());
    EXPECT_THAT(spoken(), ElementsAre("Cancelando...")) << c.name;
    EXPECT_FALSE(exists());
    ASSERT_EQ(fmwin::keyCount(), 1) << c.name;
    EXPECT_EQ(fmwin::readKey(), 'a');
  }
  silent.stop();
  silentAfterHead.stop();
}

namespace {

// Shorter bounds for one test; the defaults come back after it.
struct ShortLimits {
  // Member initializers run before the constructor body, so this holds the limits in force before
  // setLimits replaces them.
  Limits saved = limits();
  ShortLimits(int headMs, int idleMs) {
    // Apart from the two bounds set here, l keeps the values a default Limits has.
    Limits l;
    l.head.totalMs = headMs;
    l.idleMs = idleMs;
    setLimits(l);
  }
  ~ShortLimits() { setLimits(saved); }
};

// Sends `piece` over and over, `pauseMs` apart, until the peer goes or the
// server stops.
void repeat(Connection& c, const std::string& piece, int pauseMs) {
  // Stops once the server is stopping or a send fails because the peer has gone.
  while (!*c.stopping && c.send(piece))
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
}

}  // namespace

TEST_F(DownloadTest, HostileServersAreGivenUpOn) {
  // Caps both the whole head and any silence at 1500 ms, so every case below ends well inside the
  // 20 s check.
  ShortLimits bounds(1500, 1500);
  const std::string status = "HTTP/1.1 200 OK\r\n";
  struct Case {
    const char* name;
    Server::Handler handler;
    bool throughProxy;
    int expected;
  } cases[] = {
      {"endless header lines",
       [&](Connection& c) { c.readHead(), c.send(status), repeat(c, "X-Mais: 1\r\n", 0); }, false,
       statusNoConnection},
      {"one endless header line",
       [&](Connection& c) { c.readHead(), c.send(status + "X-Longo: "), repeat(c, "aaaaaaaa", 0); }, false,
       statusNoConnection},
      {"a header line now and then",
       [&](Connection& c) { c.readHead(), c.send(status), repeat(c, "X-Devagar: 1\r\n", 100); }, false,
       statusNoConnection},
      {"10 bytes of 1000, then silence",
       [&](Connection& c) {
         // The body stalls after 10 of 1000 bytes, so only the silence bound can end it.
         c.readHead(), c.send(status + "Content-Length: 1000\r\n\r\n0123456789"), c.waitForStop();
       },
       false, statusNoConnection},
      {"the proxy's endless answer to CONNECT",
       [&](Connection& c) { c.readHead(), c.send(status), repeat(c, "X-Proxy: 1\r\n", 20); }, true,
       statusNoConnection},
  };
  for (const auto& c : cases) {
    Server server(c.handler);
    // In the proxy case the server's own address is the proxy, and its header lines are the answer
    // to CONNECT.
    FmCrt::writeSetting("FALMIRA", "PROXY", c.throughProxy ? server.url("") : "");
    // video.test is reached only through CONNECT, so no name lookup is needed.
    std::string url = c.throughProxy ? "https://video.test/" : server.url("/");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloadFile(url, file, 0), c.expected) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    server.stop();
    // Removes whatever a case left, so later cases start with no file.
    std::filesystem::remove(file);
  }
  FmCrt::writeSetting("FALMIRA", "PROXY", "");
}

// The fourth argument caps the body in bytes, and 0 means no cap. A Content-Length over the cap is
// refused before any file is created. An unannounced body is written until the cap and then
// refused, leaving a file of at most 1000 bytes. A body exactly at the cap is accepted.
TEST_F(DownloadTest, ASizeCapRefusesALongBodyOrStopsAtTheCap) {
  std::string body = nettest::patternBody(5000);
  struct Case {
    const char* name;
    std::string answer;
    int64_t cap;
    int expected;
    bool written;
  } cases[] = {
      {"announced too long", sized(body), 1000, statusTooLarge, false},
      {"unannounced, too long", httpAnswer("HTTP/1.0 200 OK", "", body), 1000, statusTooLarge, true},
      {"exactly the cap", sized(body), 5000, statusDownloaded, true},
      {"no cap", httpAnswer("HTTP/1.0 200 OK", "", body), 0, statusDownloaded, true},
  };
  for (const auto& c : cases) {
    Server server(nettest::answerWith(c.answer));
    EXPECT_EQ(downloadFile(server.url("/"), file, 0, c.cap), c.expected) << c.name;
    EXPECT_EQ(exists(), c.written) << c.name;
    if (c.written) {
      // With no cap the limit is the body's own 5000 bytes.
      EXPECT_LE(static_cast<int64_t>(saved().size()), c.cap > 0 ? c.cap : 5000) << c.name;
    }
    if (c.expected == statusDownloaded) {
      EXPECT_EQ(saved(), body) << c.name;
    }
    server.stop();
    std::filesystem::remove(file);
  }
}

// The head comes already split into lines. status is 0 unless the first line is "HTTP/" with a
// numeric code. length is -1 when the header is missing, negative or too large for 64 bits, or
// when only a prefix of the name matches ("Content-Lengthy"). The first length and the last
// location are kept, trimmed.
TEST(AnswerHead, StatusLocationAndLength) {
  struct Case {
    std::vector<std::string> lines;
    int status;
    const char* location;
    int64_t length;
  } cases[] = {
      {{"HTTP/1.1 200 OK", "Content-Length: 42"}, 200, "", 42},
      {{"HTTP/1.0 302 Found", "location:  /x  ", "Location: /y"}, 302, "/y", -1},
      {{"HTTP/1.1 200 OK", "Content-Length: 7", "Content-Length: 9"}, 200, "", 7},
      {{"HTTP/1.1 200 OK", "Content-Length: -3"}, 200, "", -1},
      {{"HTTP/1.1 200 OK", "Content-Length: 99999999999999999999"}, 200, "", -1},
      {{"HTTP/1.1 200 OK", "Content-Lengthy: 5"}, 200, "", -1},
      {{"HTTP/1.1 2x0 OK"}, 0, "", -1},
      {{"ICY 200 OK"}, 0, "", -1},
      {{}, 0, "", -1},
  };
  for (const auto& c : cases) {
    AnswerHead head = parseAnswerHead(c.lines);
    std::string first = c.lines.empty() ? "" : c.lines[0];
    EXPECT_EQ(head.status, c.status) << first;
    // Once the status line is refused, the other fields are not checked.
    if (head.status == 0) continue;
    EXPECT_EQ(head.location, c.location) << first;
    EXPECT_EQ(head.length, c.length) << first;
  }
}
