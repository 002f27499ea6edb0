// A speech-dispatcher of a test's own: configuration, socket, log and pid file
// in a scratch folder. Its espeak-ng module plays through ALSA's file device,
// so nobody hears it and the test can see that speech happened: paced, into a
// pipe that this object drains at the pace of a sound card (speech lasts as
// long as it would sound; a stop waits for the pipe's write, so it is slower
// than on a device), or unpaced, into a file, as fast as it is made (a stop
// costs only the daemon's own work: benchmarks). The module is started through
// the family's fmmodulo, as the README tells users to, unless the test asks for
// speech-dispatcher's own set-up. The destructor ends the daemon and its
// module.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>

namespace testenv {

class PrivateSpeechd {
 public:
  enum class Module { ThroughFmmodulo, AsInstalled };
  // Starts the daemon in `folder` (created) and waits until it takes clients.
  explicit PrivateSpeechd(const std::string& folder, bool paced = true,
                          Module module = Module::ThroughFmmodulo);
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
  void drain();

  std::string folder_;
  bool paced_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::atomic<bool> stopDraining_{false};
  std::atomic<size_t> played_{0};
  std::thread drainer_;
};

}  // namespace testenv
