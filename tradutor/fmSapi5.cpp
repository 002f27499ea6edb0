// libspeechd delivers the daemon's begin, end and cancel events on a thread of
// its own: they only raise the message numbers below and wake the console's
// event loop, so the program's thread sees the change in its next wait.
// Messages are spoken in the order they were sent, so the engine is speaking
// while the last message sent has not ended. Once the daemon has answered a
// cancel, it plays nothing more of what was sent: that counts as the end at
// once, so the next text need not wait for the cancel events, which come only
// when the output module has stopped synthesizing.
#include "tradutor/fmSapi5.h"

#include <errno.h>
#include <libspeechd.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "console/fmwin.h"
#include "platform/console_backend.h"
#include "platform/text1252.h"

namespace fmSapi5 {

namespace {

std::atomic<size_t> lastSent{0}, lastBegun{0}, lastEnded{0}, lastCancelled{0};
std::atomic<platform::ConsoleBackend*> wakeTarget{nullptr};

struct State {
  SPDConnection* connection = nullptr;
  std::string voice;
};

State& st() {
  static State s;
  return s;
}

void raise(std::atomic<size_t>& value, size_t id) {
  size_t seen = value.load();
  while (seen < id && !value.compare_exchange_weak(seen, id)) {
  }
}

void wakeProgram() {
  if (platform::ConsoleBackend* b = wakeTarget.load()) b->wake();
}

// These run on libspeechd's thread.
void onBegin(size_t id, size_t, SPDNotificationType) {
  raise(lastBegun, id);
  wakeProgram();
}
void onEnd(size_t id, size_t, SPDNotificationType) {
  raise(lastEnded, id);
  wakeProgram();
}
void onCancel(size_t id, size_t, SPDNotificationType) {
  raise(lastCancelled, id);
  onEnd(id, 0, SPD_EVENT_CANCEL);
}

// The daemon closed the connection (it ended or was killed): no event will
// come for what it was speaking. Only looks at the socket; libspeechd's thread
// does the reading.
bool daemonGone(SPDConnection* connection) {
  pollfd p{connection->socket, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// libspeechd writes to its socket with write(): a daemon that went away must
// not end the program through SIGPIPE.
class BrokenPipeIgnored {
 public:
  BrokenPipeIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~BrokenPipeIgnored() { ::sigaction(SIGPIPE, &previous_, nullptr); }

 private:
  struct sigaction previous_ = {};
};

void closeConnection() {
  State& s = st();
  if (s.connection == nullptr) return;
  BrokenPipeIgnored guard;
  wakeTarget.store(nullptr);
  spd_close(s.connection);  // joins libspeechd's thread
  s.connection = nullptr;
}

struct VoiceList {
  SPDVoice** voices = nullptr;
  ~VoiceList() { free_spd_voices(voices); }
};

// The daemon's voices in the order SERVFALA/VOZ counts them.
std::vector<std::string> orderedVoices(SPDConnection* connection) {
  VoiceList list;
  list.voices = spd_list_synthesis_voices(connection);
  std::vector<std::string> names, languages;
  for (int i = 0; list.voices != nullptr && list.voices[i] != nullptr; ++i) {
    if (list.voices[i]->name == nullptr) continue;
    names.push_back(list.voices[i]->name);
    languages.push_back(list.voices[i]->language != nullptr ? list.voices[i]->language : "");
  }
  std::vector<std::string> ordered;
  for (size_t i : fmsapi::voiceOrder(languages)) ordered.push_back(names[i]);
  return ordered;
}

}  // namespace

bool sapi5Start(int voice, int rate, int pitch) {
  (void)pitch;
  closeConnection();
  State& s = st();
  char* error = nullptr;
  // One attempt, no spawning: without a daemon the built-in voice speaks at once.
  s.connection = spd_open2(program_invocation_short_name, "main", nullptr, SPD_MODE_THREADED, nullptr,
                           0, &error);
  std::free(error);
  if (s.connection == nullptr) return false;
  std::vector<std::string> voices = orderedVoices(s.connection);
  if (voices.empty()) {
    closeConnection();
    return false;
  }
  if (voice < 1 || static_cast<size_t>(voice) > voices.size()) {
    voice = 1;
    rate = 0;
  }
  s.voice = voices[static_cast<size_t>(voice) - 1];
  if (spd_set_synthesis_voice(s.connection, s.voice.c_str()) != 0) {
    closeConnection();
    return false;
  }
  spd_set_voice_rate(s.connection, std::clamp(rate, -10, 10) * 10);
  s.connection->callback_begin = onBegin;
  s.connection->callback_end = onEnd;
  s.connection->callback_cancel = onCancel;
  spd_set_notification_on(s.connection, SPD_BEGIN);
  spd_set_notification_on(s.connection, SPD_END);
  spd_set_notification_on(s.connection, SPD_CANCEL);
  lastSent = lastBegun = lastEnded = lastCancelled = 0;
  return true;
}

void sapi5Speak(const std::string& text) {
  State& s = st();
  if (s.connection == nullptr) return;
  wakeTarget.store(fmwin::backend());
  const std::string utf8 = text.empty() ? std::string(" ") : platform::ansiToUtf8(text);
  BrokenPipeIgnored guard;
  int id = daemonGone(s.connection) ? -1 : spd_say(s.connection, SPD_TEXT, utf8.c_str());
  if (id < 0) {
    if (platform::ConsoleBackend* b = fmwin::backend()) b->beep();
    return;
  }
  raise(lastSent, static_cast<size_t>(id));
}

bool sapi5IsSpeaking(bool queuedOnly) {
  (void)queuedOnly;
  SPDConnection* connection = st().connection;
  if (connection == nullptr || lastEnded.load() >= lastSent.load()) return false;
  if (daemonGone(connection)) {
    raise(lastEnded, lastSent.load());
    return false;
  }
  return true;
}

void sapi5Stop() {
  State& s = st();
  if (s.connection == nullptr) return;
  // Answered or not (a daemon that went away), nothing more will sound.
  BrokenPipeIgnored guard;
  if (!daemonGone(s.connection)) spd_cancel(s.connection);
  raise(lastEnded, lastSent.load());
}

void sapi5Finish() {
  while (sapi5IsSpeaking(false) && !fmwin::keyPressed()) fmwin::waitMessage(300);
  closeConnection();
}

fmsapi::Engine engine() {
  fmsapi::Engine e;
  e.start = sapi5Start;
  e.finish = sapi5Finish;
  e.speak = sapi5Speak;
  e.isSpeaking = sapi5IsSpeaking;
  e.stop = sapi5Stop;
  return e;
}

Progress progress() {
  return Progress{lastSent.load(), lastBegun.load(), lastEnded.load(), lastCancelled.load()};
}

std::string currentVoice() { return st().voice; }

}  // namespace fmSapi5
