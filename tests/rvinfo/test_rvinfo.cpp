// rvinfo as rolvista starts it: a watch page of our own, served chunked over
// HTTPS on 127.0.0.1 by a server whose certificate comes from a test CA.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/net/net_test_support.h"
#include "tests/support/test_env.h"

namespace {

// The page cut into small chunks, so a chunk-size line would land inside
// the markers if it were copied into the page.
std::string chunked(const std::string& body, size_t size) {
  std::string out;
  char hex[32];
  for (size_t at = 0; at < body.size(); at += size) {
    std::string piece = body.substr(at, size);
    std::snprintf(hex, sizeof hex, "%zx\r\n", piece.size());
    out += hex + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

int runRvinfo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testenv::buildDir() + "/rvinfo"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions options;
  options.environment = {"FALMIRA_INTERFACE=NENHUMA"};
  options.stdinFile = "/dev/null";
  pid_t pid = platform::spawnProgram(argv, options);
  int code = -1;
  if (pid < 0 || !platform::waitProgram(pid, 60000, code)) return -1;
  return code;
}

class Rvinfo : public ::testing::Test {
 protected:
  testenv::ScratchSettings settings;
};

TEST_F(Rvinfo, WritesTheDetailsOfAChunkedPageOverHttps) {
  nettest::Pki& pki = nettest::Pki::get();
  pki.trust();
  nettest::Cert cert = pki.issue("IP:127.0.0.1", -1, 30);
  const std::string page = testenv::readFile(testenv::sourceDir() + "/tests/fixtures/pagina_video.html");
  ASSERT_FALSE(page.empty());
  nettest::Server server(
      [&page](nettest::Connection& c) {
        c.readHead();
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
               "Transfer-Encoding: chunked\r\n\r\n" +
               chunked(page, 37));
      },
      &cert);
  // The name rolvista gives: an empty temporary file that rvinfo replaces.
  const std::string out = settings.root() + "/detalhes.txt";
  testenv::writeFile(out, "");

  EXPECT_EQ(runRvinfo({server.url("/watch?v=abcdefghijk"), out}), 0);
  // A blank in the name reaches the script as %20: that is the file written.
  const std::string blank = settings.root() + "/com espaco.txt";
  EXPECT_EQ(runRvinfo({server.url("/watch?v=abcdefghijk"), blank}), 0);
  server.stop();
  const std::string expected = testenv::readFile(testenv::sourceDir() + "/tests/fixtures/detalhes_video.esperado");
  EXPECT_EQ(testenv::readFile(out), expected);
  EXPECT_EQ(testenv::readFile(settings.root() + "/com%20espaco.txt"), expected);
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests()[0].rfind("GET /watch?v=abcdefghijk HTTP/1.1\r\nUser-Agent: navelo\r\n", 0), 0u);
}

// A page that cannot be fetched: rvinfo stops there, says nothing and leaves
// no file, so rolvista's own fallback speaks.
TEST_F(Rvinfo, APageThatCannotBeFetchedEndsSilentlyWithoutAFile) {
  const std::string log = settings.root() + "/fala.log";
  testenv::writeFile(settings.userIni(), "[FALMIRA]\r\nREGISTROFALA=" + log + "\r\n");
  testenv::HeldLocalPort refusing(false);
  const std::string out = settings.root() + "/detalhes.txt";
  testenv::writeFile(out, "");
  EXPECT_EQ(runRvinfo({"http://127.0.0.1:" + std::to_string(refusing.port()) + "/watch?v=abcdefghijk", out}), 0);
  EXPECT_NE(::access(out.c_str(), F_OK), 0) << testenv::readFile(out);
  EXPECT_EQ(testenv::readFile(log).find("Erro"), std::string::npos) << testenv::readFile(log);
}

TEST_F(Rvinfo, AnEndlessChunkGoesToDiskAndSigtermEndsIt) {
  // One chunk announced as 2^63 - 1 bytes, whose bytes never stop.
  std::atomic<int64_t> sent{0};
  nettest::Server server([&sent](nettest::Connection& c) {
    c.readHead();
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
           "7fffffffffffffff\r\n");
    const std::string block(64 * 1024, 'a');
    while (!*c.stopping && c.send(block)) sent += static_cast<int64_t>(block.size());
  });
  const std::string out = settings.root() + "/detalhes.txt";
  platform::SpawnOptions options;
  options.environment = {"FALMIRA_INTERFACE=NENHUMA"};
  pid_t pid = platform::spawnProgram({testenv::buildDir() + "/rvinfo", server.url("/watch?v=abcdefghijk"), out},
                                     options);
  ASSERT_GT(pid, 0);
  // The second request is the page's text download, the one that decodes
  // chunks: what it holds must not grow with what arrives.
  auto residentKbAfter = [&](int64_t bytes) {
    for (int i = 0; i < 1200 && (server.requests().size() < 2 || sent < bytes); ++i) ::usleep(50000);
    std::string status = testenv::readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return sent < bytes || at == std::string::npos ? -1L : std::atol(status.c_str() + at + 6);
  };
  long before = residentKbAfter(int64_t{32} << 20);
  long after = residentKbAfter(int64_t{128} << 20);
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
  EXPECT_LT(after - before, 32 * 1024) << before << " kB after 32 MB of the chunk, " << after << " kB after 128 MB";
  ::kill(pid, SIGTERM);
  int code = 0;
  bool ended = platform::waitProgram(pid, 20000, code);
  EXPECT_TRUE(ended);
  if (!ended) {
    ::kill(pid, SIGKILL);
    platform::waitProgram(pid, 20000, code);
  }
  server.stop();
}

TEST_F(Rvinfo, WithoutParametersEndsAtOnceLeavingTheFile) {
  const std::string out = settings.root() + "/intocado.txt";
  testenv::writeFile(out, "antes");
  EXPECT_EQ(runRvinfo({}), 0);
  EXPECT_EQ(testenv::readFile(out), "antes");
}

}  // namespace
