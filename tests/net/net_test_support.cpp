/*
 * Builds network fixtures for tests: a process-wide certificate authority that issues P-256
 * certificates, a loopback server that serves one connection at a time on its own thread
 * (optionally over TLS), and helpers for answers, digests, a listener whose accept queue is full
 * and a forwarding proxy. A Server hands each accepted Connection to its handler, records every
 * head read through it, then shuts the write side and drains before closing. Pki::trust() points
 * OpenSSL's certificate environment variables at the CA so later verifications accept the
 * certificates it issues.
 */
#include "tests/net/net_test_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "tests/support/test_env.h"

namespace nettest {

namespace {

// Any failed step throws, so a half-built PKI never reaches a test.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The context gives extension builders both certificates, which the key identifier and
  // constraint values read.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // The certificate stores its own copy of the extension, so the built one is freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Validity is in days from now: fromDays -1 and toDays 30 give a certificate valid since yesterday
// for 30 more days, and a negative toDays gives one already expired. A null issuer makes it
// self-signed, using its own name and key.
Cert makeCert(const char* cn, const std::string& san, long fromDays, long toDays, long serial,
              const Cert* issuer, bool isCa) {
  Cert c;
  c.key = EVP_EC_gen("P-256");
  check(c.key != nullptr, "key");
  c.cert = X509_new();
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(c.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.cert), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(c.cert), toDays * 86400);
  X509_set_pubkey(c.cert, c.key);
  X509_NAME* name = X509_get_subject_name(c.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* issuerCert = issuer ? issuer->cert : c.cert;
  EVP_PKEY* issuerKey = issuer ? issuer->key : c.key;
  X509_set_issuer_name(c.cert, X509_get_subject_name(issuerCert));
  if (isCa) {
    addExt(c.cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c.cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c.cert, issuerCert, NID_basic_constraints, "CA:FALSE");
    addExt(c.cert, issuerCert, NID_ext_key_usage, "serverAuth");
    // An empty san adds no subjectAltName extension at all.
    if (!san.empty()) addExt(c.cert, issuerCert, NID_subject_alt_name, san.c_str());
  }
  // The identifier is hashed from this certificate's own key, so it is passed as its own issuer.
  addExt(c.cert, c.cert, NID_subject_key_identifier, "hash");
  check(X509_sign(c.cert, issuerKey, EVP_sha256()) > 0, "sign");
  return c;
}

}  // namespace

// Built on first use, so the whole process shares one folder and one CA, removed at exit.
Pki& Pki::get() {
  static Pki pki;
  return pki;
}

Pki::Pki() {
  char tmpl[] = "/tmp/falmira-pki-XXXXXX";
  check(::mkdtemp(tmpl) != nullptr, "folder");
  dir_ = tmpl;
  // The CA takes the first serial; each issued certificate takes the next.
  ca_ = makeCert("Falmira Test CA", "", -1, 30, serial_++, nullptr, true);
  caFile_ = dir_ + "/ca.pem";
  FILE* f = std::fopen(caFile_.c_str(), "w");
  check(f != nullptr, "ca file");
  PEM_write_X509(f, ca_.cert);
  std::fclose(f);
}

Pki::~Pki() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Pki::trust() const {
  ::setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
  ::setenv("SSL_CERT_DIR", dir_.c_str(), 1);
}

// Leaf certificates are always for CN localhost; selfSigned ones are signed by their own new key
// and so do not chain to the CA.
Cert Pki::issue(const std::string& san, long fromDays, long toDays, bool selfSigned) {
  return makeCert("localhost", san, fromDays, toDays, serial_++, selfSigned ? nullptr : &ca_,
                  false);
}

// Connection ------------------------------------------------------------------

namespace {

// A result of zero or less means closed, failed, or the five-second receive timeout set in run().
int rawRecv(Connection& c, char* buf, int size) {
  if (c.ssl) return SSL_read(c.ssl, buf, size);
  return static_cast<int>(::recv(c.fd, buf, static_cast<size_t>(size), 0));
}

}  // namespace

std::string Connection::readHead() {
  std::string head;
  char ch;
  // One byte at a time so nothing after the blank line is consumed and stays for readAll or the
  // relay; a peer that closes early yields a head without the terminator, or an empty one.
  while (head.size() < 65536 && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    if (rawRecv(*this, &ch, 1) <= 0) break;
    head += ch;
  }
  if (onHead) onHead(head);
  return head;
}

std::string Connection::readAll() {
  std::string all;
  char buf[4096];
  for (;;) {
    int n = rawRecv(*this, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

bool Connection::send(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // Writes are capped at 1 MiB so the count fits an int; a 3 MiB body takes at least three
    // writes.
    int chunk = static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20));
    int n = ssl ? SSL_write(ssl, data.data() + done, chunk)
                : static_cast<int>(::send(fd, data.data() + done, static_cast<size_t>(chunk),
                                          MSG_NOSIGNAL));
    if (n <= 0) {
      // Only plain-socket writes are retried after a signal; MSG_NOSIGNAL keeps a gone peer from
      // raising SIGPIPE.
      if (!ssl && n < 0 && errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Polls every 20 ms; without a stopping flag it returns at once.
void Connection::waitForStop() {
  while (stopping && !*stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Server ------------------------------------------------------------------------

Server::Server(Handler handler, const Cert* tls, bool ipv6)
    : handler_(std::move(handler)), ipv6_(ipv6) {
  // Whether ctx_ is set decides TLS for every connection and the scheme url() gives.
  if (tls) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, tls->cert);
    SSL_CTX_use_PrivateKey(ctx_, tls->key);
  }
  listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed storage leaves port 0, so the kernel picks a free port, read back by getsockname
  // below.
  sockaddr_storage storage{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  if (::bind(listenFd_, address, len) != 0 || ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("test server: cannot listen on the loopback address");
  ::getsockname(listenFd_, address, &len);
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // The thread starts only once the socket and port are ready.
  thread_ = std::thread([this] { run(); });
}

// The thread is joined before the context it uses is freed.
Server::~Server() {
  stop();
  if (ctx_) SSL_CTX_free(ctx_);
}

// Joining waits for the handler in progress; the listening socket is closed only afterwards
// because run() still polls it.
void Server::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

std::string Server::url(const std::string& path, const std::string& host) const {
  std::string h = !host.empty() ? host : ipv6_ ? "[::1]" : "127.0.0.1";
  return std::string(ctx_ ? "https" : "http") + "://" + h + ":" + std::to_string(port_) + path;
}

// Returns a copy under the lock, since the server thread appends concurrently.
std::vector<std::string> Server::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void Server::run() {
  // The server's TLS writes go through write(2); a client that has already
  // gone must not kill the test process. SIGPIPE from this thread's writes is
  // blocked here, and only here, so the client under test is not covered.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Connections already waiting when the server is told to stop are still served.
  for (;;) {
    pollfd p{listenFd_, POLLIN, 0};
    // The stop flag is read only when a 20 ms poll finds no pending connection.
    if (::poll(&p, 1, 20) <= 0) {
      if (stopping_) break;
      continue;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // A test must never hang on a peer that went quiet.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Connection c;
    c.fd = fd;
    c.stopping = &stopping_;
    if (ctx_) {
      c.ssl = SSL_new(ctx_);
      SSL_set_fd(c.ssl, fd);
      // Failed handshakes are counted and the thread's OpenSSL error queue cleared so later calls
      // do not see stale errors.
      if (SSL_accept(c.ssl) != 1) {
        ++handshakesFailed_;
        ERR_clear_error();
        SSL_free(c.ssl);
        ::close(fd);
        continue;
      }
    }
    c.onHead = [this](const std::string& head) {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(head);
    };
    // Handlers run on the server thread, so one that stalls in waitForStop holds back every later
    // connection until stop().
    handler_(c);
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    ::shutdown(fd, SHUT_WR);
    // Drain what the client still sends so the close does not reset the
    // connection before the client has read the answer.
    char buf[4096];
    pollfd q{fd, POLLIN, 0};
    // Stops once the client is silent for 200 ms or closes.
    while (::poll(&q, 1, 200) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
  }
}

// Each header must end with CRLF; the blank line is added here, e.g. ("HTTP/1.1 200 OK",
// "Content-Length: 2\r\n", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
std::string httpAnswer(const std::string& statusLine, const std::string& headers,
                       const std::string& body) {
  return statusLine + "\r\n" + headers + "\r\n" + body;
}

// The head is read, and so recorded, before the fixed text is sent whatever the request.
Server::Handler answerWith(std::string text) {
  return [text](Connection& c) {
    c.readHead();
    c.send(text);
  };
}

// Lower-case hex, two digits per digest byte: 64 for SHA-256.
std::string sha256(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {hex[d[i] >> 4], hex[d[i] & 15]};
  return out;
}

// The i/251 term shifts the 26-letter cycle so the body does not repeat every 26 bytes: byte 0 is
// 'a', byte 1 'h', byte 251 'q'.
std::string patternBody(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Backlog 0 and no accept; non-blocking connects fill the queue, and one not writable within 500
// ms marks it full. If bind or listen fails, port stays unset and full stays false.
FullListener::FullListener() {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 0) != 0) return;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  // Connect until one connection stays pending: the queue is full then.
  for (int i = 0; i < 16 && !full; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
    pollfd p{c, POLLOUT, 0};
    full = ::poll(&p, 1, 500) == 0;
  }
}

FullListener::~FullListener() {
  for (int c : fillers) ::close(c);
  ::close(fd);
}

// Binding ::1 with port 0 tells whether IPv6 loopback is configured here.
bool ipv6LoopbackAvailable() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

namespace {

// Zero or an error stops the loop and returns false.
bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char buf[16384];
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // Five seconds with no traffic either way ends the relay.
    if (::poll(p, 2, 5000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      // A close or error on either side, or a failed forward, ends the relay.
      if (n <= 0 || !sendAll(p[1 - i].fd, buf, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace

// route maps "host:port" to a local port; zero or less, or a failed connect, answers 502.
Server::Handler forwardingProxy(std::function<int(const std::string& hostPort)> route) {
  return [route](Connection& c) {
    std::string head = c.readHead();
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    std::string method = head.substr(0, sp1), target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string hostPort = target, rest;
    if (method != "CONNECT") {
      // GET http://host:port/path: the server is asked for /path.
      size_t scheme = target.find("://");
      size_t slash = target.find('/', scheme == std::string::npos ? 0 : scheme + 3);
      hostPort = target.substr(scheme + 3, slash - scheme - 3);
      if (hostPort.find(':') == std::string::npos || hostPort.back() == ']') hostPort += ":80";
      rest = method + " " + target.substr(slash) + head.substr(sp2);
    }
    int port = route(hostPort);
    int up = port > 0 ? testenv::connectLocal(port) : -1;
    if (up < 0) {
      c.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (method == "CONNECT") {
      // After the 200 the bytes pass through unchanged, so TLS runs end to end.
      c.send("HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
      // Any request body is still unread on the client socket and reaches upstream through the
      // relay.
      sendAll(up, rest.data(), rest.size());
    }
    relay(c.fd, up);
    ::close(up);
  };
}

}  // namespace nettest
