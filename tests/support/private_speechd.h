// A speech-dispatcher of a test's own: configuration, socket, log and pid file
// in a scratch folder. Its espeak-ng module plays into a raw audio file (ALSA's
// file device), so nobody hears it and the test can see that speech happened.
// The destructor ends the daemon and its module.
#pragma once

#include <string>
#include <sys/types.h>

namespace testenv {

class PrivateSpeechd {
 public:
  // Starts the daemon in `folder` (created) and waits until it takes clients.
  explicit PrivateSpeechd(const std::string& folder);
  ~PrivateSpeechd();
  PrivateSpeechd(const PrivateSpeechd&) = delete;
  PrivateSpeechd& operator=(const PrivateSpeechd&) = delete;

  bool ready() const { return ready_; }
  // The value for SPEECHD_ADDRESS.
  std::string address() const { return "unix_socket:" + folder_ + "/sock"; }
  // The daemon's log so far (it records every text it is given).
  std::string log() const;
  // Bytes of sound (22050 Hz, 16-bit) the module has played so far.
  size_t audioBytes() const;

 private:
  std::string folder_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace testenv
