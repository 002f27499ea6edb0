// libspeechd delivers the daemon's begin, end and cancel events on a thread of
// its own: they only raise the message numbers below and wake the console's
// event loop, so the program's thread sees the change in its next wait.
// Messages are spoken in the order they were sent, so the engine is speaking
// while the last message sent has not ended. A stop counts as the end at once:
// the next text need not wait for the cancel events, which come only when the
// daemon has read what the output module had already sent it.
//
// The cancel goes over a second connection of our own, which carries only
// cancels, and stop does not wait for the daemon's answer: the daemon answers
// only once it has finished reading the piece of sound it is reading from its
// module (tens of milliseconds, more on a busy machine), and the key that
// stopped the speech should be acted upon meanwhile. The answer is read before
// anything else is sent, so a text spoken after the stop always reaches the
// daemon after the cancel.
#include "tradutor/fmSapi5.h"

#include <errno.h>
#include <libspeechd.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "console/fmwin.h"
#include "platform/console_backend.h"
#include "platform/text1252.h"

namespace fmSapi5 {

namespace {

std::atomic<size_t> lastSent{0}, lastBegun{0}, lastEnded{0}, lastCancelled{0};
std::atomic<platform::ConsoleBackend*> wakeTarget{nullptr};

struct State {
  SPDConnection* connection = nullptr;  // texts and their events
  SPDConnection* control = nullptr;     // cancels only; null: they go over connection
  int clientId = 0;                     // the daemon's number for connection
  bool cancelUnanswered = false;        // a cancel went over control; its answer is unread
  bool queuedSinceCancel = false;       // a text was sent after the last cancel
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

// Reads the answer to the cancel sent over the control connection, waiting
// for it at most `ms` milliseconds. False when it did not come (a daemon that
// went away or hangs): the control connection is then given up.
bool readCancelAnswer(int ms) {
  State& s = st();
  if (!s.cancelUnanswered) return true;
  s.cancelUnanswered = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string answer;
  // One line, "213 OK CANCELED" or an error, ended by CR LF.
  while (answer.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{s.control->socket, POLLIN, 0};
    char buffer[256];
    ssize_t n = 0;
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
        (n = ::recv(s.control->socket, buffer, sizeof buffer, 0)) <= 0) {
      BrokenPipeIgnored guard;
      ::shutdown(s.control->socket, SHUT_RDWR);  // closing must not wait for it either
      spd_close(s.control);
      s.control = nullptr;
      return false;
    }
    answer.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void closeConnection() {
  State& s = st();
  if (s.connection == nullptr) return;
  BrokenPipeIgnored guard;
  if (s.control != nullptr) {
    readCancelAnswer(1000);
    if (s.control != nullptr) spd_close(s.control);
    s.control = nullptr;
  }
  wakeTarget.store(nullptr);
  spd_close(s.connection);  // joins libspeechd's thread
  s.connection = nullptr;
}

// The control connection, for cancels that need no waiting; without it (the
// daemon does not tell us our number) the cancel goes over the connection.
void openControl(State& s) {
  s.clientId = spd_get_client_id(s.connection);
  if (s.clientId <= 0) return;
  char* error = nullptr;
  s.control = spd_open2(program_invocation_short_name, "controle", nullptr, SPD_MODE_SINGLE, nullptr,
                        0, &error);
  std::free(error);
}

// Sends the cancel of everything the program has queued.
void sendCancel() {
  State& s = st();
  s.queuedSinceCancel = false;
  if (s.control != nullptr && readCancelAnswer(2000)) {
    const std::string command = "CANCEL " + std::to_string(s.clientId) + "\r\n";
    if (::send(s.control->socket, command.data(), command.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(command.size())) {
      s.cancelUnanswered = true;
      return;
    }
    spd_close(s.control);
    s.control = nullptr;
  }
  spd_cancel(s.connection);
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
  openControl(s);
  lastSent = lastBegun = lastEnded = lastCancelled = 0;
  s.queuedSinceCancel = false;
  return true;
}

void sapi5Speak(const std::string& text) {
  State& s = st();
  if (s.connection == nullptr) return;
  wakeTarget.store(fmwin::backend());
  const std::string utf8 = text.empty() ? std::string(" ") : platform::ansiToUtf8(text);
  BrokenPipeIgnored guard;
  readCancelAnswer(2000);  // the text must not arrive before the cancel
  int id = daemonGone(s.connection) ? -1 : spd_say(s.connection, SPD_TEXT, utf8.c_str());
  if (id < 0) {
    if (platform::ConsoleBackend* b = fmwin::backend()) b->beep();
    return;
  }
  raise(lastSent, static_cast<size_t>(id));
  s.queuedSinceCancel = true;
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
  raise(lastEnded, lastSent.load());
  if (!s.queuedSinceCancel) return;  // nothing of ours left to cancel
  BrokenPipeIgnored guard;
  if (!daemonGone(s.connection)) sendCancel();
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

bool awaitCancelAnswer() { return readCancelAnswer(5000); }

Progress progress() {
  return Progress{lastSent.load(), lastBegun.load(), lastEnded.load(), lastCancelled.load()};
}

std::string currentVoice() { return st().voice; }

}  // namespace fmSapi5
