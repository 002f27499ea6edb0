// The network commands against loopback servers: the conformance script
// writes what it sees to a file, and the server keeps the requests exactly as
// they arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmdownload.h"
#include "tests/net/net_test_support.h"
#include "tests/roteira/roteira_test_support.h"
#include "tests/support/test_env.h"

namespace {

// Gives the text between the first and second space of a request head, which is the request line's
// target: "GET /pagina HTTP/1.1\r\n..." gives "/pagina". With fewer than two spaces it gives an
// empty string, which matches no path below and so gets the 404 answer.
std::string requestPath(const std::string& head) {
  size_t a = head.find(' ');
  size_t b = head.find(' ', a + 1);
  return a == std::string::npos || b == std::string::npos ? std::string() : head.substr(a + 1, b - a - 1);
}


// The answers of the site the script visits, by path.
void site(nettest::Connection& c, const int& port) {
  using nettest::httpAnswer;
  std::string head = c.readHead();
  std::string path = requestPath(head);
  // Redirect targets are absolute addresses on this same server, built from the port the test
  // passes in.
  std::string here = "http://127.0.0.1:" + std::to_string(port);
  if (path == "/pagina") {
    c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Length: 10\r\n", "0123456789"));
  } else if (path == "/retoma") {
    // Only a request asking to resume at byte 4 gets the last four bytes as 206; any other gets
    // all eight. The second request checked below carries exactly this Range line.
    if (head.find("Range: bytes=4-\r\n") != std::string::npos) {
      c.send(httpAnswer("HTTP/1.1 206 Partial Content", "Content-Length: 4\r\n", "efgh"));
    } else {
      c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Length: 8\r\n", "abcdefgh"));
    }
  } else if (path == "/texto") {
    c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", "linha 1\nlinha 2\n"));
  } else if (path == "/volta") {
    c.send(httpAnswer("HTTP/1.1 302 Found", "Location: " + here + "/pagina\r\n", ""));
  } else if (path == "/curta") {
    // Announces 10 bytes but sends 9, so the body ends short.
    c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Length: 10\r\n", "012345678"));
  } else if (path == "/ciclo") {
    // Points back at itself, so only the client's own redirect limit stops the chain; the test
    // counts the requests that reach this path.
    c.send(httpAnswer("HTTP/1.1 301 Moved", "Location: " + here + "/ciclo\r\n", ""));
  } else if (path == "/eco") {
    // The length 5 covers "eco\r\n" exactly; the handler then holds the connection open until the
    // server stops, so the client has to close it.
    c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Length: 5\r\n", "eco\r\n"));
    c.waitForStop();  // the script closes the connection
  } else {
    // Any other path, such as the /falta of the third request, gets an empty 404.
    c.send(httpAnswer("HTTP/1.1 404 Not Found", "Content-Length: 0\r\n", ""));
  }
}

TEST(RoteiraRede, ConformanceScriptAndRequestLines) {
  testenv::ScratchSettings settings;
  const std::string work = settings.root() + "/trabalho";
  const std::string output = settings.root() + "/saida.txt";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  // The handler captures port by reference, so it reads the bound port assigned on the next line
  // rather than the 0 it starts with.
  int port = 0;
  nettest::Server server([&port](nettest::Connection& c) { site(c, port); });
  port = server.port();
  // Its port number is the fourth script parameter, after the output file, the work directory and
  // the site's port.
  testenv::HeldLocalPort refused(false);

  std::string error;
  roteira::RunResult result = roteiratest::runScriptFile(
      std::string(ROTEIRA_SCRIPTS_DIR) + "/rede.rot",
      {output, work, std::to_string(port), std::to_string(refused.port())}, error);
  server.stop();
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(result.code, 0) << "falhou na linha " << result.lastLine;
  EXPECT_EQ(testenv::readFile(output), testenv::readFile(std::string(ROTEIRA_SCRIPTS_DIR) + "/rede.esperado"));

  // Requests are compared in arrival order, as exact text, so header order, the letter case of
  // "Close" and the empty User-Agent value of the third all count.
  std::vector<std::string> requests = server.requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0],
            "GET /pagina HTTP/1.1\r\nUser-Agent: navelo\r\nAccept: */*\r\n"
            "Accept-Encoding: identity\r\nHost: 127.0.0.1\r\nConnection: Close\r\n\r\n");
  EXPECT_EQ(requests[1],
            "GET /retoma HTTP/1.1\r\nUser-Agent: navelo\r\nAccept: */*\r\n"
            "Accept-Encoding: identity\r\nHost: 127.0.0.1\r\nConnection: Close\r\n"
            "Range: bytes=4-\r\nCookie: biscoito=1\r\n\r\n");
  EXPECT_EQ(requests[2],
            "GET /falta HTTP/1.1\r\nUser-Agent: \r\nAccept: */*\r\n"
            "Accept-Encoding: identity\r\nHost: 127.0.0.1\r\nConnection: Close\r\n\r\n");
  // The text page is asked for a second time, the way a browser would.
  EXPECT_EQ(requests[4],
            "GET /texto HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: navelo\r\n"
            "Connection: close\r\nAccept-Language: pt-br\r\nUA-CPU: x86\r\n\r\n");
  // The first request and 20 redirects; the 21st redirect is not followed.
  long cycles = std::count_if(requests.begin(), requests.end(),
                              [](const std::string& r) { return requestPath(r) == "/ciclo"; });
  // 21 is the first request plus 20 followed redirects.
  EXPECT_EQ(cycles, 21);
}

}  // namespace

namespace {

// TRAZDAREDE goes through the proxy of the settings: the whole address in the
// request line, the proxy's own answer saved.
TEST(RoteiraRede, TrazDaRedeGoesThroughTheProxy) {
  testenv::ScratchSettings settings;
  nettest::Server proxy(nettest::answerWith(nettest::httpAnswer("HTTP/1.1 200 OK", "Content-Length: 2\r\n", "ok")));
  // The host in the address uses the reserved .invalid domain, which never resolves, so a saved
  // "ok" can only have come through this proxy.
  FmCrt::writeSetting("FALMIRA", "PROXY", "127.0.0.1:" + std::to_string(proxy.port()));
  const std::string file = settings.root() + "/via.txt";
  roteira::RunResult r = roteiratest::runLines(
      {"trazdarede \"http://video.invalid/pagina\" \"" + file + "\" 0 \"\" \"navelo\" x", "checa s"});
  proxy.stop();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(roteira::getVariable({false, 'X' - 'A'}), "0");
  EXPECT_EQ(testenv::readFile(file), "ok");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The request line must carry the whole absolute address, the form sent to a proxy, not only the
  // path.
  EXPECT_EQ(proxy.requests()[0].rfind("GET http://video.invalid/pagina HTTP/1.1\r\n", 0), 0u) << proxy.requests()[0];
}

}  // namespace

namespace {

// Answers that misbehave, by path.
void hostileSite(nettest::Connection& c) {
  std::string head = c.readHead();
  std::string path = requestPath(head);
  // Head shared by the chunked answers; each one sends its own chunks after it.
  const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Sends the piece again and again until the server is stopping or a send fails, so the client
  // gets data without end.
  auto endlessly = [&c](const std::string& piece) {
    while (!*c.stopping && c.send(piece)) {
    }
  };
  if (path == "/linhas") {
    // The chunks cut the line ends in the middle: "linha 1\r" (8 bytes), "\nlinha 2" (8 bytes),
    // then "\n" (1 byte).
    c.send(page + "8\r\nlinha 1\r\r\n8\r\n\nlinha 2\r\n1\r\n\n\r\n0\r\n\r\n");
  } else if (path == "/hex") {
    // A size written with a 0x prefix; the matching case expects result 1.
    c.send(page + "0x10\r\n0123456789abcdef\r\n0\r\n\r\n");
  } else if (path == "/enorme") {
    // Announces a chunk of 0x7fffffffffffffff bytes and then streams 'a' without end; the case
    // queues Esc and 'S' to stop it, and expects result 0 with both keys consumed.
    c.send(page + "7fffffffffffffff\r\n");
    endlessly(std::string(4096, 'a'));
  } else if (path == "/cabecalho") {
    // A status line, then header lines without end and never the blank line that closes a head;
    // the case expects result 1 under the head limits the test sets.
    c.send("HTTP/1.1 200 OK\r\n");
    endlessly("X-Mais: 1\r\n");
  } else if (path == "/parado") {
    // Promises 1000 bytes, sends 10, then only reads, so only the client's idle limit ends the
    // download.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
    c.readAll();  // silent until the client gives up
  } else if (path == "/relativo") {
    // The relative "ok" resolves against /relativo to /ok, which falls to the last branch and
    // answers "ok".
    c.send(nettest::httpAnswer("HTTP/1.1 302 Found", "Location: ok\r\n", ""));
  } else {
    c.send(nettest::httpAnswer("HTTP/1.1 200 OK", "Content-Length: 2\r\n", "ok"));
  }
}

}  // namespace

TEST(RoteiraRede, TrazDaRedeBoundsWhatAServerSendsAndReadsAddressesWhole) {
  testenv::ScratchSettings settings;
  // The network timeout and the head and idle limits are set to about a second and a half, so the
  // stalled cases end quickly; the earlier limits are kept in saved.
  FmCrt::writeSetting("FALMIRA", "TIMEOUT_REDE", "1000");
  fmdownload::Limits saved = fmdownload::limits(), bounds;
  bounds.head.totalMs = 1500;
  bounds.idleMs = 1500;
  fmdownload::setLimits(bounds);
  nettest::Server server(hostileSite);
  const std::string port = std::to_string(server.port());
  const std::string file = settings.root() + "/pagina.txt";
  struct Case {
    const char* name;
    std::string url;
    std::vector<uint8_t> keys;
    const char* result;
    const char* saved;  // nullptr: not checked
    std::string asked;  // the request line's path; empty: not checked
  } cases[] = {
      {"a port text inside the path", server.url("/a:" + port + "/b?t=:" + port), {}, "0", "ok",
       "/a:" + port + "/b?t=:" + port},
      {"chunks cutting line ends", server.url("/linhas"), {}, "0", "linha 1\r\nlinha 2\r\n\r\n", ""},
      {"a chunk size written 0x10", server.url("/hex"), {}, "1", nullptr, ""},
      {"an endless chunk stopped with Esc", server.url("/enorme"), {27, 'S'}, "0", nullptr, ""},
      {"endless header lines", server.url("/cabecalho"), {}, "1", nullptr, ""},
      {"10 bytes of 1000, then silence", server.url("/parado"), {}, "1", nullptr, ""},
      {"a relative Location", server.url("/relativo"), {}, "0", "ok", ""},
  };
  // The file is removed first so a file left by an earlier case cannot pass the saved-text check.
  // The request count is taken before the run so this case's request is found at index before.
  for (const auto& c : cases) {
    ::unlink(file.c_str());
    size_t before = server.requests().size();
    for (uint8_t k : c.keys) fmwin::queueKey(&k, 1);
    roteira::RunResult r = roteiratest::runLines({"trazdarede \"" + c.url + "\" \"" + file + "\" 0 \"\" \"navelo\" x"});
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_EQ(roteira::getVariable({false, 'X' - 'A'}), c.result) << c.name;
    if (c.saved) {
      EXPECT_EQ(testenv::readFile(file), c.saved) << c.name;
    }
    if (!c.asked.empty()) {
      ASSERT_GT(server.requests().size(), before) << c.name;
      EXPECT_EQ(requestPath(server.requests()[before]), c.asked) << c.name;
    }
    // Every key a case queued must have been read by the download.
    EXPECT_EQ(fmwin::keyCount(), 0) << c.name;
  }
  server.stop();
  // Puts back the limits saved at the start.
  fmdownload::setLimits(saved);
}

TEST(RoteiraRede, TrazDaRedeReachesAnIPv6Address) {
  // Skips when the machine has no ::1 loopback.
  if (!nettest::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  testenv::ScratchSettings settings;
  nettest::Server server(nettest::answerWith(nettest::httpAnswer("HTTP/1.1 200 OK", "Content-Length: 2\r\n", "ok")),
                         nullptr, /*ipv6=*/true);
  const std::string file = settings.root() + "/v6.txt";
  roteira::RunResult r = roteiratest::runLines({"trazdarede \"" + server.url("/v6") + "\" \"" + file + "\" 0 \"\" \"navelo\" x"});
  server.stop();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(roteira::getVariable({false, 'X' - 'A'}), "0");
  EXPECT_EQ(testenv::readFile(file), "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  // The Host header must carry the IPv6 literal inside brackets.
  EXPECT_NE(server.requests()[0].find("\r\nHost: [::1]\r\n"), std::string::npos) << server.requests()[0];
}
