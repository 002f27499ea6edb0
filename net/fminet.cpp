/*
 * Gives the program its TCP and TLS sockets on POSIX, keeping the console responsive through every
 * wait. Hosts become addresses either directly (dotted or IPv6 literals) or through glibc's
 * asynchronous resolver, which is polled in short slices. Connections start non-blocking to
 * addresses of alternating families; the first to complete is switched to blocking and the others
 * are closed. Reads and writes go through fmssl when the socket is the one it reports, otherwise
 * through non-blocking recv/send that pump the console between tries. TNetReader buffers received
 * bytes for line, head and block reads, and the last local and remote addresses and the timeout
 * are kept as module state.
 */
#include "net/fminet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmssl.h"
#include "platform/console_signals.h"

namespace fminet {

namespace {

// In microseconds. Re-read from the setting on each successful tcpConnect; a value of 0 or below
// turns every readiness wait into a check that does not wait.
int32_t timeoutMicros = defaultNetworkTimeout;
// Both addresses are IPv4 in network byte order, and 0 when the address is IPv6 or unknown; the
// texts hold either family.
uint32_t localAddr = 0;
uint32_t remoteAddr = 0;
std::string localText;
std::string remoteText;

// How long one slice of an open-ended wait lasts before the console is pumped.
constexpr int pumpSliceMs = 50;

// Retries on EINTR, starting the full timeout again each time. Hangup, error and invalid
// descriptor also count as ready, so the caller goes on to read and sees the failure instead of
// waiting. A timeout of 0 checks without waiting.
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

// Only the single socket fmssl reports while TLS is active is encrypted; every other descriptor is
// plain.
bool isTlsSocket(int socket) {
  return fmssl::tlsActive() && socket >= 0 && socket == fmssl::tlsSocket();
}

bool setBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// One address of a name, ready for connect().
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The copy is clamped to the storage size. A length of 0 leaves the family at 0, which ipv4Of
// turns into 0 and textOf into an empty text.
Address fromSockaddr(const sockaddr* a, socklen_t length) {
  Address r;
  r.length = std::min<socklen_t>(length, sizeof r.storage);
  std::memcpy(&r.storage, a, r.length);
  return r;
}

uint32_t ipv4Of(const Address& a) {
  if (a.family() != AF_INET) return 0;
  return reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr;
}

// Gives an empty text for any family other than IPv4 and IPv6.
std::string textOf(const Address& a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.family() == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr, text, sizeof text);
  } else if (a.family() == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&a.storage);
    // An IPv4 peer seen through an IPv6 socket reads as its dotted form.
    if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
      ::inet_ntop(AF_INET, six->sin6_addr.s6_addr + 12, text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
    }
  }
  return text;
}

void setRemote(const Address& a) {
  remoteAddr = ipv4Of(a);
  remoteText = textOf(a);
}

// When getsockname fails, the length becomes 0, so the local address is recorded as 0 and an empty
// text.
void recordLocal(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) len = 0;
  Address local = fromSockaddr(reinterpret_cast<sockaddr*>(&a), len);
  localAddr = ipv4Of(local);
  localText = textOf(local);
}

// The four groups of a dotted literal; false when there are more (such a
// text passes the literal rule but names no address).
bool literalIPv4(const std::string& host, uint32_t& address) {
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
  address = htonl(value);
  return groups == 4;
}

// A bounded wait that keeps the console alive and listens for its cancel key.
class Waiter {
 public:
  enum class State { Waiting, TimedOut, Cancelled };
  // A negative limit counts as 0, so the first check already reports TimedOut. With keysCancel
  // false only time can end the wait; escCancels adds Esc to Ctrl+Z.
  Waiter(int limitMs, bool escCancels, bool keysCancel = true)
      : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0))),
        esc_(escCancels),
        keys_(keysCancel) {}
  // Milliseconds left, rounded up; 0 once the limit is reached.
  int left() const {
    // Rounding up keeps a remainder of, say, 0.4 ms at 1, so check() still answers Waiting until
    // the time has truly passed.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<int64_t>(ms, 0));
  }
  // Lets the console handle its events, then tells whether to go on.
  State check() {
    fmwin::keyPressed();
    // The console is pumped before the keys are looked at, so a key pressed during the last slice
    // can still cancel.
    if (keys_ && takeCancelKey(esc_)) return State::Cancelled;
    return left() > 0 ? State::Waiting : State::TimedOut;
  }

 private:
  std::chrono::steady_clock::time_point end_;
  bool esc_;
  bool keys_;
};

// How long one slice of a bounded wait sleeps before the console is pumped.
constexpr int waitSliceMs = 20;

// One lookup of glibc's asynchronous resolver. Its helper thread may still
// use the request after we stop waiting, so an abandoned lookup is kept until
// it has finished and freed then.
struct Lookup {
  // The Lookup owns the name and hints that the request points to, so they stay valid as long as
  // the resolver thread can read them; list is the one-element array getaddrinfo_a expects.
  enum Outcome { Found, NotFound, Cancelled };
  std::string name;
  addrinfo hints{};
  gaicb request{};
  gaicb* list[1] = {&request};
};

// A function-level static that lives for the whole process; its entries are freed only by
// reapAbandonedLookups.
std::vector<Lookup*>& abandonedLookups() {
  static std::vector<Lookup*> lookups;
  return lookups;
}

void freeLookup(Lookup* l) {
  if (l->request.ar_result) ::freeaddrinfo(l->request.ar_result);
  delete l;
}

// Runs before each new asynchronous lookup: it frees every abandoned lookup that has finished and
// keeps those still in progress.
void reapAbandonedLookups() {
  auto& list = abandonedLookups();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](Lookup* l) {
                              if (::gai_error(&l->request) == EAI_INPROGRESS) return false;
                              freeLookup(l);
                              return true;
                            }),
             list.end());
}

// The lookups ask for no service, so the port is written into each address here. Entries that are
// byte-for-byte identical to one already gathered are dropped, as are families other than IPv4 and
// IPv6.
void appendResults(const addrinfo* res, int port, std::vector<Address>& out) {
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    Address a = fromSockaddr(ai->ai_addr, ai->ai_addrlen);
    if (a.family() == AF_INET)
      reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(static_cast<uint16_t>(port));
    else
      reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(static_cast<uint16_t>(port));
    bool seen = std::any_of(out.begin(), out.end(), [&a](const Address& b) {
      return b.length == a.length && std::memcmp(&b.storage, &a.storage, a.length) == 0;
    });
    if (!seen) out.push_back(a);
  }
}

// Happy-eyeballs order: the families take turns, each keeping the order
// the resolver gave.
std::vector<Address> interleaveFamilies(const std::vector<Address>& in) {
  // The family of the first address leads. Example: [A6, B6, C4] splits into [A6, B6] and [C4] and
  // comes out as [A6, C4, B6].
  if (in.empty()) return in;
  std::vector<Address> first, second, out;
  for (const Address& a : in) (a.family() == in[0].family() ? first : second).push_back(a);
  for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) out.push_back(first[i]);
    if (i < second.size()) out.push_back(second[i]);
  }
  return out;
}

// The addresses of a host, literals converted directly and names looked up
// while the console keeps answering.
Lookup::Outcome resolveAll(std::string host, int port, int family, Waiter& waiter,
                         std::vector<Address>& out) {
  out.clear();
  // Brackets from a URL host such as "[::1]" are removed before any check.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.size() > 128 || port < 0 || port > 65535) return Lookup::NotFound;
  // A dotted literal never reaches the resolver. A text with more than four groups, or a request
  // for a family other than IPv4, gives NotFound.
  if (isIPv4Literal(host)) {
    uint32_t v4 = 0;
    if (!literalIPv4(host, v4) || (family != AF_UNSPEC && family != AF_INET)) return Lookup::NotFound;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = v4;
    a.sin_port = htons(static_cast<uint16_t>(port));
    out.push_back(fromSockaddr(reinterpret_cast<sockaddr*>(&a), sizeof a));
    return Lookup::Found;
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  // A colon can only mean an IPv6 literal here, so it is converted numerically without waiting and
  // without keys being checked.
  if (host.find(':') != std::string::npos) {
    // An IPv6 literal (with a zone perhaps): converted at once, never looked up.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return Lookup::NotFound;
    appendResults(res, port, out);
    ::freeaddrinfo(res);
    return Lookup::Found;
  }
  reapAbandonedLookups();
  auto* l = new Lookup;
  l->name = host;
  l->hints = hints;
  l->request.ar_name = l->name.c_str();
  l->request.ar_request = &l->hints;
  // SIGEV_NONE means no completion notice is sent; the loop below learns the outcome by polling
  // gai_error.
  sigevent none{};
  none.sigev_notify = SIGEV_NONE;
  if (::getaddrinfo_a(GAI_NOWAIT, l->list, 1, &none) != 0) {
    delete l;
    return Lookup::NotFound;
  }
  while (::gai_error(&l->request) == EAI_INPROGRESS) {
    Waiter::State state = waiter.check();
    if (state != Waiter::State::Waiting) {
      // When the resolver cannot cancel the request, its thread still holds it, so it is queued
      // for a later reap rather than freed now.
      if (::gai_cancel(&l->request) == EAI_NOTCANCELED)
        abandonedLookups().push_back(l);
      else
        freeLookup(l);
      return state == Waiter::State::Cancelled ? Lookup::Cancelled : Lookup::NotFound;
    }
    ::poll(nullptr, 0, std::min(waitSliceMs, std::max(waiter.left(), 1)));
  }
  // Any resolver error leaves the list empty, and that ends as NotFound below.
  if (::gai_error(&l->request) == 0) appendResults(l->request.ar_result, port, out);
  freeLookup(l);
  if (out.empty()) return Lookup::NotFound;
  return Lookup::Found;
}

// Starts a non-blocking connection; -1 when it failed at once.
int startConnect(const Address& a, bool& connected) {
  connected = false;
  int fd = ::socket(a.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, a.get(), a.length) == 0) {
    connected = true;
    return fd;
  }
  if (errno == EINPROGRESS || errno == EINTR) return fd;
  ::close(fd);
  return -1;
}

// Tries the addresses, a new one every attemptDelayMs while earlier ones are
// still under way; the first to connect wins. The winner stays non-blocking.
constexpr int attemptDelayMs = 250;

// On success the state stays Waiting. TimedOut also covers the case where every address failed
// before the limit. Cancelled and TimedOut come from the waiter.
int connectAny(const std::vector<Address>& addresses, Waiter& waiter, Waiter::State& state) {
  struct Attempt {
    int fd;
    size_t index;
  };
  std::vector<Attempt> running;
  size_t next = 0;
  int winner = -1;
  auto nextStart = std::chrono::steady_clock::now();
  state = Waiter::State::Waiting;
  while (winner < 0) {
    auto now = std::chrono::steady_clock::now();
    // A new attempt starts when none is running or the delay has passed. A start that fails at
    // once leaves nextStart unchanged, so the next address is tried on the following pass without
    // waiting.
    if (next < addresses.size() && (running.empty() || now >= nextStart)) {
      bool connected = false;
      int fd = startConnect(addresses[next], connected);
      if (fd >= 0) {
        running.push_back({fd, next});
        if (connected) {
          winner = fd;
          setRemote(addresses[next]);
          break;
        }
        nextStart = now + std::chrono::milliseconds(attemptDelayMs);
      }
      ++next;
      continue;
    }
    if (running.empty()) {
      state = Waiter::State::TimedOut;
      break;
    }
    std::vector<pollfd> fds;
    for (const Attempt& a : running) fds.push_back({a.fd, POLLOUT, 0});
    // The poll slice is bounded by the waiter's remaining time and by the time until the next
    // start, and is at least 1 ms.
    int slice = std::min(waitSliceMs, std::max(waiter.left(), 1));
    if (next < addresses.size()) {
      auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(nextStart - now).count();
      slice = std::clamp(static_cast<int>(untilNext), 1, slice);
    }
    int rc = ::poll(fds.data(), fds.size(), slice);
    // The first ready socket whose SO_ERROR is 0 wins, and the rest are not examined. Failed
    // sockets are closed and marked -1, so the erase below drops their attempts.
    for (size_t i = 0; rc > 0 && i < fds.size() && winner < 0; ++i) {
      if (fds[i].revents == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        winner = fds[i].fd;
        setRemote(addresses[running[i].index]);
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [&fds](const Attempt& a) {
                                   return std::none_of(fds.begin(), fds.end(), [&a](const pollfd& p) {
                                     return p.fd == a.fd;
                                   });
                                 }),
                  running.end());
    if (winner >= 0) break;
    state = waiter.check();
    if (state != Waiter::State::Waiting) break;
  }
  // The winner stays in running, so it is skipped here while every other pending attempt is
  // closed.
  for (const Attempt& a : running)
    if (a.fd != winner) ::close(a.fd);
  return winner;
}

// TIMEOUT_REDE: a whole (optionally signed) integer; anything else keeps the default.
int32_t readTimeoutSetting() {
  // Bytes up to and including space are trimmed from both ends. " +5000 " gives 5000; "5s", an
  // empty value and a number too large for int32 all give defaultNetworkTimeout.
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
  // Rounds up: 1500 µs gives 2 ms and 1 µs gives 1 ms.
  return static_cast<int>((static_cast<int64_t>(timeoutMicros) + 999) / 1000);
}

// Callers use this only once the buffer is used up. fill becomes 0 at the end of the stream and
// negative on error; both return false. For a plain socket, socketRecv may wait without limit.
bool refill(TNetReader* r) {
  r->position = 0;
  r->fill = socketRecv(r->socket, r->buffer, readerBufferSize, 0);
  return r->fill > 0;
}

}  // namespace

// There is nothing to set up, so this always succeeds.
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

// Returns the first IPv4 address in network byte order, or 0. The wait is bounded by
// connectLimitMs and cannot be cancelled by keys.
uint32_t resolveHost(const std::string& host) {
  if (host.size() > 128 || host.empty()) return 0;
  Waiter waiter(connectLimitMs, false, /*keysCancel=*/false);
  std::vector<Address> addresses;
  if (resolveAll(host, 0, AF_INET, waiter, addresses) != Lookup::Found) return 0;
  return ipv4Of(addresses.front());
}

int tcpConnect(const std::string& host, int port, const ConnectOptions& options) {
  Waiter waiter(options.limitMs, options.escCancels);
  std::vector<Address> addresses;
  Lookup::Outcome found = resolveAll(host, port, AF_UNSPEC, waiter, addresses);
  // The peer is cleared before the outcome is checked, so a failed connect leaves no earlier peer
  // behind. On success, connectAny replaces the first address with the one that won.
  remoteAddr = 0;
  remoteText.clear();
  if (found == Lookup::Cancelled) return connectCancelled;
  if (found != Lookup::Found) return -1;
  setRemote(addresses.front());
  Waiter::State state;
  int fd = connectAny(interleaveFamilies(addresses), waiter, state);
  if (state == Waiter::State::Cancelled) return connectCancelled;
  if (fd < 0) return -1;
  // The winner comes back non-blocking; the reads and writes below add MSG_DONTWAIT themselves
  // wherever they must not wait.
  if (!setBlocking(fd, true)) {
    ::close(fd);
    return -1;
  }
  recordLocal(fd);
  // Re-read on every connection, so a changed setting applies from the next connect onward.
  timeoutMicros = readTimeoutSetting();
  return fd;
}

int tlsConnect(const std::string& host, int port, const ConnectOptions& options) {
  int fd = tcpConnect(host, port, options);
  if (fd < 0) return fd;
  bool cancelled = false;
  // The handshake asks this callback whether to stop; it records a cancel key so that a failure
  // can be reported as connectCancelled instead of -1.
  if (!fmssl::sslConnect(fd, host, [&] { return cancelled = takeCancelKey(options.escCancels); })) {
    ::close(fd);
    fmssl::sslClose();
    return cancelled ? connectCancelled : -1;
  }
  return fd;
}

void netClose(int socket) {
  if (socket < 0) return;
  // The channel is shut down first so its closing alert still reaches the peer.
  if (socket == fmssl::tlsSocket()) fmssl::sslClose();
  ::close(socket);
}

// Decrypted bytes already waiting count as readable without polling. Otherwise the wait lasts at
// most timeoutMs, and the console is pumped once afterwards whatever the result.
bool netWaitReadable(int socket) {
  if (isTlsSocket(socket) && fmssl::sslPending()) return true;
  bool readable = socket >= 0 && pollFor(socket, POLLIN, timeoutMs());
  // A readable TLS socket may hold only records without data; reading it then
  // would wait for data without the caller's limit.
  if (readable && isTlsSocket(socket)) readable = fmssl::sslReadable();
  fmwin::keyPressed();
  return readable;
}

// On a plain socket this waits without limit, pumping the console, until data arrives, the peer
// closes (0) or an error occurs (-1). MSG_DONTWAIT keeps the call from blocking even though the
// socket is in blocking mode.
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

// Never waits: recvWouldBlock means nothing is there yet, 0 means the peer closed.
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

// Returns the count handed over before a hard error, or -1 when nothing went. MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE. A length of 0 returns 0.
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

// An empty text counts as failure because 0 bytes is not above 0; a partial send counts as
// success.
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
  // Setting position past fill marks the buffer as used up, so the first read refills it.
  r->position = readerBufferSize;
  r->fill = 0;
  return r;
}

void netReaderFree(TNetReader* reader) { delete reader; }

bool netReaderHasData(TNetReader* reader) {
  if (!reader) return false;
  return reader->position < reader->fill || netWaitReadable(reader->socket);
}

// Refilling may wait without limit on a plain socket; false at the end of the stream or on error.
bool netReaderGetByte(TNetReader* reader, uint8_t& byte) {
  if (!reader) return false;
  if (reader->position >= reader->fill && !refill(reader)) return false;
  byte = reader->buffer[reader->position++];
  return true;
}

// Ctrl+Z always cancels; Esc cancels only when escCancels is set.
bool takeCancelKey(bool escCancels) {
  constexpr uint8_t keyCtrlZ = 26, keyEsc = 27;
  return fmwin::takeKey(keyCtrlZ) || (escCancels && fmwin::takeKey(keyEsc));
}

bool netReaderReadLine(TNetReader* reader, std::string& line, int waitLimit) {
  return netReaderReadLine(reader, line, waitLimit, {});
}

// waitLimit is counted in 100 ms idle rounds, ten per unit: with 3, more than 30 rounds give
// false. Each round also spends up to timeoutMs in netWaitReadable. With 0 or below it waits until
// stop says so. Text past maxLineLength is dropped, but it is still read up to the line feed.
bool netReaderReadLine(TNetReader* reader, std::string& line, int waitLimit,
                       const std::function<bool()>& stop) {
  line.clear();
  if (!reader) return false;
  int idle = 0;
  for (;;) {
    if (!netReaderHasData(reader)) {
      if (stop && stop()) return false;
      fmwin::delay(100);
      ++idle;
      if (waitLimit > 0 && idle > waitLimit * 10) return false;
      continue;
    }
    // At the end of the stream a partial line is returned as a line; with nothing gathered the
    // read fails.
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

namespace {

// Waits a slice for bytes: false when none came (the console was pumped).
bool waitSlice(int socket) {
  // With a timeout shorter than the slice, it sleeps the remainder before looking once more: a 20
  // ms timeout adds a 30 ms delay.
  if (netWaitReadable(socket)) return true;
  // A short network timeout would make the wait a busy loop.
  if (timeoutMs() >= pumpSliceMs) return false;
  fmwin::delay(static_cast<uint16_t>(pumpSliceMs - timeoutMs()));
  return netWaitReadable(socket);
}

}  // namespace

// budget is shared with the caller and is reduced by every byte read, line feed included; a line
// that would go over it fails before its bytes are taken. The deadline is checked only when the
// buffer is empty, so bytes already buffered are still read after it. Ended means the peer closed,
// and line then holds any partial text.
LineRead readLineWithin(TNetReader* reader, std::string& line, size_t& budget,
                        std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& stop) {
  line.clear();
  if (!reader) return LineRead::Failed;
  for (;;) {
    if (platform::consoleSignals::quitPending()) return LineRead::Cancelled;
    if (reader->position >= reader->fill) {
      if (std::chrono::steady_clock::now() >= deadline) return LineRead::Failed;
      if (!waitSlice(reader->socket)) {
        if (stop && stop()) return LineRead::Cancelled;
        continue;
      }
      if (!refill(reader)) return reader->fill < 0 ? LineRead::Failed : LineRead::Ended;
    }
    const uint8_t* start = reader->buffer + reader->position;
    size_t avail = static_cast<size_t>(reader->fill - reader->position);
    const void* lf = std::memchr(start, '\n', avail);
    size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) : avail;
    size_t bytes = take + (lf ? 1 : 0);
    if (bytes > budget) return LineRead::Failed;
    budget -= bytes;
    if (line.size() < maxLineLength)
      line.append(reinterpret_cast<const char*>(start), std::min(take, maxLineLength - line.size()));
    reader->position += static_cast<int32_t>(take + (lf ? 1 : 0));
    if (!lf) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return LineRead::Line;
  }
}

// One deadline and one byte budget cover the whole head. A blank line ends it as Complete. With
// maxLines 2, a third non-blank line gives Failed. On Ended, an unfinished last line is kept.
HeadRead readHead(TNetReader* reader, std::vector<std::string>& lines, const HeadLimits& limits,
                  const std::function<bool()>& stop) {
  lines.clear();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.totalMs);
  size_t budget = limits.maxBytes;
  std::string line;
  for (;;) {
    LineRead got = readLineWithin(reader, line, budget, deadline, stop);
    if (got == LineRead::Cancelled) return HeadRead::Cancelled;
    if (got == LineRead::Failed) return HeadRead::Failed;
    if (got == LineRead::Ended) {
      if (!line.empty()) lines.push_back(std::move(line));
      return HeadRead::Ended;
    }
    if (line.empty()) return HeadRead::Complete;
    if (static_cast<int>(lines.size()) >= limits.maxLines) return HeadRead::Failed;
    lines.push_back(std::move(line));
  }
}

// Bytes already buffered are returned at once, up to size. Otherwise idleMs counts from this call:
// readSilent when nothing came in time, 0 at the end of the stream, readStopped on a quit signal
// or stop.
int netReaderRead(TNetReader* reader, void* out, int size, int idleMs, const std::function<bool()>& stop) {
  if (!reader || size <= 0) return readFailed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleMs);
  for (;;) {
    if (platform::consoleSignals::quitPending()) return readStopped;
    if (reader->position >= reader->fill) {
      if (std::chrono::steady_clock::now() >= deadline) return readSilent;
      if (!waitSlice(reader->socket)) {
        if (stop && stop()) return readStopped;
        continue;
      }
      if (!refill(reader)) return reader->fill < 0 ? readFailed : 0;
    }
    int n = std::min(size, reader->fill - reader->position);
    std::memcpy(out, reader->buffer + reader->position, static_cast<size_t>(n));
    reader->position += n;
    return n;
  }
}

// Listens on every IPv4 interface with a backlog of 3. SO_REUSEADDR lets the port be bound again
// while old connections on it are still closing. Port 0 takes a port chosen by the system, which
// recordLocal stores.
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
  recordLocal(fd);
  return fd;
}

// Waits without limit, pumping the console. It tries again after interrupted, aborted or
// not-yet-ready accepts, and records both ends of the new connection.
int tcpAccept(int listenSocket) {
  if (listenSocket < 0) return -1;
  for (;;) {
    waitPumping(listenSocket, POLLIN);
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      setRemote(fromSockaddr(reinterpret_cast<sockaddr*>(&peer), len));
      recordLocal(fd);
      return fd;
    }
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return -1;
  }
}

// These return what the last connect, listen or accept recorded.
int32_t networkTimeout() { return timeoutMicros; }
uint32_t localAddress() { return localAddr; }
uint32_t remoteAddress() { return remoteAddr; }
std::string localAddressText() { return localText; }
std::string remoteAddressText() { return remoteText; }

}  // namespace fminet
