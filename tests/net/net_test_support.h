// Loopback servers and a throw-away certificate authority for the network
// tests. Servers listen on 127.0.0.1 (or ::1) only, on a port the system
// picks, and serve each connection in order on one thread of the test process.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace nettest {

// A certificate and its key (owned).
struct Cert {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  Cert() = default;
  Cert(Cert&& o) noexcept : cert(o.cert), key(o.key) { o.cert = nullptr, o.key = nullptr; }
  Cert& operator=(Cert&& o) noexcept {
    std::swap(cert, o.cert);
    std::swap(key, o.key);
    return *this;
  }
  ~Cert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// A test CA written to a temporary folder; trust() points SSL_CERT_FILE and
// SSL_CERT_DIR at it so the client trusts it and nothing else.
class Pki {
 public:
  static Pki& get();
  void trust() const;
  // A server certificate signed by the CA (or by itself), valid from
  // `fromDays` to `toDays` days relative to now, with these subjectAltName
  // entries ("DNS:localhost", "IP:127.0.0.1").
  Cert issue(const std::string& san, long fromDays, long toDays, bool selfSigned = false);
  const std::string& caFile() const { return caFile_; }
  ~Pki();

 private:
  Pki();
  std::string dir_;
  std::string caFile_;
  Cert ca_;
  long serial_ = 1;
};

class Connection {
 public:
  // Reads the request head (up to the empty line); empty when none came.
  std::string readHead();
  bool send(std::string_view data);
  // Waits until the server is told to stop (a peer that never answers).
  void waitForStop();
  // Reads until the peer closes (or the server stops); returns what came.
  std::string readAll();
  int fd = -1;
  SSL* ssl = nullptr;
  const std::atomic<bool>* stopping = nullptr;
  std::function<void(const std::string&)> onHead;  // records each request head
};

class Server {
 public:
  using Handler = std::function<void(Connection&)>;
  // With a certificate, every connection runs a TLS handshake first. With
  // ipv6 the server listens on ::1 instead of 127.0.0.1.
  explicit Server(Handler handler, const Cert* tls = nullptr, bool ipv6 = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int port() const { return port_; }
  // The default host is the loopback address the server listens on.
  std::string url(const std::string& path = "/", const std::string& host = "") const;
  int connections() const { return connections_; }
  int handshakesFailed() const { return handshakesFailed_; }
  std::vector<std::string> requests();
  void stop();

 private:
  void run();
  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  bool ipv6_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> handshakesFailed_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Canned answers.
std::string httpAnswer(const std::string& statusLine, const std::string& headers,
                       const std::string& body);
// A server that answers every request with this text and closes.
Server::Handler answerWith(std::string text);
// The SHA-256 of the data in lower-case hex (a release's checksum list).
std::string sha256(const std::string& data);
// A body of n bytes whose content shows its own offsets.
std::string patternBody(size_t n);

// A listener on 127.0.0.1 that takes no more connections: backlog 0 and its
// queue filled, so the system drops further connection requests and a
// client's connection attempt waits.
struct FullListener {
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  int fd = -1;
  int port = 0;
  bool full = false;  // a connection was seen waiting
  std::vector<int> fillers;
};

// Whether this machine can listen on ::1 (IPv6 may be switched off).
bool ipv6LoopbackAvailable();

// A small HTTP proxy: "CONNECT host:port" opens a tunnel, "GET http://host:port/path"
// is forwarded with the path alone. `route` gives the loopback port that
// stands for the host:port asked for (0: the proxy answers 502).
Server::Handler forwardingProxy(std::function<int(const std::string& hostPort)> route);

}  // namespace nettest
