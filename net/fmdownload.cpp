/*
 * Downloads one HTTP or HTTPS resource into a file, with spoken or beeped progress and key
 * control. downloadFile drives it: httpOpenFollow parses each URL and calls httpOpen for each hop,
 * following 3xx Location answers up to maxRedirects. httpReceiveToFile then stores the body in
 * whole blocks. The outcome lives in namespace-scope state (status, failed, length, finalStatus)
 * that each step overwrites and the accessors read back. setLimits and setProgressObserver
 * therefore take effect on the downloads that start after them.
 */
#include "net/fmdownload.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "console/fmwin.h"
#include "net/fmproxy.h"
#include "platform/console_signals.h"
#include "platform/text1252.h"
#include "tradutor/FmCrt_speech.h"

namespace fmdownload {

namespace {

// downloadFile resets this to statusNoConnection at each start; the accessors report only the
// latest download.
int status = statusNoConnection;
bool failed = false;
// Announced body length of the last 200 answer; 0 means unknown.
int64_t length = 0;
// Status of the last hop that was followed; 0 until one succeeds.
int finalStatus = 0;
Limits currentLimits;
// Gets each spoken text and beep as well as the console; when empty, only the console gets them.
std::function<void(const ProgressEvent&)> observer;

constexpr uint8_t keyEnter = 13;
constexpr uint8_t keyCtrlZ = 26;
constexpr uint8_t keySpace = 32;

// Compared as unsigned, so control characters and the blank count, while bytes above 127 do not.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Only ASCII letters change; other bytes stay.
std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Control characters and blanks in a path would end or split the request
// line; they travel percent-encoded.
std::string requestPath(const std::string& path) {
  // "/a b" becomes "/a%20b" and a tab becomes %09; a '%' already there and bytes above 0x7F pass
  // unchanged.
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void say(std::string_view text) {
  FmCrt::writeLnAndSpeak(text);
  if (observer) observer({ProgressEvent::Kind::Spoken, std::string(text), 0});
}

void speak(std::string_view text) {
  FmCrt::speakText(text);
  if (observer) observer({ProgressEvent::Kind::Spoken, std::string(text), 0});
}

void beep(int frequency) {
  // The observer hears of the beep first; the tone's frequency is clamped to 16 bits and plays for
  // 200 ms, during which the transfer waits.
  if (observer) observer({ProgressEvent::Kind::Beep, {}, frequency});
  fmwin::soundTone(static_cast<uint16_t>(std::clamp(frequency, 0, 65535)));
  fmwin::delay(200);
  fmwin::stopTone();
}

// Writes everything or reports how much made it.
size_t writeAll(int fd, const uint8_t* data, size_t count) {
  // Retries after EINTR; a zero or failing write stops early, and the caller compares the count
  // with what it asked for.
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

// Time since the body last brought bytes.
class IdleClock {
 public:
  // Counts from construction, so a server that never sends is timed from the start of the loop.
  explicit IdleClock(int limitMs) : limit_(std::chrono::milliseconds(limitMs)) {}
  void restart() { last_ = std::chrono::steady_clock::now(); }
  bool expired() const { return std::chrono::steady_clock::now() - last_ >= limit_; }

 private:
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The state of one transfer.
struct Transfer {
  // Two styles in one number, each 0..2: mode/3 for a known length (1 speaks percent, 2 beeps) and
  // mode%3 for an unknown one (1 speaks megabytes, 2 beeps). Mode 5 speaks percent and beeps per
  // megabyte step. Zero or less also silences announceSize.
  int mode = 0;
  int64_t received = 0;  // bytes of full blocks written
  int64_t total = 0;     // every byte written
  int percent = 0;
  int lastPercent = 0;
  int64_t lastMegabytes = 0;
  bool cancelled = false;

  void announceSize() {
    // Lengths under 1 KiB are not announced; units truncate, so 1.9 GiB is spoken as 1 GB.
    if (mode <= 0 || length <= 0) return;
    constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    if (length >= TB) {
      say("Baixando " + std::to_string(length / TB) + " TB");
    } else if (length >= GB) {
      say("Baixando " + std::to_string(length / GB) + " GB");
    } else if (length >= MB) {
      say("Baixando " + std::to_string(length / MB) + " MB");
    } else if (length >= KB) {
      say("Baixando " + std::to_string(length / KB) + " KB");
    }
  }

  void blockWritten(size_t bytes) {
    received += static_cast<int64_t>(bytes);
    if (length > 0) {
      // Each tenth is told once, as blocks are counted one by one; the beep is percent times 20
      // Hz, so 200 Hz at 10% and 2000 Hz at 100%.
      percent = static_cast<int>(received * 100 / length);
      if (percent > 0 && percent % 10 == 0 && percent != lastPercent) {
        int style = mode / 3;
        if (style == 1) say(std::to_string(percent) + "%");
        if (style == 2) beep(percent * 20);
        lastPercent = percent;
      }
    } else {
      int64_t megabytes = received / 1024 / 1024;
      // Every 8 MiB when the length is unknown; the beep is 10 Hz per MiB, so 80 Hz at 8 MiB.
      if (megabytes > 0 && megabytes % 8 == 0 && megabytes != lastMegabytes) {
        int style = mode % 3;
        if (style == 1) say(std::to_string(megabytes) + " MB gravados");
        if (style == 2) beep(static_cast<int>(std::min<int64_t>(megabytes * 10, 65535)));
        lastMegabytes = megabytes;
      }
    }
  }

  // Acts on the keys typed so far; true when the user cancelled.
  bool handleKeys() {
    // A request to end the program stops the transfer as Ctrl+Z does, where
    // no console turns it into an end of its own.
    if (platform::consoleSignals::quitPending()) {
      cancelled = true;
      return true;
    }
    while (fmwin::keyPressed()) {
      uint8_t k = fmwin::readKey();
      if (k == 0) {
        // A two-byte key: none of them means anything here.
        if (fmwin::keyCount() > 0) fmwin::readKey();
        continue;
      }
      if (k == keyEnter) {
        if (length > 0) {
          say(std::to_string(percent) + "% de " + std::to_string(length / 1024 / 1024) + " MB");
        } else {
          say(std::to_string(received / 1024 / 1024) + " MB gravados");
        }
      } else if (k == keyCtrlZ) {
        say("Cancelando...");
        cancelled = true;
        return true;
      } else if (k == keySpace) {
        // Space steps through 0..8 and wraps to 0; the new mode is spoken but not written.
        mode = mode >= 8 ? 0 : mode + 1;
        speak("Modo progresso: " + std::to_string(mode));
      }
    }
    return false;
  }
};

}  // namespace

int downloadStatus() { return status; }
bool downloadFailed() { return failed; }
int64_t contentLength() { return length; }
int finalHttpStatus() { return finalStatus; }

void setLimits(const Limits& l) { currentLimits = l; }
const Limits& limits() { return currentLimits; }

void setProgressObserver(std::function<void(const ProgressEvent&)> o) { observer = std::move(o); }

bool parseUrl(const std::string& url, std::string& scheme, std::string& host, std::string& path,
              int& port) {
  // Without "://" the whole text is host and path with http assumed; the scheme is upper-cased, so
  // later comparisons use "HTTPS".
  std::string u = trim(url);
  std::string rest;
  size_t sep = u.find("://");
  if (sep != std::string::npos) {
    scheme = u.substr(0, sep);
    rest = u.substr(sep + 3);
  } else {
    scheme = "http";
    rest = u;
  }
  scheme = upper(scheme);
  size_t end = rest.find('/');
  // A query right after the host, as in "h?q", becomes the path "/?q".
  if (end == std::string::npos) end = rest.find('?');
  if (end == std::string::npos) {
    host = rest;
    path.clear();
  } else {
    host = rest.substr(0, end);
    path = rest.substr(end);
    if (path[0] == '?') path.insert(0, "/");
  }
  // "[v6 address]" or "[v6 address]:port"; otherwise the port follows the
  // first colon.
  std::string portText;
  bool hasPort = false;
  // "[::1]:8080" gives host "::1" and port 8080; a missing ']' or anything after it other than
  // ":port" rejects the URL.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    std::string after = host.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    hasPort = !after.empty();
    if (hasPort) portText = after.substr(1);
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.find(':'); colon != std::string::npos) {
    hasPort = true;
    portText = host.substr(colon + 1);
    host.resize(colon);
  }
  if (hasPort) {
    int value = 0;
    auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // A port the connection could not use is as invalid as one that is not a number.
    if (portText.empty() || ec != std::errc() || ptr != portText.data() + portText.size() ||
        value < 0 || value > 65535)
      return false;
    port = value;
  } else {
    // Only HTTPS gets 443; any other scheme text gets 80.
    port = scheme == "HTTPS" ? 443 : 80;
  }
  if (path.empty()) path = "/";
  return true;
}

std::string hostAndPort(const std::string& scheme, const std::string& host, int port) {
  // A host with a colon is an IPv6 literal and gets its brackets back; the scheme's own port is
  // left out, so ("HTTPS", "::1", 443) gives "[::1]" and ("http", "h", 8080) gives "h:8080".
  std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  int own = upper(scheme) == "HTTPS" ? 443 : 80;
  if (port != own) text += ":" + std::to_string(port);
  return text;
}

bool httpOpen(const std::string& scheme, const std::string& host, int port, int& socket,
              fminet::TNetReader*& reader, std::string& location, int& httpStatus,
              const std::string& path) {
  location.clear();
  // Every failure before an answer is parsed leaves 500.
  httpStatus = 500;
  reader = nullptr;
  fmproxy::TProxy proxy = fmproxy::proxyFor(scheme, host);
  // The proxy chosen for this scheme and host changes both the connection and, below, the request
  // target and headers.
  socket = fmproxy::httpConnect(scheme, host, port, proxy);
  auto cancelled = [] {
    say("Cancelando...");
    status = statusCancelled;
    failed = true;
    return false;
  };
  // Checked first, so a cancelled connect is reported as cancelled and not as no connection.
  if (socket == fminet::connectCancelled) return cancelled();
  if (socket < 0) {
    status = statusNoConnection;
    return false;
  }
  std::string request =
      "GET " + requestPath(fmproxy::requestTarget(scheme, host, port, path, proxy)) + " HTTP/1.0\r\n";
  request += "UA-CPU: x86\r\n";
  request += "Connection: Close\r\n";
  request += "Accept-Language: pt-br\r\n";
  request += "User-Agent: FMDownload 1.0\r\n";
  request += "Host: " + hostAndPort(scheme, host, port) + "\r\n";
  request += fmproxy::proxyHeaders(scheme, proxy);
  request += "\r\n";
  fminet::netSend(socket, request);

  reader = fminet::netReaderOpen(socket);
  // Ctrl+Z is heard while the server has not answered yet, and while a
  // flooding one has not finished its head.
  std::vector<std::string> lines;
  fminet::HeadRead read =
      fminet::readHead(reader, lines, currentLimits.head, [] { return fminet::takeCancelKey(false); });

  auto closeAll = [&] {
    fminet::netReaderFree(reader);
    reader = nullptr;
    fminet::netClose(socket);
    socket = -1;
  };
  if (read == fminet::HeadRead::Cancelled) {
    closeAll();
    return cancelled();
  }
  if (read == fminet::HeadRead::Failed) {
    closeAll();
    status = statusNoConnection;
    return false;
  }
  AnswerHead head = parseAnswerHead(lines);
  // Status 0 means the first line was not an HTTP status line.
  if (head.status == 0) {
    status = statusNotHttp;
    closeAll();
    return false;
  }
  httpStatus = head.status;
  // A redirect's connection is closed here, as only its Location is needed; httpOpenFollow opens
  // the next hop.
  if (httpStatus >= 300 && httpStatus <= 399) {
    location = head.location;
    closeAll();
  }
  // Kept only for a 200 with a positive Content-Length; redirects, errors and a missing header
  // leave 0.
  length = httpStatus == 200 && head.length > 0 ? head.length : 0;
  return true;
}

AnswerHead parseAnswerHead(const std::vector<std::string>& lines) {
  AnswerHead head;
  if (lines.empty()) return head;
  // A status line must carry a three-digit code; anything else is not an
  // answer this client can follow.
  const std::string& first = lines.front();
  size_t blank = first.find(' ');
  // The code is the three characters after the first blank: "HTTP/1.1 404 Not Found" gives 404,
  // while "HTTP/1.1 20" or "HTTP/1.1 abc" give status 0.
  std::string code = blank == std::string::npos ? std::string() : first.substr(blank + 1, 3);
  bool numeric = code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
  if (!startsWith(first, "HTTP") || !numeric) return head;
  head.status = std::stoi(code);
  bool haveLength = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = upper(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    // A later Location header replaces an earlier one.
    if (name == "LOCATION") head.location = value;
    // Only the first Content-Length counts, even when it is not a number, so a later duplicate
    // cannot change the length.
    if (name != "CONTENT-LENGTH" || haveLength) continue;
    haveLength = true;
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && ptr == value.data() + value.size() && n >= 0) head.length = n;
  }
  return head;
}

std::string resolveLocation(const std::string& location, const std::string& scheme,
                            const std::string& host, int port, const std::string& path) {
  if (location.empty() || location.find("://") != std::string::npos) return location;
  std::string lowerScheme = scheme == "HTTPS" ? "https" : "http";
  if (location.rfind("//", 0) == 0) return lowerScheme + ":" + location;
  std::string origin = lowerScheme + "://" + hostAndPort(scheme, host, port);
  if (location[0] == '/') return origin + location;
  // "z" against path "/a/b?q" keeps the directory "/a/" and gives origin + "/a/z"; a path without
  // '/' falls back to "/".
  std::string directory = path.substr(0, path.find('?'));
  directory = directory.substr(0, directory.rfind('/') + 1);
  if (directory.empty()) directory = "/";
  return origin + directory + location;
}

bool httpOpenFollow(const std::string& url, fminet::TNetReader*& reader, int& socket) {
  reader = nullptr;
  socket = -1;
  // Starts at 300 so the loop runs at least once.
  int httpStatus = 300;
  finalStatus = 0;
  std::string current = url;
  int redirects = 0;
  while (httpStatus >= 300 && httpStatus <= 399) {
    // With maxRedirects N, N redirects are followed; the answer after them must not be another
    // redirect.
    if (redirects > maxRedirects) {
      status = statusNoConnection;
      return false;
    }
    std::string scheme, host, path, location;
    int port = 0;
    if (!parseUrl(current, scheme, host, path, port)) {
      status = statusNoConnection;
      return false;
    }
    if (!httpOpen(scheme, host, port, socket, reader, location, httpStatus, path)) return false;
    if (httpStatus >= 300 && httpStatus <= 399) {
      current = resolveLocation(location, scheme, host, port, path);
      ++redirects;
    }
  }
  // Set only when a non-redirect answer arrived; the connection is left open for the body.
  finalStatus = httpStatus;
  return true;
}

bool httpReceiveToFile(fminet::TNetReader* reader, const std::string& fileName, int progressMode,
                       int64_t maxBytes) {
  failed = false;
  // Checked against the announced length before the file is opened, so an oversized announced body
  // never touches the file.
  if (maxBytes > 0 && length > maxBytes) {
    status = statusTooLarge;
    failed = true;
    return false;
  }
  Transfer t;
  t.mode = progressMode;
  t.announceSize();

  // O_TRUNC: an existing file is rewritten from its start.
  int fd = ::open(platform::ansiToUtf8(fileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  0666);
  if (fd < 0) {
    failed = true;
    status = statusFileError;
    return false;
  }

  // Blocks of transferBlockSize bytes are the unit of writing and of
  // progress; several of them are received and written in one system call.
  constexpr size_t blocksPerBatch = 32;
  // staging holds blocksPerBatch blocks; fill counts the bytes waiting in it.
  std::vector<uint8_t> staging(transferBlockSize * blocksPerBatch);
  uint8_t* block = staging.data();
  size_t fill = 0;
  bool receiveError = false;
  auto flush = [&](size_t count) {
    size_t written = writeAll(fd, block, count);
    t.total += static_cast<int64_t>(written);
    if (written < count) {
      status = statusFileError;
      failed = true;
    }
    return written;
  };
  // Writes the full blocks received so far and tells their progress.
  auto writeBlocks = [&] {
    // Only whole blocks are written during the transfer: with 2.5 blocks held, 2 are written and
    // the half block moves to the front.
    size_t full = fill - fill % transferBlockSize;
    if (full == 0) return;
    size_t written = flush(full);
    // Progress counts only the bytes that reached the file, the last block possibly short.
    for (size_t done = 0; done < written; done += transferBlockSize)
      t.blockWritten(std::min(transferBlockSize, written - done));
    std::memmove(block, block + full, fill - full);
    fill -= full;
  };

  int socket = reader ? reader->socket : -1;
  bool tooLarge = false;
  IdleClock idle(currentLimits.idleMs);
  for (;;) {
    int n;
    int room = static_cast<int>(staging.size() - fill);
    // Bytes the reader already buffered with the head are used first; the socket is read directly
    // only after them.
    if (int buffered = fminet::netReaderBuffered(reader)) {
      n = std::min(buffered, room);
      std::memcpy(block + fill, reader->buffer + reader->position, static_cast<size_t>(n));
      reader->position += n;
    } else {
      n = fminet::socketTryRecv(socket, block + fill, room);
      if (n == fminet::recvWouldBlock) {
        // Nothing yet: write what is complete, then sleep on the socket,
        // keeping the console and the keys alive.
        writeBlocks();
        if (failed) break;
        // Waits up to 50 ms, then handles keys; when the idle limit passes without data, the
        // transfer ends as a receive error.
        fminet::socketPollReadable(socket, 50);
        if (t.handleKeys()) break;
        if (idle.expired()) {
          receiveError = true;
          break;
        }
        continue;
      }
      // Zero is the server closing, the normal end here; a negative value is a receive error.
      if (n <= 0) {
        receiveError = n < 0;
        break;
      }
      // Only data from the socket restarts the idle clock.
      idle.restart();
    }
    // Counts bytes written, staged and just arrived, so the transfer stops before passing
    // maxBytes; the chunk that would pass it is not kept.
    if (maxBytes > 0 && t.total + static_cast<int64_t>(fill + static_cast<size_t>(n)) > maxBytes) {
      tooLarge = true;
      break;
    }
    fill += static_cast<size_t>(n);
    // Only a full staging buffer is written here; otherwise data keeps collecting.
    if (fill == staging.size()) {
      writeBlocks();
      if (failed) break;
    }
    if (t.handleKeys()) break;
  }
  // Whole blocks go first with their progress, then the partial tail without progress.
  if (!failed) writeBlocks();
  // What was received is kept, also when the transfer was cancelled.
  if (fill > 0 && !failed) flush(fill);
  // close can report a write error of its own, which counts as a file error.
  if (::close(fd) != 0 && !failed) {
    status = statusFileError;
    failed = true;
  }
  // Cancelling decides the outcome over a file error, a size limit or a broken body; the partial
  // file stays on disk.
  if (t.cancelled) {
    status = statusCancelled;
    failed = true;
    return false;
  }
  if (tooLarge && !failed) {
    status = statusTooLarge;
    failed = true;
  }
  // A body that broke off, or ended before its announced length, is not a
  // downloaded file.
  if (!failed && (receiveError || (length > 0 && t.total < length))) {
    // An announced 1000 bytes with 900 written ends here.
    status = statusNoConnection;
    failed = true;
  }
  return !failed;
}

int downloadFile(const std::string& url, const std::string& fileName, int progressMode,
                 int64_t maxBytes) {
  status = statusNoConnection;
  failed = false;
  // When network startup fails, this returns statusNoConnection with failed still false.
  if (!fminet::netStartup()) return status;
  fminet::TNetReader* reader = nullptr;
  int socket = -1;
  if (httpOpenFollow(url, reader, socket)) {
    // An error page is not the file asked for: it is not saved.
    if (finalStatus >= 400) {
      status = statusHttpError;
      failed = true;
    } else if (httpReceiveToFile(reader, fileName, progressMode, maxBytes)) {
      status = statusDownloaded;
    }
    // Only a successful open reaches here with a connection; httpOpen closes its own on every
    // failure it reports.
    fminet::netReaderFree(reader);
    fminet::netClose(socket);
  }
  // The status code is returned; downloadFailed tells failure separately.
  return status;
}

}  // namespace fmdownload
