// The download client: one URL over HTTP or HTTPS into a file, following
// redirects, with spoken or beeped progress the user can change during the
// transfer (Space), ask for (Enter) or cancel (Ctrl+Z).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/fminet.h"

namespace fmdownload {

// Download status codes.
constexpr int statusDownloaded = 0;
constexpr int statusNoConnection = 1;  // also: a URL that cannot be parsed, too many
                                       // redirects, a body cut short
constexpr int statusNotHttp = 2;
// The server's final answer had a status of 400 or more (an expired address,
// a forbidden or missing file, a server error): nothing is written under the
// file name, so a file already there stays as it was.
constexpr int statusHttpError = 3;
constexpr int statusFileError = 4;
constexpr int statusCancelled = 5;  // also during the connection, and on a request to end
// The body is longer than the caller's size cap: refused from its announced
// length before anything is written, or stopped at the cap.
constexpr int statusTooLarge = 6;

// At most this many redirects are followed for one download.
constexpr int maxRedirects = 20;
constexpr size_t transferBlockSize = 8192;
// How long a download waits: the whole head of each answer is bounded (lines,
// bytes, total time) and the body may stay silent at most idleMs.
struct Limits {
  fminet::HeadLimits head;
  int idleMs = 30000;
};
// The bounds of every download from now on (tests shorten them).
void setLimits(const Limits& limits);
const Limits& limits();

// Progress mode 0..8 = 3 * (style when the size is known) + (style when it is
// not); styles: 0 silent, 1 spoken, 2 beep. maxBytes > 0 caps the body's size.
int downloadFile(const std::string& url, const std::string& fileName, int progressMode,
                 int64_t maxBytes = 0);

// What a download takes from an answer's head (its lines without line ends).
struct AnswerHead {
  int status = 0;        // 0: the first line is not an HTTP status line
  std::string location;  // the Location header as given; empty when none
  int64_t length = -1;   // Content-Length; -1 when absent or not a number
};
AnswerHead parseAnswerHead(const std::vector<std::string>& lines);
// A Location that names no scheme is taken relative to the address just asked
// for ("/x", "//host/x" or "x"); an absolute one is given back as it is.
std::string resolveLocation(const std::string& location, const std::string& scheme,
                            const std::string& host, int port, const std::string& path);

// An IPv6 host is written in brackets ("http://[::1]:8080/"); the host given
// back is without them.
bool parseUrl(const std::string& url, std::string& scheme, std::string& host, std::string& path,
              int& port);
// The host as a URL or a Host header writes it: in brackets when it is an
// IPv6 address, followed by ":port" unless the port is the scheme's own.
std::string hostAndPort(const std::string& scheme, const std::string& host, int port);
bool httpOpen(const std::string& scheme, const std::string& host, int port, int& socket,
              fminet::TNetReader*& reader, std::string& location, int& httpStatus,
              const std::string& path);
bool httpOpenFollow(const std::string& url, fminet::TNetReader*& reader, int& socket);
bool httpReceiveToFile(fminet::TNetReader* reader, const std::string& fileName, int progressMode,
                       int64_t maxBytes = 0);

// Module state of the last download.
int downloadStatus();
bool downloadFailed();
int64_t contentLength();
// The HTTP status of the last answer that ended a redirect chain (0 before any).
int finalHttpStatus();

// What the transfer tells the user, as it happens: every text it speaks and
// every beep (frequency in hertz). For tests and diagnostics; empty by default.
struct ProgressEvent {
  enum class Kind { Spoken, Beep } kind;
  std::string text;
  int frequency = 0;
};
void setProgressObserver(std::function<void(const ProgressEvent&)> observer);

}  // namespace fmdownload
