/*
 * Talks to a running mpv over its Unix socket. send writes one JSON line with a fresh request id,
 * receive drains the non-blocking socket into pending_, and takeLines splits complete lines into
 * events_ and replies_. request ties these together, waiting in short slices for the reply with
 * its id while events pile up for nextEvent.
 */
#include "rolvista/rv_mpvipc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "console/fmwin.h"

namespace rv_mpvipc {

namespace {

// A wait is cut into slices this long so the console is pumped between them.
constexpr int kSliceMs = 10;
// More than this without a line end is not mpv talking.
constexpr size_t kMaxLine = size_t{1} << 22;

}  // namespace

Client::~Client() { close(); }

// Any earlier connection is closed first. A path that leaves no room for the ending null is
// refused, and a failed connect is not retried.
bool Client::connect(const std::string& path) {
  close();
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

// Leaves events_ alone, so events read before the close can still be taken.
void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
  replies_.clear();
}

// Partial writes continue from where they stopped. EAGAIN or EINTR waits in 10 ms polls for at
// most 5 s in all, and any other failure closes the connection. MSG_NOSIGNAL keeps a player that
// has gone from raising SIGPIPE.
int Client::send(const Json& command) {
  if (fd_ < 0) return -1;
  int id = nextId_++;
  std::string line = Json{{"command", command}, {"request_id", id}}.dump() + "\n";
  size_t done = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (done < line.size()) {
    ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, kSliceMs);
      continue;
    }
    close();
    return -1;
  }
  return id;
}

bool Client::receive(int waitMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return true;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      // A line that grows past kMaxLine with no newline ends the connection.
      if (pending_.size() > kMaxLine && pending_.find('\n') == std::string::npos) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the socket is drained for now.
    if (n < 0 && errno == EAGAIN) {
      takeLines();
      return true;
    }
    break;  // the end of the stream, or an error
  }
  takeLines();
  ::close(fd_);
  fd_ = -1;
  return false;
}

void Client::takeLines() {
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    // Parsing is done without exceptions: a broken line gives a value that is not an object and is
    // skipped. An unfinished tail stays in pending_ for the next receive.
    Json message = Json::parse(pending_.begin() + static_cast<long>(start),
                               pending_.begin() + static_cast<long>(end), nullptr, false);
    if (!message.is_object()) continue;
    if (message.contains("event")) events_.push_back(std::move(message));
    else if (message.contains("request_id")) replies_.push_back(std::move(message));
  }
  pending_.erase(0, start);
}

bool Client::request(const Json& command, Json& data, int timeoutMs) {
  int id = send(command);
  if (id < 0) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (!replies_.empty()) {
      Json reply = std::move(replies_.front());
      replies_.pop_front();
      // Replies to earlier requests that gave up waiting are dropped here.
      if (!reply["request_id"].is_number_integer() || reply["request_id"].get<int>() != id) continue;
      data = reply.contains("data") ? reply["data"] : Json();
      return reply.value("error", std::string()) == "success";
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    bool open = receive(kSliceMs);
    if (pumpConsole) fmwin::pumpMessages();
    // A closed connection ends the wait once no reply is left to check.
    if (!open && replies_.empty()) return false;
  }
}

bool Client::nextEvent(Json& event) {
  if (events_.empty()) return false;
  event = std::move(events_.front());
  events_.pop_front();
  return true;
}

}  // namespace rv_mpvipc
