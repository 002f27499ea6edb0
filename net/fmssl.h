// TLS over OpenSSL: one client channel at a time, bound to a connected
// socket, with the server's certificate verified against the system's
// trusted roots (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and against the
// host name. A self-signed, expired or wrongly named certificate fails the
// handshake.
#pragma once

#include <functional>
#include <string>

namespace fmssl {

// Creates the client context once (until sslClose). Always true; a missing
// context makes sslConnect fail.
bool sslInit();
// Handshake on a connected socket; the socket is switched to non-blocking
// mode for the life of the channel (the layer's waits pump the console).
// `cancel`, when given, is asked at every wait; true ends the handshake as
// a failure.
bool sslConnect(int socket, const std::string& hostName, const std::function<bool()>& cancel = {});
// Ends the channel and drops the context.
void sslClose();
// Read and write loops; -1 on an error or when the peer closed. Errors that
// are not a closed connection write "Erro SSL: <code>" on the console.
int sslRead(void* buffer, int size);
int sslWrite(const void* data, int length);
bool sslPending();
// Without waiting: whether a read would now give application data, the end
// of the stream or an error. Records that carry no data (the session tickets
// a TLS 1.3 server sends after the handshake) are taken in and give false.
bool sslReadable();

// Without waiting: > 0 bytes, 0 when the peer ended the stream, -1 on an
// error, -2 when no complete record has arrived yet.
int sslTryRead(void* buffer, int size);

bool tlsReady();
bool tlsActive();
int tlsSocket();  // -1 when there is no channel

// The wait bounding one handshake, in seconds: a server that accepts the
// connection and never answers must not hold the program forever.
constexpr int handshakeWaitLimitSeconds = 30;

}  // namespace fmssl
