// Starts the search service of the build folder on a free local port for a
// test, and speaks plain HTTP to it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace testenv {

// The fake yt-dlp of the tests (build/tests/fake_ytdlp).
std::string fakeYtdlpPath();

class RvbuscaRunner {
 public:
  // Starts build/rvbusca --porta <free port> plus `extra`; its standard output
  // and error go to a file. Waits until it accepts connections.
  explicit RvbuscaRunner(const std::vector<std::string>& extra = {});
  ~RvbuscaRunner();
  RvbuscaRunner(const RvbuscaRunner&) = delete;
  RvbuscaRunner& operator=(const RvbuscaRunner&) = delete;
  int port() const { return port_; }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  std::string errors() const;  // what it wrote on standard error
  // Waits up to ms for it to end by itself.
  bool endsWithin(int ms);

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string logFile_;
};

struct HttpReply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};
// Sends `request` as it stands and reads until the server closes.
std::string httpExchange(int port, const std::string& request);
HttpReply httpGet(int port, const std::string& target);
HttpReply splitReply(const std::string& raw);

}  // namespace testenv
