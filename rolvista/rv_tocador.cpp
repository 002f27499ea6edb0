/*
 * Runs the spoken mpv player screen. startPlayer makes a private folder, spawns mpv with an IPC
 * socket inside it and connects. run then loops: it handles waiting keys, waits briefly for mpv's
 * JSON events and redraws the position line, until the video ends or fails or the user leaves or
 * moves to a neighbouring result. playOne covers one video from media address and resume question
 * to saving the position and stopping mpv, and playAt repeats it for Next or Previous. Session
 * carries the state these steps share; socketNow mirrors the open socket for currentSocket.
 */
#include "rolvista/rv_tocador.h"
#include "rolvista/rv_tocador_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmform.h"
#include "console/fmwin.h"
#include "net/fmExec.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_mpvipc.h"
#include "rolvista/rv_modulo.h"
#include "rolvista/rv_msg.h"
#include "rolvista/rv_retoma.h"
#include "rolvista/rv_toca.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmHora.h"

namespace rv_tocador {

// This is how long connect waits for mpv's socket to accept; it is not const.
int socketWaitMs = 15000;

namespace {

using rv_mpvipc::Json;
using Clock = std::chrono::steady_clock;

// Speeds are multiples of 0.25 from 0.25 to 3.
constexpr double kMinSpeed = 0.25, kMaxSpeed = 3, kSpeedStep = 0.25;
constexpr int kVolumeStep = 5;
// Messages go on row 5, the position line on row 3, and lists and menus start on row 6.
constexpr int kStatusRow = 5;
// The slice of the player loop's waits: keys are looked at between slices.
constexpr int kSliceMs = 10;
// How long a seek's target stands for the position when mpv reports no
// restart (it does not while paused).
constexpr int kSeekTrustMs = 1000;

// Holds the socket path while a player runs; it is set after the spawn and cleared in
// removeFolder.
std::string socketNow;

std::string msg(const char* key) { return rv_msg::getMessageText(key); }

// Speaks at once (cutting what was being said) and shows it on the status row.
void say(const std::string& text) {
  FmCrt::stopSpeech();
  fmwin::gotoXY(1, kStatusRow);
  fmwin::clearToEndOfLine();
  // The text is cut to screenColumns - 1 characters.
  fmwin::write(text.substr(0, fmwin::screenColumns - 1));
  FmCrt::speakText(text);
}

// For example, 1.1 rounds to 1.0, 3.4 becomes 3.5 and is clamped to 3, and 0.1 becomes 0 and is
// raised to 0.25.
double clampSpeed(double s) { return std::clamp(std::round(s / kSpeedStep) * kSpeedStep, kMinSpeed, kMaxSpeed); }

// A private folder for the socket: in XDG_RUNTIME_DIR when there is one,
// else in the temporary folder (mode 0700, made by mkdtemp).
std::string privateFolder() {
  std::vector<std::string> bases;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute XDG_RUNTIME_DIR is used. TMPDIR comes next (else /tmp), and /tmp is the last
  // try.
  if (run && run[0] == '/') bases.push_back(run);
  const char* tmp = std::getenv("TMPDIR");
  bases.push_back(tmp && tmp[0] == '/' ? tmp : "/tmp");
  bases.push_back("/tmp");
  for (const std::string& base : bases) {
    std::string folder = base + "/falmira-mpv-XXXXXX";
    // The 10 covers "/mpv.sock" (9 bytes) plus the terminating byte.
    if (folder.size() + 10 >= 100) continue;  // a socket path has room for about 107 bytes
    if (::mkdtemp(folder.data())) return folder;
  }
  return {};
}

// Clearing `folder` makes a second call do nothing.
void removeFolder(Session& s) {
  if (s.folder.empty()) return;
  ::unlink(s.socket.c_str());
  ::rmdir(s.folder.c_str());
  s.folder.clear();
  socketNow.clear();
}

bool hasWord(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

std::vector<std::string> playerArguments(const rv_toca::Player& player, const std::string& media,
                                         bool soundOnly, long start) {
  std::vector<std::string> argv = {player.program};
  std::vector<std::string> params = rv_toca::playerParameters(media, player.options, fmExec::haveDisplay());
  argv.insert(argv.end(), params.begin(), params.end());
  // playerParameters may already have added --no-video; the check keeps it from appearing twice.
  if (soundOnly && !hasWord(argv, "--no-video")) argv.push_back("--no-video");
  argv.push_back("--speed=" + std::to_string(startSpeed()));
  // The start position is passed only when it is positive.
  if (start > 0) argv.push_back("--start=" + std::to_string(start));
  // Ours come last so the user's options cannot take the socket or keep an
  // idle player alive after the video.
  argv.push_back("--idle=no");
  argv.push_back("--input-terminal=no");
  return argv;
}

// Waits for the player's socket; the reason is said when it never comes.
bool connect(Session& s) {
  // The socket is polled every 20 ms until the deadline.
  auto end = Clock::now() + std::chrono::milliseconds(socketWaitMs);
  while (Clock::now() < end) {
    if (s.ipc.connect(s.socket)) {
      ::chmod(s.socket.c_str(), 0600);
      return true;
    }
    if (!platform::programRunning(s.pid)) {
      s.pid = -1;  // reaped
      say(msg("RVTCPARO"));
      return false;
    }
    fmwin::waitMessage(20);
  }
  say(msg("RVTCNRES"));
  return false;
}

void endPlayer(Session& s) {
  if (s.pid > 0) {
    // mpv gets a "quit" first, then up to 3 s polled every 10 ms to exit, and only then is it
    // ended by force.
    if (s.ipc.connected()) s.ipc.send(Json::array({"quit"}));
    int code = 0;
    bool gone = false;
    auto end = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < end && !(gone = platform::waitProgram(s.pid, 0, code))) fmwin::waitMessage(10);
    if (!gone) platform::endProgram(s.pid);
  }
  // The pid, connection and folder are cleared even when no process was running.
  s.pid = -1;
  s.ipc.close();
  removeFolder(s);
}

// A command whose answer is said by the caller; a refused one (a stream that
// cannot seek, a file not loaded yet) beeps, so every key answers.
bool command(Session& s, const Json& words) {
  Json ignored;
  if (s.ipc.request(words, ignored)) return true;
  FmCrt::playBeep();
  return false;
}

// A property the key's answer needs; a beep when mpv has none yet.
bool needed(Session& s, const char* property, Json& value) {
  if (s.ipc.request(Json::array({"get_property", property}), value)) return true;
  FmCrt::playBeep();
  return false;
}

// Unlike `needed` this does not beep, because it serves the silent periodic reads.
bool number(Session& s, const char* property, double& value) {
  Json data;
  if (!s.ipc.request(Json::array({"get_property", property}), data) || !data.is_number()) return false;
  value = data.get<double>();
  return true;
}

// Position and duration, as far as the player knows them.
void readTimes(Session& s) {
  double v = 0;
  // A seek's target stands for the position until playback-restart arrives or 1 s passes. While
  // paused no restart comes, so after 1 s time-pos is trusted again.
  if (s.seeking && Clock::now() - s.seekAt > std::chrono::milliseconds(kSeekTrustMs)) s.seeking = false;
  if (s.seeking) {
    s.position = s.seekTarget;
  } else if (number(s, "time-pos", v)) {
    // Negative readings become 0. `known` marks that a real position was read, which remember
    // requires.
    s.position = std::max(0.0, v);
    s.known = true;
  }
  // When mpv gives no duration, the last value stays.
  if (number(s, "duration", v)) s.duration = v;
}

void remember(Session& s) {
  // Without a real position and a positive duration, nothing is written.
  if (s.known && s.duration > 0) rv_retoma::remember(s.id, s.position, s.duration, rv_retoma::today());
}

std::string clock(double seconds) {
  long t = std::lround(std::max(0.0, seconds));
  char text[32];
  // For example, 3725 s shows as "1:02:05" and 125 s as "2:05".
  if (t >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", t / 60, t % 60);
  return text;
}

// The position line under the title, redrawn about once a second (not spoken).
void showStatus(Session& s) {
  // Refreshes are limited to about one per second through nextStatus.
  if (Clock::now() < s.nextStatus) return;
  s.nextStatus = Clock::now() + std::chrono::seconds(1);
  readTimes(s);
  if (!s.ipc.connected()) return;
  // The cursor is saved and put back so other writing is not moved.
  int x = fmwin::whereX(), y = fmwin::whereY();
  fmwin::gotoXY(1, 3);
  fmwin::clearToEndOfLine();
  fmwin::write(clock(s.position) + " / " + clock(s.duration));
  fmwin::gotoXY(x, y);
}

void startedSeek(Session& s, double target) {
  s.position = s.seekTarget = target;
  s.seeking = true;
  s.seekAt = Clock::now();
}

void seekTo(Session& s, double target) {
  readTimes(s);
  // The target is clamped to 0..duration, or just at 0 when the duration is unknown. At 595 s of
  // 600, +10 gives 600.
  target = std::max(0.0, target);
  if (s.duration > 0) target = std::min(target, s.duration);
  // If mpv refuses, `command` beeps and nothing is said or recorded.
  if (!command(s, Json::array({"seek", target, "absolute+exact"}))) return;
  startedSeek(s, target);
  say(fmHora::durationText(std::lround(target)));
}

void seekBy(Session& s, double delta) {
  readTimes(s);
  // The step is from a fresh position: Right at 50 s seeks to 60 s.
  seekTo(s, s.position + delta);
}

void seekTenth(Session& s, int tenth) {
  readTimes(s);
  if (s.duration <= 0) {
    FmCrt::playBeep();
    return;
  }
  // Key 5 on a 600 s video goes to 300 s; key 0 goes to the start.
  seekTo(s, s.duration * tenth / 10);
}

void togglePause(Session& s) {
  Json paused;
  // A reply that is not a boolean ends the key silently.
  if (!needed(s, "pause", paused) || !paused.is_boolean()) return;
  bool now = !paused.get<bool>();
  if (command(s, Json::array({"set_property", "pause", now}))) say(msg(now ? "RVTCPAUS" : "RVTCTOCA"));
}

void changeVolume(Session& s, int delta) {
  Json volume;
  if (!needed(s, "volume", volume) || !volume.is_number()) return;
  // For example, 98 + 5 is clamped to 100 and 3 - 5 to 0.
  long target = std::clamp(std::lround(volume.get<double>()) + delta, 0L, 100L);
  if (command(s, Json::array({"set_property", "volume", target})))
    say(msg("RVTCVOL") + std::to_string(target));
}

void setSpeed(Session& s, double speed, bool relative) {
  // An absolute speed (Backspace gives 1) needs no query. A relative one adds the step to mpv's
  // current speed, so 3 + 0.25 clamps to 3 and is still sent and said.
  Json now = 1.0;
  if (relative && (!needed(s, "speed", now) || !now.is_number())) return;
  double target = clampSpeed(relative ? now.get<double>() + speed : speed);
  if (!command(s, Json::array({"set_property", "speed", target}))) return;
  // The saved speed is what startSpeed gives the next video.
  keepSpeed(target);
  say(msg("RVTCVEL") + speedText(target));
}

void sayPosition(Session& s) {
  readTimes(s);
  std::string text = fmHora::durationText(std::lround(s.position));
  // The duration is added only when it is known.
  if (s.duration > 0) text += msg("RVTCDE") + fmHora::durationText(std::lround(s.duration));
  say(text);
}

Json chapterList(Session& s) {
  Json list;
  // On failure, or a reply that is not an array, an empty list is returned so callers need only
  // test empty().
  if (!s.ipc.request(Json::array({"get_property", "chapter-list"}), list) || !list.is_array()) return Json::array();
  return list;
}

std::string chapterTitle(const Json& list, int n) {
  if (n >= 0 && n < static_cast<int>(list.size()) && list[n].is_object()) {
    std::string title = list[n].value("title", std::string());
    if (!title.empty()) return platform::utf8ToAnsi(title);
  }
  // The fallback numbers chapters from 1: index 0 gives RVTCCAP + "1".
  return msg("RVTCCAP") + std::to_string(n + 1);
}

void goToChapter(Session& s, const Json& list, int n) {
  if (!command(s, Json::array({"set_property", "chapter", n}))) return;
  // Recording n here means handleEvent does not say it again when mpv reports the change.
  s.chapter = n;
  // The seek flag, aimed at the chapter's start, keeps the position line steady and the chapter
  // event quiet.
  if (list[n].is_object()) startedSeek(s, list[n].value("time", 0.0));
  say(chapterTitle(list, n));
}

void stepChapter(Session& s, int delta) {
  Json list = chapterList(s);
  if (list.empty()) {
    say(msg("RVTCSCAP"));
    return;
  }
  Json current;
  // When the current chapter is unknown it counts as -1, so PageDown goes to chapter 0 and PageUp
  // beeps.
  int now = s.ipc.request(Json::array({"get_property", "chapter"}), current) && current.is_number_integer()
                ? current.get<int>()
                : -1;
  int target = now + delta;
  if (target < 0 || target >= static_cast<int>(list.size())) {
    FmCrt::playBeep();
    return;
  }
  goToChapter(s, list, target);
}

void chapterMenu(Session& s) {
  Json list = chapterList(s);
  if (list.empty()) {
    say(msg("RVTCSCAP"));
    return;
  }
  FmCrt::stopSpeech();
  int count = static_cast<int>(list.size());
  fmwin::gotoXY(1, kStatusRow + 1);
  rv_msg::speakMessage("RVTCSELC", 1);
  fmform::menuBegin(1, fmwin::whereY(), 60, 4, std::min(count, 15));
  for (int i = 0; i < count; ++i) {
    double at = list[i].is_object() ? list[i].value("time", 0.0) : 0.0;
    fmform::menuAddItem("", chapterTitle(list, i) + " - " + clock(at));
  }
  int chosen = fmform::menuRun();
  fmwin::gotoXY(1, kStatusRow + 1);
  fmwin::clearToEndOfLine();
  // menuRun's answer is 1-based; any result outside 1..count leaves the chapter alone.
  if (chosen >= 1 && chosen <= count) goToChapter(s, list, chosen - 1);
}

void toggleVideo(Session& s) {
  Json vid;
  if (!needed(s, "vid", vid)) return;
  // Only false or "no" means video is off; a track number or "auto" counts as showing.
  bool showing = !(vid.is_boolean() && !vid.get<bool>()) && vid != "no";
  if (command(s, Json::array({"set_property", "vid", showing ? "no" : "auto"})))
    say(msg(showing ? "RVTCSOM" : "RVTCVID"));
}

void copyLinkHere(Session& s) {
  readTimes(s);
  // The separator depends on whether the link already has a query: ".../watch?v=abc" at 125.4 s
  // becomes ".../watch?v=abc&t=125s".
  std::string link = s.link + (s.link.find('?') == std::string::npos ? "?" : "&");
  fmwin::setClipboardText(link + "t=" + std::to_string(std::lround(s.position)) + "s");
  FmCrt::playClick();
}

void speakKeys() {
  static const char* const kKeys[] = {"RVTC_ESP", "RVTC_SET", "RVTC_CSET", "RVTC_HOM", "RVTC_NUM",
                                      "RVTC_VOL", "RVTC_VEL", "RVTC_T",    "RVTC_PG",  "RVTC_C",
                                      "RVTC_O",   "RVTC_NP",  "RVTC_CTC",  "RVTC_ESC"};
  FmCrt::stopSpeech();
  fmwin::gotoXY(1, kStatusRow + 1);
  rv_msg::speakMessage("RVOPCAO", 1);
  for (const char* k : kKeys) {
    // The key stays queued, so the run loop handles it next.
    if (fmwin::keyCount() > 0) break;  // a key cuts the list short
    rv_msg::speakMessage(k, 1);
  }
}

bool neighbour(int index, int delta) {
  int n = index + delta;
  // Both the result count and the table size bound the move.
  return n >= 0 && n < rv_main::resultCount && n < rv_busca::kTableSize;
}

After extendedKey(Session& s, uint8_t ext) {
  using namespace fmwin::key;
  switch (ext) {
    case Left: seekBy(s, -10); break;
    case Right: seekBy(s, 10); break;
    case CtrlLeft: seekBy(s, -60); break;
    case CtrlRight: seekBy(s, 60); break;
    case Home: seekTo(s, 0); break;
    case Up: changeVolume(s, kVolumeStep); break;
    case Down: changeVolume(s, -kVolumeStep); break;
    case PageUp: stepChapter(s, -1); break;
    case PageDown: stepChapter(s, 1); break;
    case F8: sayPosition(s); break;
    case F1: speakKeys(); break;
    default: break;
  }
  // Every extended key keeps the player open, and unlisted ones do nothing.
  return After::Stay;
}

After characterKey(Session& s, uint8_t key) {
  using namespace fmwin::key;
  if (key >= '0' && key <= '9') {
    seekTenth(s, key - '0');
    return After::Stay;
  }
  switch (key) {
    case ' ': togglePause(s); break;
    case '[': setSpeed(s, -kSpeedStep, true); break;
    case ']': setSpeed(s, kSpeedStep, true); break;
    case Backspace: setSpeed(s, 1, false); break;
    case 't': case 'T': sayPosition(s); break;
    case 'c': case 'C': chapterMenu(s); break;
    case 'o': case 'O': toggleVideo(s); break;
    case ctrl('C'): copyLinkHere(s); break;
    case 'n': case 'N':
    case 'p': case 'P': {
      int delta = key == 'n' || key == 'N' ? 1 : -1;
      // At either end of the list the player beeps, says why and stays on this video.
      if (neighbour(s.index, delta)) return delta > 0 ? After::Next : After::Previous;
      FmCrt::playBeep();
      say(msg(delta > 0 ? "RVTCULT" : "RVTCPRI"));
      break;
    }
    case Esc: return After::List;
    default: break;
  }
  return After::Stay;
}

After nextKey(Session& s) {
  uint8_t key = fmwin::readKey();
  // An extended key arrives as 0 followed by its code.
  return handleKey(s, key, key == 0 ? fmwin::readKey() : 0);
}

// mpv's reason for a failed play, in the user's words where it is a known one.
std::string failureText(const std::string& mpvReason) {
  static const std::pair<const char*, const char*> kKnown[] = {
      {"loading failed", "RVTCEABR"},
      {"unrecognized file format", "RVTCEFMT"},
      {"no audio or video data played", "RVTCENAD"},
      {"audio output initialization failed", "RVTCESOM"},
  };
  for (const auto& [reason, key] : kKnown)
    if (mpvReason == reason) return msg(key);
  return platform::utf8ToAnsi(mpvReason);
}

// One event of the player; List when it ended the video.
After handleEvent(Session& s, const Json& event) {
  const std::string name = event.value("event", std::string());
  if (name == "end-file") {
    const std::string reason = event.value("reason", std::string());
    if (reason == "eof") {
      // `ended` makes playOne set the position to the duration, so rv_retoma forgets the video.
      s.ended = true;
      say(msg("RVTCFIM"));
      return After::List;
    }
    if (reason == "error") {
      std::string why = failureText(event.value("file_error", std::string()));
      say(msg("RVTCNTOC") + (why.empty() ? std::string() : " " + why));
      return After::List;
    }
    // Any other end reason keeps the loop going; a stopped process is caught later by the running
    // check.
    return After::Stay;
  }
  if (name == "playback-restart") s.seeking = false;
  if (name == "property-change" && event.value("name", std::string()) == "chapter") {
    const Json& data = event.contains("data") ? event["data"] : Json();
    if (!data.is_number_integer()) return After::Stay;
    int n = data.get<int>();
    // The first value, and changes a seek of the user's brings, are not
    // news: the position was said.
    bool quiet = s.chapter == -2 || s.seeking;
    // Only a real move to a valid chapter is said.
    if (n != s.chapter && n >= 0 && !quiet) say(chapterTitle(chapterList(s), n));
    s.chapter = n;
  }
  return After::Stay;
}

// The player screen: keys and events until the video ends or the user leaves.
After run(Session& s) {
  // The chapter is observed under id 1, so chapter changes arrive as property-change events.
  s.ipc.send(Json::array({"observe_property", 1, "chapter"}));
  for (;;) {
    // All waiting keys are handled before the event wait, so a key waits at most one slice.
    while (fmwin::keyPressed()) {
      After a = nextKey(s);
      if (a != After::Stay) return a;
    }
    // A false return is taken as the socket having closed.
    bool open = s.ipc.receive(kSliceMs);
    Json event;
    while (s.ipc.nextEvent(event)) {
      After a = handleEvent(s, event);
      if (a != After::Stay) return a;
    }
    // Events are handled before this check, so a normal end of file is reported as the end and not
    // as a stop.
    if (!open || !platform::programRunning(s.pid)) {
      if (!platform::programRunning(s.pid)) s.pid = -1;  // reaped
      say(msg("RVTCPARO"));
      return After::List;
    }
    showStatus(s);
  }
}

void showTitle(const std::string& title) {
  // The whole 80x25 screen is made the window before clearing.
  fmwin::setWindowRegion(1, 1, 80, 25);
  fmwin::clearScreen();
  fmwin::textColor(14);
  fmwin::writeLn(title);
  fmwin::textColor(15);
  FmCrt::speakText(title);
}

// The kept position, when the user wants to go on from there: its seconds;
// 0 to start from the beginning; -1 when the user left with Esc.
long askResume(const std::string& id) {
  long saved = rv_retoma::savedPosition(id);
  // Without a kept position the video starts from the beginning and no question is asked.
  if (saved <= 0) return 0;
  std::string question = msg("RVTCCONT") + fmHora::durationText(saved) + msg("RVTCSN");
  fmwin::write(question);
  FmCrt::speakText(question);
  uint8_t answer = fmform::readAllowedKey("SN");
  // A printable answer is echoed; otherwise only the line ends.
  fmwin::writeLn(answer >= 32 ? std::string(1, static_cast<char>(answer)) : std::string());
  if (answer == fmwin::key::Esc) return -1;
  return answer == 'S' ? saved : 0;
}

After playOne(int index, bool soundOnly) {
  Session s;
  s.index = index;
  s.link = rv_busca::infoFilme.link[index];
  // The id keys the resume file.
  s.id = rv_retoma::videoId(s.link);
  rv_toca::Player player = rv_toca::playerSetting();
  std::string media = rv_modulo::mediaAddress(s.link);
  // Without a media address no player starts; the browser is offered with the question.
  if (media.empty()) {
    rv_toca::openInBrowser(s.link, true);
    return After::List;
  }
  showTitle(rv_busca::infoFilme.title[index]);
  long start = askResume(s.id);
  if (start < 0) return After::List;
  if (!startPlayer(s, playerArguments(player, media, soundOnly, start))) return After::List;
  After after = run(s);
  // The times are read before stopPlayer closes the connection that readTimes needs.
  if (s.ended) s.position = s.duration;
  else if (s.ipc.connected()) readTimes(s);
  remember(s);
  stopPlayer(s);
  return after;
}

}  // namespace

bool startPlayer(Session& s, std::vector<std::string> argv) {
  s.folder = privateFolder();
  if (s.folder.empty()) {
    say(msg("RVTCNRES"));
    return false;
  }
  s.socket = s.folder + "/mpv.sock";
  // The socket option is added here, so every start path gets it.
  argv.push_back("--input-ipc-server=" + s.socket);
  platform::SpawnOptions options;
  options.familyDir = FmCrt::familyDirectory();
  s.pid = platform::spawnProgram(argv, options);
  // If the spawn fails, the empty folder is removed.
  if (s.pid <= 0) {
    removeFolder(s);
    say(msg("RVTCPARO"));
    return false;
  }
  // socketNow is set before connecting, so currentSocket reports the path while the wait goes on.
  socketNow = s.socket;
  if (connect(s)) return true;
  // On a failed connection endPlayer ends the process and removes the folder.
  endPlayer(s);
  return false;
}

After handleKey(Session& s, uint8_t key, uint8_t ext) {
  // Every key first cuts off speech, so its answer is heard at once.
  FmCrt::stopSpeech();
  return key == 0 ? extendedKey(s, ext) : characterKey(s, key);
}

void stopPlayer(Session& s) { endPlayer(s); }

bool wanted(const std::string& program) {
  std::string spoken = FmCrt::readSetting("ROLVISTA", "TOCADORFALANTE");
  if (spoken.empty()) {
    // A missing setting is written as "Sim" first.
    FmCrt::writeSetting("ROLVISTA", "TOCADORFALANTE", "Sim");
    spoken = "Sim";
  }
  // After uppercasing and removing accents, "não" and "Não" both turn the spoken player off; any
  // other value leaves it on.
  if (FmCrt::upperCaseNoAccents(spoken) == "NAO") return false;
  size_t slash = program.find_last_of('/');
  // Only a program whose last path component is exactly "mpv" qualifies: "/usr/bin/mpv" does, and
  // "mpv.exe" does not.
  return program.substr(slash == std::string::npos ? 0 : slash + 1) == "mpv";
}

double startSpeed() {
  std::string text = FmCrt::readSetting("ROLVISTA", "VELOCIDADE");
  // A comma is accepted as the decimal mark. The whole text must parse: "1,5" gives 1.5, while
  // "1.5x" or an empty value gives 1.
  std::replace(text.begin(), text.end(), ',', '.');
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(v)) return 1;
  return clampSpeed(v);
}

void keepSpeed(double speed) { FmCrt::writeSetting("ROLVISTA", "VELOCIDADE", speedText(speed)); }

std::string speedText(double speed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", speed);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

void playAt(int index, bool soundOnly) {
  for (;;) {
    After after = playOne(index, soundOnly);
    // neighbour has checked the bounds before Next or Previous is returned.
    if (after == After::Next) ++index;
    else if (after == After::Previous) --index;
    else break;
  }
}

// The path is empty whenever no player socket is open.
const std::string& currentSocket() { return socketNow; }

}  // namespace rv_tocador
