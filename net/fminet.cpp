#include "net/fminet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmssl.h"

namespace fminet {

namespace {

int32_t timeoutMicros = defaultNetworkTimeout;
uint32_t localAddr = 0;
uint32_t remoteAddr = 0;

// How long one slice of an open-ended wait lasts before the console is pumped.
constexpr int pumpSliceMs = 50;

bool pollFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0 && (p.revents & (events | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
}

// Waits without a limit for the socket, keeping the console alive.
void waitPumping(int fd, short events) {
  while (!pollFor(fd, events, pumpSliceMs)) fmwin::keyPressed();
}

bool isTlsSocket(int socket) {
  return fmssl::tlsActive() && socket >= 0 && socket == fmssl::tlsSocket();
}

bool setBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

uint32_t socketLocalAddress(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return a.sin_addr.s_addr;
}

// TIMEOUT_REDE: a whole (optionally signed) integer; anything else keeps the default.
int32_t readTimeoutSetting() {
  std::string v = FmCrt::readSetting("FALMIRA", "TIMEOUT_REDE");
  size_t b = 0, e = v.size();
  while (b < e && static_cast<unsigned char>(v[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(v[e - 1]) <= ' ') --e;
  if (b == e) return defaultNetworkTimeout;
  const char* first = v.data() + b;
  if (*first == '+') ++first;
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(first, v.data() + e, value);
  if (ec != std::errc() || ptr != v.data() + e) return defaultNetworkTimeout;
  return value;
}

// The readiness wait in milliseconds; a negative setting means no wait.
int timeoutMs() {
  if (timeoutMicros <= 0) return 0;
  return static_cast<int>((static_cast<int64_t>(timeoutMicros) + 999) / 1000);
}

bool refill(TNetReader* r) {
  r->position = 0;
  r->fill = socketRecv(r->socket, r->buffer, readerBufferSize, 0);
  return r->fill > 0;
}

}  // namespace

bool netStartup() { return true; }

void netCleanup() {}

bool isIPv4Literal(std::string_view text) {
  if (text.size() > 15 || text.empty() || text.front() == '.') return false;
  int dots = 0;
  int groupValue = 0;
  int groupDigits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      ++dots;
      if (i + 1 >= text.size() || text[i + 1] < '0' || text[i + 1] > '9') return false;
      groupValue = 0;
      groupDigits = 0;
    } else if (c >= '0' && c <= '9') {
      if (groupDigits >= 3) return false;
      groupValue = groupValue * 10 + (c - '0');
      ++groupDigits;
      if (groupValue >= 256) return false;
    } else {
      return false;
    }
  }
  return dots >= 3;
}

uint32_t resolveHost(const std::string& host) {
  if (host.size() > 128 || host.empty()) return 0;
  if (isIPv4Literal(host)) {
    // Four decimal groups; a literal with more groups names no address (and
    // is never handed to the name lookup).
    uint32_t value = 0;
    int groups = 0;
    size_t i = 0;
    while (i <= host.size()) {
      size_t dot = host.find('.', i);
      if (dot == std::string::npos) dot = host.size();
      int group = 0;
      for (size_t k = i; k < dot; ++k) group = group * 10 + (host[k] - '0');
      value = (value << 8) | static_cast<uint32_t>(group);
      ++groups;
      i = dot + 1;
    }
    return groups == 4 ? htonl(value) : 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return 0;
  uint32_t addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return addr;
}

int tcpConnect(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  auto fail = [fd] {
    ::close(fd);
    return -1;
  };
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail();
  uint32_t addr = resolveHost(host);
  remoteAddr = addr;
  if (addr == 0 || port < 0 || port > 65535) return fail();

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = addr;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  // Connecting may take the system's whole connect timeout; wait for it with
  // the console alive rather than blocked.
  if (!setBlocking(fd, false)) return fail();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail();
    waitPumping(fd, POLLOUT);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return fail();
  }
  if (!setBlocking(fd, true)) return fail();
  localAddr = socketLocalAddress(fd);
  timeoutMicros = readTimeoutSetting();
  return fd;
}

int tlsConnect(const std::string& host, int port) {
  int fd = tcpConnect(host, port);
  if (fd < 0) return fd;
  if (!fmssl::sslConnect(fd, host)) {
    ::close(fd);
    fmssl::sslClose();
    return -1;
  }
  return fd;
}

void netClose(int socket) {
  if (socket < 0) return;
  // The channel is shut down first so its closing alert still reaches the peer.
  if (socket == fmssl::tlsSocket()) fmssl::sslClose();
  ::close(socket);
}

bool netWaitReadable(int socket) {
  if (isTlsSocket(socket) && fmssl::sslPending()) return true;
  bool readable = socket >= 0 && pollFor(socket, POLLIN, timeoutMs());
  // A readable TLS socket may hold only records without data; reading it then
  // would wait for data without the caller's limit.
  if (readable && isTlsSocket(socket)) readable = fmssl::sslReadable();
  fmwin::keyPressed();
  return readable;
}

int socketRecv(int socket, void* buffer, int size, int flags) {
  if (isTlsSocket(socket)) return fmssl::sslRead(buffer, size);
  if (socket < 0 || size < 0) return -1;
  for (;;) {
    ssize_t n = ::recv(socket, buffer, static_cast<size_t>(size), flags | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    waitPumping(socket, POLLIN);
  }
}

int socketTryRecv(int socket, void* buffer, int size) {
  if (isTlsSocket(socket)) return fmssl::sslTryRead(buffer, size);
  if (socket < 0 || size < 0) return -1;
  for (;;) {
    ssize_t n = ::recv(socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? recvWouldBlock : -1;
  }
}

bool socketPollReadable(int socket, int timeoutMs) {
  if (isTlsSocket(socket) && fmssl::sslPending()) return true;
  return socket >= 0 && pollFor(socket, POLLIN, timeoutMs);
}

int socketSend(int socket, const void* data, int length, int flags) {
  if (isTlsSocket(socket)) return fmssl::sslWrite(data, length);
  if (socket < 0 || length < 0) return -1;
  // Like a blocking send, everything is handed over before returning; the
  // console is pumped while the peer is not taking data.
  const char* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < length) {
    ssize_t n = ::send(socket, p + sent, static_cast<size_t>(length - sent),
                       flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitPumping(socket, POLLOUT);
    } else {
      return sent > 0 ? sent : -1;
    }
  }
  return sent;
}

bool netSend(int socket, std::string_view text) {
  return socketSend(socket, text.data(), static_cast<int>(text.size()), 0) > 0;
}

bool netSendLine(int socket, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  return netSend(socket, line);
}

TNetReader* netReaderOpen(int socket) {
  auto* r = new TNetReader;
  r->socket = socket;
  r->position = readerBufferSize;
  r->fill = 0;
  return r;
}

void netReaderFree(TNetReader* reader) { delete reader; }

bool netReaderHasData(TNetReader* reader) {
  if (!reader) return false;
  return reader->position < reader->fill || netWaitReadable(reader->socket);
}

bool netReaderGetByte(TNetReader* reader, uint8_t& byte) {
  if (!reader) return false;
  if (reader->position >= reader->fill && !refill(reader)) return false;
  byte = reader->buffer[reader->position++];
  return true;
}

bool netReaderReadLine(TNetReader* reader, std::string& line, int waitLimit) {
  line.clear();
  if (!reader) return false;
  int idle = 0;
  for (;;) {
    if (!netReaderHasData(reader)) {
      fmwin::delay(100);
      ++idle;
      if (waitLimit > 0 && idle > waitLimit * 10) return false;
      continue;
    }
    if (reader->position >= reader->fill && !refill(reader)) {
      if (!line.empty()) break;
      return false;
    }
    // Take the buffered bytes up to the line feed in one go.
    const uint8_t* start = reader->buffer + reader->position;
    size_t avail = static_cast<size_t>(reader->fill - reader->position);
    const void* lf = std::memchr(start, '\n', avail);
    size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) : avail;
    if (line.size() < maxLineLength) {
      size_t keep = std::min(take, maxLineLength - line.size());
      line.append(reinterpret_cast<const char*>(start), keep);
    }
    reader->position += static_cast<int32_t>(take);
    if (lf) {
      ++reader->position;
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int tcpListen(int port) {
  if (port < 0 || port > 65535) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 3) != 0) {
    ::close(fd);
    return -1;
  }
  localAddr = socketLocalAddress(fd);
  return fd;
}

int tcpAccept(int listenSocket) {
  if (listenSocket < 0) return -1;
  for (;;) {
    waitPumping(listenSocket, POLLIN);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      remoteAddr = peer.sin_addr.s_addr;
      localAddr = socketLocalAddress(fd);
      return fd;
    }
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return -1;
  }
}

int32_t networkTimeout() { return timeoutMicros; }
uint32_t localAddress() { return localAddr; }
uint32_t remoteAddress() { return remoteAddr; }

}  // namespace fminet
