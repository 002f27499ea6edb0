// Helpers of the tests that start outside programs: a PATH with a folder of
// the test in front (fake yt-dlp, recording scripts), a memory console that
// can press keys while the program is busy, and a short clip made by ffmpeg
// and served on loopback.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/memory_backend.h"
#include "platform/process.h"
#include "tests/net/net_test_support.h"
#include "tests/support/test_env.h"

namespace exectest {

// Cues are checked at every event poll, also while the program is busy (not
// waiting for a key); one returns true once it has done its work.
class CueBackend : public platform::MemoryBackend {
 public:
  bool pollEvents(platform::InputSink& sink, int timeoutMs) override {
    if (cue && cue()) cue = nullptr;
    return MemoryBackend::pollEvents(sink, timeoutMs);
  }
  std::function<bool()> cue;
};

class ScratchPath {
 public:
  explicit ScratchPath(const std::string& dir) : dir_(dir) {
    ::mkdir(dir.c_str(), 0700);
    const char* p = std::getenv("PATH");
    old_ = p ? p : "";
    ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~ScratchPath() { ::setenv("PATH", old_.c_str(), 1); }
  ScratchPath(const ScratchPath&) = delete;
  ScratchPath& operator=(const ScratchPath&) = delete;
  const std::string& dir() const { return dir_; }
  // A shell script in the folder (mode 0700); returns its path.
  std::string script(const std::string& name, const std::string& body) const {
    std::string path = dir_ + "/" + name;
    testenv::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
  }
  // A script that writes each of its arguments on a line of `file`.
  std::string recorder(const std::string& name, const std::string& file) const {
    return script(name, "for a; do printf '%s\\n' \"$a\"; done > \"" + file + "\"\n");
  }
  std::string link(const std::string& name, const std::string& target) const {
    std::string path = dir_ + "/" + name;
    ::unlink(path.c_str());
    return ::symlink(target.c_str(), path.c_str()) == 0 ? path : std::string();
  }

 private:
  std::string dir_, old_;
};

// Size of a file in bytes, -1 when it is not there.
inline long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A clip of `seconds` seconds of a 440 Hz tone (AAC in MP4, index in front so
// it plays while it arrives); empty when ffmpeg is missing or fails.
inline std::string makeClip(const std::string& dir, int seconds) {
  std::string ffmpeg = platform::findProgram("ffmpeg");
  if (ffmpeg.empty()) return {};
  std::string out = dir + "/clip-fonte.mp4";
  platform::SpawnOptions o;
  o.stdoutFile = dir + "/clip-fonte.log";
  pid_t pid = platform::spawnProgram({ffmpeg, "-nostdin", "-f", "lavfi", "-i",
                                      "sine=frequency=440:duration=" + std::to_string(seconds), "-c:a", "aac",
                                      "-movflags", "+faststart", "-y", out},
                                     o);
  int code = -1;
  if (pid <= 0 || !platform::waitProgram(pid, 60000, code) || code != 0) return {};
  return testenv::readFile(out);
}

// Serves `body` as video/mp4 at every path. With stallAfter > 0 only that many
// bytes are sent, then the connection waits until the server stops.
inline nettest::Server::Handler serveClip(const std::string& body, size_t stallAfter = 0) {
  return [body, stallAfter](nettest::Connection& c) {
    if (c.readHead().empty()) return;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (stallAfter == 0) {
      c.send(head + body);
      return;
    }
    c.send(head + body.substr(0, stallAfter));
    c.waitForStop();
  };
}

// Serves `body` as a media server does: "Range: bytes=N-" gets the rest
// from N (206), so the player can start in the middle.
inline nettest::Server::Handler serveWithRanges(const std::string& body, const std::string& type) {
  return [body, type](nettest::Connection& c) {
    std::string head = c.readHead();
    if (head.empty()) return;
    size_t from = 0, at = head.find("\nRange: bytes=");
    if (at == std::string::npos) at = head.find("\nrange: bytes=");
    if (at != std::string::npos) from = std::min<size_t>(std::strtoull(head.c_str() + at + 14, nullptr, 10), body.size());
    std::string status = at == std::string::npos ? "200 OK" : "206 Partial Content";
    std::string range = at == std::string::npos ? "" : "Content-Range: bytes " + std::to_string(from) + "-" +
                                                           std::to_string(body.size() - 1) + "/" +
                                                           std::to_string(body.size()) + "\r\n";
    c.send("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nAccept-Ranges: bytes\r\n" + range +
           "Content-Length: " + std::to_string(body.size() - from) + "\r\nConnection: close\r\n\r\n" +
           body.substr(from));
  };
}

}  // namespace exectest
