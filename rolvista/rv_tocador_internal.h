// The spoken player's session and the steps of a play, shared with the
// benchmark that times a key's spoken answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "rolvista/rv_mpvipc.h"

namespace rv_tocador {

// What the player screen does after a key or an event.
enum class After { Stay, List, Next, Previous };

struct Session {
  int index = 0;
  std::string link, id, folder, socket;
  pid_t pid = -1;
  rv_mpvipc::Client ipc;
  double position = 0, duration = 0;
  bool known = false;  // position and duration were read at least once
  bool ended = false;  // played to its end
  // A seek mpv has taken but not yet carried out: keys pressed meanwhile go
  // on from its target, not from the position mpv may still report, until
  // mpv says playback restarted (or, paused, for kSeekTrustMs).
  bool seeking = false;
  double seekTarget = 0;
  std::chrono::steady_clock::time_point seekAt{};
  int chapter = -2;  // the chapter last announced (-2: none yet)
  std::chrono::steady_clock::time_point nextStatus{};
};

// Starts argv (the socket option is added) and connects to its socket; the
// reason is said when it fails, and nothing is left running.
bool startPlayer(Session& s, std::vector<std::string> argv);
// One key (key, or 0 and the extended code ext).
After handleKey(Session& s, uint8_t key, uint8_t ext);
// Ends the player ("quit", then signals) and removes its socket.
void stopPlayer(Session& s);

}  // namespace rv_tocador
