// The download client: one URL over HTTP or HTTPS into a file, following
// redirects, with spoken or beeped progress the user can change during the
// transfer (Space), ask for (Enter) or cancel (Ctrl+Z).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/fminet.h"

namespace fmdownload {

// Download status codes.
constexpr int statusDownloaded = 0;
constexpr int statusNoConnection = 1;  // also: a URL that cannot be parsed, too many
                                       // redirects, a body cut short
constexpr int statusNotHttp = 2;
constexpr int statusFileError = 4;
constexpr int statusCancelled = 5;

// At most this many redirects are followed for one download.
constexpr int maxRedirects = 20;
constexpr size_t transferBlockSize = 8192;
// Each head line may take this long (seconds of idle waiting).
constexpr int headWaitLimit = 30;

// Progress mode 0..8 = 3 * (style when the size is known) + (style when it is
// not); styles: 0 silent, 1 spoken, 2 beep.
int downloadFile(const std::string& url, const std::string& fileName, int progressMode);

bool parseUrl(const std::string& url, std::string& scheme, std::string& host, std::string& path,
              int& port);
bool httpOpen(const std::string& scheme, const std::string& host, int port, int& socket,
              fminet::TNetReader*& reader, std::string& location, int& httpStatus,
              const std::string& path);
bool httpOpenFollow(const std::string& url, fminet::TNetReader*& reader, int& socket);
bool httpReceiveToFile(fminet::TNetReader* reader, const std::string& fileName, int progressMode);

// Module state of the last download.
int downloadStatus();
bool downloadFailed();
int64_t contentLength();

// What the transfer tells the user, as it happens: every text it speaks and
// every beep (frequency in hertz). For tests and diagnostics; empty by default.
struct ProgressEvent {
  enum class Kind { Spoken, Beep } kind;
  std::string text;
  int frequency = 0;
};
void setProgressObserver(std::function<void(const ProgressEvent&)> observer);

}  // namespace fmdownload
