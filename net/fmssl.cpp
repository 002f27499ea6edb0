/*
 * Runs one TLS client channel at a time over an already-connected socket, kept in file-level
 * state: a shared context, the channel, its socket and two flags. sslInit builds the context.
 * sslConnect binds a fresh channel to the socket through a socket BIO that sends without SIGPIPE,
 * switches the socket to non-blocking mode and drives the handshake. The read, write and peek
 * calls use that channel until sslClose ends it. Each wait on the socket lasts at most 100 ms and
 * is followed by a console event pass.
 */
#include "net/fmssl.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "console/fmwin.h"
#include "net/fminet.h"

namespace fmssl {

namespace {

// Made once by sslInit and kept until sslClose; every channel is created from it, so sslConnect
// fails while it is null.
SSL_CTX* context = nullptr;
SSL* channel = nullptr;
int channelSocket = -1;
bool ready = false;
bool active = false;

// Restarts the poll with the full timeout when a signal interrupts it; true only when the
// descriptor became ready.
bool pollFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// Waits up to 100 ms for the socket, then lets the console handle its events.
void waitSocket(short events) {
  // The poll result is ignored: the caller retries its TLS call either way, so a timeout only
  // costs another 100 ms round after the console has run.
  if (channelSocket >= 0) pollFor(channelSocket, events, 100);
  fmwin::keyPressed();
}

// The socket BIO writes with write(2), which raises SIGPIPE when the peer has
// gone; this one sends with MSG_NOSIGNAL and leaves everything else to the
// standard socket BIO.
int sendNoSignal(BIO* bio, const char* data, int length) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  errno = 0;
  ssize_t n;
  do {
    n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A would-block error on the non-blocking socket marks the BIO for retry. SSL turns that into
  // SSL_ERROR_WANT_WRITE, which the loops here answer by waiting.
  if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n))) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int recvSocket(BIO* bio, char* data, int length) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  errno = 0;
  ssize_t n;
  do {
    n = ::recv(fd, data, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && BIO_sock_should_retry(static_cast<int>(n))) BIO_set_retry_read(bio);
  // A zero-byte recv is the peer's orderly close; the EOF flag tells it apart from a would-block
  // read.
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

const BIO_METHOD* socketMethod() {
  // Built once per process. When BIO_meth_new fails, the cached null makes every sslConnect fail
  // at its BIO step.
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET | BIO_get_new_index(), "falmira socket");
    if (!m) return m;
    BIO_meth_set_write(m, sendNoSignal);
    BIO_meth_set_read(m, recvSocket);
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    // Reusing the base socket BIO's ctrl, create and destroy keeps BIO_set_fd and BIO_get_fd
    // working, so only reading and writing differ.
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

// Drops the channel and the BIO it owns, but leaves the context and the ready flag. The socket
// stays open because the BIO was given BIO_NOCLOSE.
void freeChannel() {
  if (channel) SSL_free(channel);
  channel = nullptr;
  channelSocket = -1;
  active = false;
}

void reportError(int code) { fmwin::writeLn("Erro SSL: " + std::to_string(code)); }

}  // namespace

bool sslInit() {
  if (context) return true;
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  context = SSL_CTX_new(TLS_client_method());
  if (context) {
    // SSL_CERT_FILE and SSL_CERT_DIR, when set, replace the system's store.
    SSL_CTX_set_default_verify_paths(context);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A peer that closes without the closing alert ends the stream like one
    // that sends it; a short body is caught by its announced length.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  }
  ready = context != nullptr;
  return true;
}

bool sslConnect(int socket, const std::string& hostName, const std::function<bool()>& cancel) {
  sslInit();
  if (!context || socket < 0) return false;
  freeChannel();
  channel = SSL_new(context);
  if (!channel) return false;
  BIO* bio = socketMethod() ? BIO_new(socketMethod()) : nullptr;
  if (!bio) {
    freeChannel();
    return false;
  }
  BIO_set_fd(bio, socket, BIO_NOCLOSE);
  SSL_set_bio(channel, bio, bio);
  // An address literal (IPv4, or IPv6 with its colons) is not a server name;
  // it is checked against the certificate's IP entries instead.
  if (!fminet::isIPv4Literal(hostName) && hostName.find(':') == std::string::npos)
    SSL_set_tlsext_host_name(channel, hostName.c_str());
  // With this flag a wildcard must be a whole label: "*.example.org" can match, "w*.example.org"
  // cannot.
  SSL_set_hostflags(channel, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // The handshake then fails when the certificate does not name hostName, on top of the chain
  // check set up in sslInit.
  if (SSL_set1_host(channel, hostName.c_str()) != 1) {
    freeChannel();
    return false;
  }
  // Non-blocking mode is not switched back here; the loops below rely on it to get WANT_READ or
  // WANT_WRITE instead of blocking.
  int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
    freeChannel();
    return false;
  }
  channelSocket = socket;
  // The deadline is checked before each wait, and a wait can last up to 100 ms, so a handshake may
  // run slightly past the limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(handshakeWaitLimitSeconds);
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(channel);
    if (rc == 1) break;
    int err = SSL_get_error(channel, rc);
    if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ||
        std::chrono::steady_clock::now() >= deadline) {
      ERR_clear_error();
      freeChannel();
      return false;
    }
    waitSocket(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
    // Cancel is asked after each wait, so it takes effect within about 100 ms plus the console
    // pass.
    if (cancel && cancel()) {
      freeChannel();
      return false;
    }
  }
  active = true;
  return true;
}

void sslClose() {
  if (context) SSL_CTX_free(context);
  context = nullptr;
  if (channel) {
    // Only a channel that finished its handshake gets the closing alert. Its result is ignored and
    // any error it queued is cleared.
    if (active) SSL_shutdown(channel);
    ERR_clear_error();
  }
  freeChannel();
  ready = false;
}

int sslRead(void* buffer, int size) {
  if (!channel) return -1;
  if (size <= 0) return 0;
  for (;;) {
    ERR_clear_error();
    // A WANT_READ waits and loops, so this returns only on data, a close or an error, pumping the
    // console meanwhile.
    int n = SSL_read(channel, buffer, size);
    if (n > 0) return n;
    int err = SSL_get_error(channel, n);
    switch (err) {
      case SSL_ERROR_NONE:
        return n;
      case SSL_ERROR_WANT_READ:
        waitSocket(POLLIN);
        continue;
      case SSL_ERROR_WANT_WRITE:
        waitSocket(POLLOUT);
        return -1;
      case SSL_ERROR_SYSCALL:
      case SSL_ERROR_ZERO_RETURN:
        return -1;
      default:
        reportError(err);
        return -1;
    }
  }
}

// One attempt without waiting: a partial record, or a non-data record such as a session ticket,
// gives fminet::recvWouldBlock.
int sslTryRead(void* buffer, int size) {
  if (!channel) return -1;
  if (size <= 0) return 0;
  ERR_clear_error();
  int n = SSL_read(channel, buffer, size);
  if (n > 0) return n;
  int err = SSL_get_error(channel, n);
  switch (err) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return fminet::recvWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      return -1;
    default:
      reportError(err);
      return -1;
  }
}

int sslWrite(const void* data, int length) {
  if (!channel) return -1;
  if (length <= 0) return 0;
  for (;;) {
    ERR_clear_error();
    int n = SSL_write(channel, data, length);
    if (n > 0) return n;
    int err = SSL_get_error(channel, n);
    if (err == SSL_ERROR_WANT_WRITE) {
      waitSocket(POLLOUT);
      continue;
    }
    if (err == SSL_ERROR_WANT_READ) {
      waitSocket(POLLIN);
      return -1;
    }
    return -1;
  }
}

bool sslPending() { return channel && SSL_pending(channel) > 0; }

bool sslReadable() {
  if (!channel) return true;  // the read then fails at once
  if (SSL_pending(channel) > 0) return true;
  char byte;
  ERR_clear_error();
  // The peek processes the records waiting on the socket, non-data ones included, without taking
  // application bytes out of the stream.
  int n = SSL_peek(channel, &byte, 1);
  if (n > 0) return true;
  int err = SSL_get_error(channel, n);
  ERR_clear_error();
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return false;
  // The channel is broken now; the read that follows fails without knowing
  // why, so the reason is told here.
  if (err != SSL_ERROR_SYSCALL && err != SSL_ERROR_ZERO_RETURN) reportError(err);
  return true;
}

bool tlsReady() { return ready; }
bool tlsActive() { return active; }
int tlsSocket() { return channel ? channelSocket : -1; }

}  // namespace fmssl
