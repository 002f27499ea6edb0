// A real BRLTTY drives a virtual display whose other end is this test: the
// cells rolvista writes through BrlAPI are read back, and braille keys are
// pressed on the display's side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/fmbrunif.h"
#include "platform/process.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whether something listens on the loopback port (BRLTTY's interface comes up
// a moment after its driver).
bool acceptsConnections(int port, int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    ::poll(nullptr, 0, 50);
  }
  return false;
}

// The display end of BRLTTY's virtual driver: a line protocol on a Unix socket.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& path) : path_(path) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 1);
  }
  ~VirtualDisplay() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_);
    ::unlink(path_.c_str());
  }
  bool accept(int cells, int timeoutMs) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0 && send("cells " + std::to_string(cells));
  }
  bool send(const std::string& line) {
    std::string l = line + "\n";
    return ::write(conn_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  // Waits until the display shows `dots` (the driver's "1|12| |..." form);
  // empty `dots` takes whatever the display shows first.
  bool waitForCells(const std::string& dots, int timeoutMs, std::string& last) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      size_t nl;
      while ((nl = in_.find('\n')) != std::string::npos) {
        std::string line = in_.substr(0, nl);
        in_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Braille \"", 0) == 0) {
          last = line.substr(9, line.size() - 10);
          if (last == dots || dots.empty()) return true;
        }
      }
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        char buf[4096];
        ssize_t n = ::read(conn_, buf, sizeof buf);
        if (n <= 0) return false;
        in_.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  }

 private:
  std::string path_;
  int listen_ = -1;
  int conn_ = -1;
  std::string in_;
};

// The cells of a console row as the virtual driver writes them.
std::string expectedCells(const std::string& row, int cells) {
  fmbrunif::resetBrailleState();
  std::string braille = fmbrunif::textToBraille(row);
  braille.resize(static_cast<size_t>(cells), ' ');
  std::string out;
  for (int i = 0; i < cells; ++i) {
    if (i) out += '|';
    uint8_t d = fmbrunif::brailleCell(static_cast<uint8_t>(braille[i]));
    if (d == 0) out += ' ';
    for (int dot = 0; dot < 8; ++dot)
      if (d & (1 << dot)) out += static_cast<char>('1' + dot);
  }
  return out;
}

TEST(BrailleDisplay, RolvistaShowsItsPromptAndTypesDisplayKeys) {
  std::string brltty = platform::findProgram("brltty");
  ASSERT_FALSE(brltty.empty()) << "brltty is a test dependency";
  testenv::ScratchSettings settings;
  const std::string dir = settings.root();
  VirtualDisplay display(dir + "/vr.sock");

  // BrlAPI on loopback TCP: its port is 4101 + the host number.
  const int port = testenv::freeLocalPort();
  const std::string host = "127.0.0.1:" + std::to_string(port - 4101);
  platform::SpawnOptions bo;
  bo.stdoutFile = dir + "/brltty.log";
  pid_t daemon = platform::spawnProgram({brltty, "-n", "-e", "-q", "-A", "host=" + host + ",auth=none", "-b", "vr",
                                         "-d", "client:" + dir + "/vr.sock", "-x", "no", "-s", "no", "-f",
                                         "/dev/null", "-l", "warning"},
                                        bo);
  ASSERT_GT(daemon, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      int status;
      ::waitpid(pid, &status, 0);
    }
  } stopDaemon{daemon};
  ASSERT_TRUE(display.accept(40, 20000)) << testenv::readFile(dir + "/brltty.log");
  ASSERT_TRUE(acceptsConnections(port, 20000)) << testenv::readFile(dir + "/brltty.log");
  // BRLTTY's own first text on the display says it has finished setting the
  // display up; a client that connects earlier can be told it has no cells.
  std::string first;
  ASSERT_TRUE(display.waitForCells("", 20000, first)) << testenv::readFile(dir + "/brltty.log");

  // rolvista headless, its standard input held open by the test.
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  const std::string program = testenv::buildDir() + "/rolvista";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
    ::setenv("BRLAPI_HOST", host.c_str(), 1);
    ::setenv("BRLAPI_AUTH", "none", 1);
    ::execl(program.c_str(), "rolvista", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  Stop stopProgram{pid};

  std::string prompt = "Qual sua busca: ";
  prompt.resize(80, ' ');
  std::string last;
  EXPECT_TRUE(display.waitForCells(expectedCells(prompt, 40), 20000, last)) << last;
  display.send("PassDots 3");  // dots 1 and 2: b
  std::string typed = "Qual sua busca: b";
  typed.resize(80, ' ');
  EXPECT_TRUE(display.waitForCells(expectedCells(typed, 40), 10000, last)) << last;
  ::close(in[1]);  // the end of input ends the program
}

}  // namespace
