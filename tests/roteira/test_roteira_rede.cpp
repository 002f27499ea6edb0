// The network commands against loopback servers: the conformance script
// writes what it sees to a file, and the server keeps the requests exactly as
// they arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "console/FmCrt_console.h"
#include "tests/net/net_test_support.h"
#include "tests/roteira/roteira_test_support.h"
#include "tests/support/test_env.h"

namespace {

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
  std::string here = "http://127.0.0.1:" + std::to_string(port);
  if (path == "/pagina") {
    c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Length: 10\r\n", "0123456789"));
  } else if (path == "/retoma") {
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
    c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Length: 10\r\n", "012345678"));
  } else if (path == "/ciclo") {
    c.send(httpAnswer("HTTP/1.1 301 Moved", "Location: " + here + "/ciclo\r\n", ""));
  } else if (path == "/eco") {
    c.send(httpAnswer("HTTP/1.1 200 OK", "Content-Length: 5\r\n", "eco\r\n"));
    c.waitForStop();  // the script closes the connection
  } else {
    c.send(httpAnswer("HTTP/1.1 404 Not Found", "Content-Length: 0\r\n", ""));
  }
}

TEST(RoteiraRede, ConformanceScriptAndRequestLines) {
  testenv::ScratchSettings settings;
  const std::string work = settings.root() + "/trabalho";
  const std::string output = settings.root() + "/saida.txt";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  int port = 0;
  nettest::Server server([&port](nettest::Connection& c) { site(c, port); });
  port = server.port();
  testenv::HeldLocalPort refused(false);

  std::string error;
  roteira::RunResult result = roteiratest::runScriptFile(
      std::string(ROTEIRA_SCRIPTS_DIR) + "/rede.rot",
      {output, work, std::to_string(port), std::to_string(refused.port())}, error);
  server.stop();
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(result.code, 0) << "falhou na linha " << result.lastLine;
  EXPECT_EQ(testenv::readFile(output), testenv::readFile(std::string(ROTEIRA_SCRIPTS_DIR) + "/rede.esperado"));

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
  EXPECT_EQ(cycles, 21);
}

}  // namespace

namespace {

// TRAZDAREDE goes through the proxy of the settings: the whole address in the
// request line, the proxy's own answer saved.
TEST(RoteiraRede, TrazDaRedeGoesThroughTheProxy) {
  testenv::ScratchSettings settings;
  nettest::Server proxy(nettest::answerWith(nettest::httpAnswer("HTTP/1.1 200 OK", "Content-Length: 2\r\n", "ok")));
  FmCrt::writeSetting("FALMIRA", "PROXY", "127.0.0.1:" + std::to_string(proxy.port()));
  const std::string file = settings.root() + "/via.txt";
  roteira::RunResult r = roteiratest::runLines(
      {"trazdarede \"http://video.invalid/pagina\" \"" + file + "\" 0 \"\" \"navelo\" x", "checa s"});
  proxy.stop();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(roteira::getVariable({false, 'X' - 'A'}), "0");
  EXPECT_EQ(testenv::readFile(file), "ok");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].rfind("GET http://video.invalid/pagina HTTP/1.1\r\n", 0), 0u) << proxy.requests()[0];
}

}  // namespace
