// A client of mpv's JSON IPC: one connection to the player's Unix socket,
// commands sent as JSON lines with a request id, replies matched to them and
// events (end of file, property changes) kept in order for the caller. Every
// wait pumps the console, so the window stays alive and keys stay queued.
#pragma once

#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace rv_mpvipc {

using Json = nlohmann::json;

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One attempt to connect to the socket at `path`; false when nobody listens.
  bool connect(const std::string& path);
  void close();
  bool connected() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // Sends a command (the JSON array of its words); its request id, or -1
  // when the connection is gone.
  int send(const Json& command);
  // Waits up to waitMs for data, then takes what has arrived. False once
  // the player has closed the connection.
  bool receive(int waitMs);
  // Sends and waits up to timeoutMs for the reply; events met meanwhile are
  // kept. False without a reply or when mpv reports an error.
  bool request(const Json& command, Json& data, int timeoutMs = 5000);
  // The oldest event not yet taken.
  bool nextEvent(Json& event);
  // Whether request's waits pump the console (off for a watcher that runs
  // inside the console's own pump).
  bool pumpConsole = true;

 private:
  void takeLines();
  int fd_ = -1;
  int nextId_ = 1;
  std::string pending_;
  std::deque<Json> events_, replies_;
};

}  // namespace rv_mpvipc
