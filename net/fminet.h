// The small blocking network layer: TCP connections (plain or TLS through
// fmssl), text sent as is or as CR LF lines, and a buffered line reader.
// Sockets are plain descriptors; -1 means failure. Every wait keeps the
// console alive: the socket is polled with a short timeout and the console's
// events are pumped in between, so keys typed meanwhile stay queued for the
// caller and an idle wait sleeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fminet {

// One connection being read line by line or byte by byte.
struct TNetReader {
  int socket = -1;
  uint8_t buffer[4096];
  int32_t position = 4096;  // next byte to hand out
  int32_t fill = 0;         // valid bytes in buffer
};

constexpr int readerBufferSize = 4096;
// A line longer than this is cut there; the rest of it, up to its end, is
// dropped so a peer that never ends a line cannot exhaust memory.
constexpr size_t maxLineLength = size_t{1} << 20;
constexpr int32_t defaultNetworkTimeout = 20000;  // microseconds

bool netStartup();
void netCleanup();

bool isIPv4Literal(std::string_view text);
// IPv4 address in network byte order; 0 when the name is not found. The
// lookup keeps the console alive and gives up after connectLimitMs.
uint32_t resolveHost(const std::string& host);

// Connecting, the name lookup included, ends with a failure after this long.
constexpr int connectLimitMs = 20000;
// The result of a connection the user cancelled (every failure is negative).
constexpr int connectCancelled = -2;

struct ConnectOptions {
  int limitMs = connectLimitMs;
  bool escCancels = false;  // Esc cancels as Ctrl+Z always does
};

// Plain TCP. The name is looked up without blocking the console (a literal
// IPv4 or IPv6 address, brackets allowed, is taken as it is) and every
// address it has is tried, IPv6 and IPv4 interleaved, a new attempt starting
// while slower ones still run. Ctrl+Z queued before or during the attempt
// (Esc too when asked) is taken from the key queue and gives
// connectCancelled; other keys stay queued. -1 on any failure or at the limit.
int tcpConnect(const std::string& host, int port, const ConnectOptions& options = {});
// tcpConnect, then the TLS handshake with the host name, which the same keys
// cancel.
int tlsConnect(const std::string& host, int port, const ConnectOptions& options = {});
void netClose(int socket);
// Takes a queued Ctrl+Z (or Esc, when escCancels) out of the key queue; true
// when there was one. The other keys stay queued.
bool takeCancelKey(bool escCancels);

// Data can be read now or within the network timeout. Pumps the console once.
bool netWaitReadable(int socket);

bool netSend(int socket, std::string_view text);
bool netSendLine(int socket, std::string_view text);

TNetReader* netReaderOpen(int socket);
void netReaderFree(TNetReader* reader);
bool netReaderHasData(TNetReader* reader);
bool netReaderGetByte(TNetReader* reader, uint8_t& byte);
// One line ended by LF, CR LF or the end of the stream; waitLimit in seconds
// of idle passes (0: as long as the connection stays open). On a timeout the
// text read so far stays in `line` and the result is false.
bool netReaderReadLine(TNetReader* reader, std::string& line, int waitLimit);
// The same, also ending with false when `stop` (asked between idle passes)
// says so.
bool netReaderReadLine(TNetReader* reader, std::string& line, int waitLimit,
                       const std::function<bool()>& stop);
// Bounds of an answer's head (status line and header lines up to the empty
// line), so a peer sending endless lines, one endless line or a byte now and
// then is given up on instead of holding the caller.
struct HeadLimits {
  int maxLines = 100;
  size_t maxBytes = size_t{8} << 20;  // a line past maxLineLength is cut there, but counts whole
  int totalMs = 30000;
};
enum class HeadRead {
  Complete,   // the empty line came
  Ended,      // the stream ended first; `lines` holds what came
  Cancelled,  // `stop` said so, or a request to end the program came
  Failed      // a bound was passed or the connection broke
};
// Reads the head's lines, without their line ends, keeping the console alive;
// `stop` is asked whenever no byte is waiting. A flood cannot hold the caller:
// the bounds end it.
HeadRead readHead(TNetReader* reader, std::vector<std::string>& lines, const HeadLimits& limits,
                  const std::function<bool()>& stop = {});
enum class LineRead {
  Line,       // a line ended by LF or CR LF (the end is not kept)
  Ended,      // the stream ended; `line` holds what came after the last line end
  Cancelled,  // `stop` said so, or a request to end the program came
  Failed      // longer than the budget, silent past the deadline, or broken
};
// One line within bounds, as readHead reads each of its lines: the bytes it
// takes, its end included, come off `budget`; what passes maxLineLength is
// dropped.
LineRead readLineWithin(TNetReader* reader, std::string& line, size_t& budget,
                        std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& stop = {});
// Up to `size` bytes, the buffered ones first, waiting at most idleMs for the
// first of them (the console kept alive): the count, 0 at the end of the
// stream, readFailed on an error, readSilent after a silence of idleMs,
// readStopped when `stop` (asked while no byte is waiting) or a request to end
// the program (looked at before every read) says so.
constexpr int readFailed = -1;
constexpr int readStopped = -3;
constexpr int readSilent = -4;
int netReaderRead(TNetReader* reader, void* out, int size, int idleMs,
                  const std::function<bool()>& stop = {});
// Bytes already received and not yet consumed.
inline int netReaderBuffered(const TNetReader* reader) {
  return reader && reader->position < reader->fill ? reader->fill - reader->position : 0;
}

// Through TLS when the socket carries the TLS channel, else the system's
// recv/send. socketRecv waits (pumping the console) until data or the end of
// the stream arrives; 0 is the end of the stream, -1 an error.
int socketRecv(int socket, void* buffer, int size, int flags);
int socketSend(int socket, const void* data, int length, int flags);

// Receives whatever is available now without waiting: > 0 bytes, 0 at the
// end of the stream, -1 on an error, -2 when nothing has arrived yet.
constexpr int recvWouldBlock = -2;
int socketTryRecv(int socket, void* buffer, int size);
// Waits up to timeoutMs for the socket to become readable (or for buffered
// TLS bytes); does not pump the console.
bool socketPollReadable(int socket, int timeoutMs);

// Listening and accepting (the script interpreter's server connections).
int tcpListen(int port);
int tcpAccept(int listenSocket);

// Module state.
int32_t networkTimeout();       // microseconds, read again at every connection
uint32_t localAddress();        // network byte order; 0 when the last one was IPv6
uint32_t remoteAddress();
// The same addresses as text: dotted IPv4, or the IPv6 text form ("::1").
std::string localAddressText();
std::string remoteAddressText();

}  // namespace fminet
