/*
 * Launches the build folder's rvbusca on a loopback port for a test and talks raw HTTP to it. The
 * constructor makes a unique log file, starts the program with its output sent there, and polls
 * connectLocal until it accepts. The destructor stops whatever is still running and deletes the
 * log. httpGet builds a request, httpExchange writes it and reads until the server closes, and
 * splitReply cuts the bytes into status, head and body.
 */
#include "tests/rvbusca/rvbusca_runner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "tests/support/test_env.h"

namespace testenv {

std::string fakeYtdlpPath() { return buildDir() + "/tests/fake_ytdlp"; }

RvbuscaRunner::RvbuscaRunner(const std::vector<std::string>& extra) {
  char tmpl[] = "/tmp/rvbusca-log-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd >= 0) ::close(fd);
  logFile_ = tmpl;
  // Up to five attempts, each on a fresh port, because the port freeLocalPort picked can be taken
  // before rvbusca binds it.
  for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
    port_ = freeLocalPort();
    std::vector<std::string> argv = {buildDir() + "/rvbusca", "--porta", std::to_string(port_)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    platform::SpawnOptions o;
    o.hidden = true;
    o.stdoutFile = logFile_;
    pid_ = platform::spawnProgram(argv, o);
    if (pid_ < 0) return;
    for (int i = 0; i < 200 && !ready_; ++i) {
      int c = connectLocal(port_);
      if (c >= 0) {
        ::close(c);
        ready_ = true;
        break;
      }
      if (!platform::programRunning(pid_)) break;  // the port was taken meanwhile
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A failed attempt is killed and reaped and pid_ is reset, so later attempts and the
    // destructor leave that process alone.
    if (!ready_) {
      ::kill(pid_, SIGKILL);
      int code;
      platform::waitProgram(pid_, 2000, code);
      pid_ = -1;
    }
  }
}

RvbuscaRunner::~RvbuscaRunner() {
  if (pid_ > 0 && platform::programRunning(pid_)) {
    ::kill(pid_, SIGTERM);
    int code;
    if (!platform::waitProgram(pid_, 3000, code)) {
      ::kill(pid_, SIGKILL);
      platform::waitProgram(pid_, 3000, code);
    }
  }
  ::unlink(logFile_.c_str());
}

std::string RvbuscaRunner::errors() const { return readFile(logFile_); }

bool RvbuscaRunner::endsWithin(int ms) {
  int code;
  // A process already reaped counts as ended; setting pid_ to -1 afterwards keeps the destructor
  // from signalling it.
  if (pid_ <= 0) return true;
  if (!platform::waitProgram(pid_, ms, code)) return false;
  pid_ = -1;
  return true;
}

std::string httpExchange(int port, const std::string& request) {
  int fd = connectLocal(port);
  if (fd < 0) return {};
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t w = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  std::string reply;
  char buf[65536];
  for (;;) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    reply.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return reply;
}

HttpReply splitReply(const std::string& raw) {
  HttpReply r;
  size_t end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  // For "HTTP/1.1 502 Bad Gateway", offset 9 is the first status digit and atoi reads 502.
  if (raw.size() > 12 && raw.compare(0, 5, "HTTP/") == 0) r.status = std::atoi(raw.c_str() + 9);
  return r;
}

HttpReply httpGet(int port, const std::string& target) {
  return splitReply(httpExchange(port, "GET " + target +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
}

}  // namespace testenv
