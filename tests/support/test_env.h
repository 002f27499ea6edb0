// Scratch settings folders for tests: XDG_CONFIG_HOME and FALMIRA_SYSCONFDIR
// point at fresh temporary folders for the life of the object.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testenv {

class ScratchSettings {
 public:
  ScratchSettings();
  ~ScratchSettings();
  const std::string& root() const { return root_; }
  std::string userIni() const { return root_ + "/config/Falmira/Falmira.ini"; }
  std::string systemIni() const { return root_ + "/etc/Falmira.ini"; }
  std::string systemDir() const { return root_ + "/etc"; }

 private:
  std::string root_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// Processes whose command line holds all of `words` (services a test caused
// to be started).
std::vector<pid_t> processesWith(const std::vector<std::string>& words);

// A loopback TCP port that was free a moment ago (0 when none could be had).
int freeLocalPort();
// A connection to 127.0.0.1:port with nothing sent yet (-1 on failure).
int connectLocal(int port);

// A loopback TCP port held for the life of the object: listening, it accepts
// connections and never says a word; not listening, it refuses them.
class HeldLocalPort {
 public:
  explicit HeldLocalPort(bool listening);
  ~HeldLocalPort();
  HeldLocalPort(const HeldLocalPort&) = delete;
  HeldLocalPort& operator=(const HeldLocalPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The build folder (a family directory) and the source tree.
std::string buildDir();
std::string sourceDir();

}  // namespace testenv
