/*
 * Helpers that tests share: a scratch root under /tmp whose config and etc folders XDG_CONFIG_HOME
 * and FALMIRA_SYSCONFDIR point at (the destructor removes the tree), whole-file reading and
 * writing, finding the build and source trees, finding processes by words of their command line,
 * and loopback TCP ports. boundLoopbackSocket binds port 0 so the kernel picks a free port;
 * freeLocalPort closes that socket at once, while HeldLocalPort keeps it bound for its own life,
 * listening when asked.
 */
#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testenv {

ScratchSettings::ScratchSettings() {
  char tmpl[] = "/tmp/falmira-test-XXXXXX";
  // mkdtemp fills in the XXXXXX inside tmpl itself, so the template must be a writable array, not
  // a string literal.
  root_ = ::mkdtemp(tmpl);
  std::filesystem::create_directories(root_ + "/config");
  std::filesystem::create_directories(root_ + "/etc");
  ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  ::setenv("FALMIRA_SYSCONFDIR", (root_ + "/etc").c_str(), 1);
}

ScratchSettings::~ScratchSettings() {
  std::error_code ec;
  // The error_code overload makes a failed removal silent instead of throwing from a destructor.
  std::filesystem::remove_all(root_, ec);
}

std::string readFile(const std::string& path) {
  // A missing or unreadable file reads nothing, so the answer is an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  // Missing parent folders are made first, so a path deep inside a fresh scratch folder can be
  // written in one call.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string buildDir() {
  const char* b = std::getenv("FALMIRA_BUILD_DIR");
  if (b) return b;
  // ctest may not pass the variable (CMake 3.25's test discovery splits the
  // ENVIRONMENT list); test programs live in <build>/tests, benchmarks in
  // <build>/bench.
  std::error_code ec;
  // Without the variable, the executable's own path decides: /b/tests/unit has the folder "tests"
  // and gives /b; a program anywhere else falls back to the current directory.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path folder = exe.parent_path().filename();
  if (!ec && (folder == "tests" || folder == "bench")) return exe.parent_path().parent_path().string();
  return ".";
}

std::string sourceDir() {
  const char* s = std::getenv("FALMIRA_SOURCE");
  // An empty FALMIRA_SOURCE counts as unset; the fallback is the compile-time FALMIRA_SOURCE_DIR.
  return (s && *s) ? s : FALMIRA_SOURCE_DIR;
}

std::vector<pid_t> processesWith(const std::vector<std::string>& words) {
  std::vector<pid_t> found;
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    // Only the numeric entries of /proc are processes.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string cmd = readFile(std::string("/proc/") + e->d_name + "/cmdline");
    // cmdline separates arguments with NULs; as spaces, a word may span two arguments, such as
    // "--config-dir /x".
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    // An empty command line never matches, even for an empty list of words.
    bool all = !cmd.empty();
    for (const std::string& w : words) all = all && cmd.find(w) != std::string::npos;
    if (all) found.push_back(std::atoi(e->d_name));
  }
  if (d) ::closedir(d);
  return found;
}

namespace {

// A socket bound to a port the system chose on 127.0.0.1; -1 on failure.
int boundLoopbackSocket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads back which port it chose.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    port = 0;
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

int connectLocal(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int freeLocalPort() {
  int port = 0;
  int fd = boundLoopbackSocket(port);
  // Closing frees the port again, so another program can take it before the caller binds it.
  if (fd >= 0) ::close(fd);
  return port;
}

HeldLocalPort::HeldLocalPort(bool listening) {
  fd_ = boundLoopbackSocket(port_);
  // Bound but not listening, the port refuses connections; listening, they wait in a backlog of 4
  // and are never accepted.
  if (fd_ >= 0 && listening) ::listen(fd_, 4);
}

HeldLocalPort::~HeldLocalPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testenv
