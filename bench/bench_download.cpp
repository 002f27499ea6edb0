// Throughput of downloadFile against curl on the same loopback server, in the
// same run: a 512 MB body (size configurable: bench_download [megabytes]
// [rounds]) fetched alternately by both into a file in $TMPDIR. Prints each
// run and the ratio of the best times (goal: downloadFile >= 0.9 of curl).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/fmdownload.h"
#include "platform/process.h"

namespace {

// Serves one fixed body to each loopback connection, on its own thread, from a port the kernel
// picks; one client is handled at a time, in order.
class BodyServer {
 public:
  // The zeroed address leaves port 0, so the kernel chooses a free port; any bind or listen
  // failure ends the whole benchmark.
  explicit BodyServer(int64_t size) : size_(size), chunk_(1 << 20, 'b') {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    // Reads back the port that was actually assigned, since bind asked for port 0.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, so run() sees fd_ and port_ already set.
    thread_ = std::thread([this] { run(); });
  }
  // run() checks stop_ between connections, so a transfer in progress finishes first; the join
  // must come before close so the thread never polls a closed descriptor.
  ~BodyServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop notice stop_ even when no client comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Read the request head, then answer.
      std::string head;
      char buf[4096];
      // Reads only until the blank line that ends the request head; its content is ignored, and a
      // closed or failing socket still gets the answer.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size_) +
                           "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      // Sends the body in pieces of at most 1 MiB, e.g. 512 MiB takes 512 full sends; a partial
      // send subtracts only what went, and an error leaves the client a short body.
      int64_t left = size_;
      while (left > 0) {
        size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk_.size())));
        ssize_t sent = ::send(c, chunk_.data(), n, MSG_NOSIGNAL);
        if (sent <= 0) break;
        left -= sent;
      }
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  int64_t size_;
  std::string chunk_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Non-numeric arguments read as 0 through atoll and atoi.
  int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 512;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // Megabytes here are mebibytes: 512 << 20 is 536870912 bytes, and the printed MB/s uses the same
  // unit.
  int64_t size = megabytes << 20;

  // Private settings and a console without a window or terminal.
  std::string scratch = std::filesystem::temp_directory_path() / "falmira-bench-XXXXXX";
  // mkdtemp fills the XXXXXX in place inside the string's buffer.
  if (!::mkdtemp(scratch.data())) return 1;
  ::setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
  ::setenv("FALMIRA_SYSCONFDIR", scratch.c_str(), 1);
  ::setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
  std::string target = scratch + "/download.bin";
  std::string curl = platform::findProgram("curl");
  if (curl.empty()) std::fprintf(stderr, "curl not found: only downloadFile is timed\n");

  BodyServer server(size);
  // The large start value lets the first round set each best time.
  double bestOurs = 1e9, bestCurl = 1e9;
  for (int r = 0; r < rounds; ++r) {
    std::filesystem::remove(target);
    auto t0 = std::chrono::steady_clock::now();
    int status = fmdownload::downloadFile(server.url(), target, 0);
    double ours = seconds(std::chrono::steady_clock::now() - t0);
    bool ok = status == 0 && std::filesystem::file_size(target) == static_cast<uintmax_t>(size);
    bestOurs = std::min(bestOurs, ours);
    std::printf("downloadFile: %.3f s, %.0f MB/s%s\n", ours, megabytes / ours, ok ? "" : " (FAILED)");

    if (curl.empty()) continue;
    std::filesystem::remove(target);
    t0 = std::chrono::steady_clock::now();
    pid_t pid = platform::spawnProgram({curl, "-s", "-o", target, server.url()});
    int code = -1;
    platform::waitProgram(pid, -1, code);
    double theirs = seconds(std::chrono::steady_clock::now() - t0);
    ok = code == 0 && std::filesystem::file_size(target) == static_cast<uintmax_t>(size);
    bestCurl = std::min(bestCurl, theirs);
    std::printf("curl:         %.3f s, %.0f MB/s%s\n", theirs, megabytes / theirs, ok ? "" : " (FAILED)");
  }
  if (!curl.empty())
    std::printf("throughput ratio downloadFile/curl (best of %d): %.2f\n", rounds, bestCurl / bestOurs);
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing.
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
