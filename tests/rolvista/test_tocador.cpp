// The spoken player with the real mpv (null sound and video outputs) on a
// clip with chapters made by ffmpeg and served on loopback: keys go in
// through the memory console while the player runs, what the user hears is
// read from the speech log and mpv's own state through a second connection
// to its socket. Also the kept positions, the hand-over mode and the
// failures (a player that dies, one that never opens its socket).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "rolvista/rv_busca.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_mpvipc.h"
#include "rolvista/rv_retoma.h"
#include "rolvista/rv_toca.h"
#include "rolvista/rv_tocador.h"
#include "tests/console/key_script.h"
#include "tests/net/exec_test_support.h"
#include "tests/rvbusca/rvbusca_runner.h"

using namespace testconsole;
using exectest::CueBackend;
using exectest::ScratchPath;
using rv_mpvipc::Json;

namespace {

// The link of the first list entry. Its id, abc123, keys the kept position, and the copied link is
// built from it.
const char* const kLink = "https://www.youtube.com/watch?v=abc123";
// Clip length in seconds; the three chapters start at 0, 50 and 100 s of it.
constexpr int kClipSeconds = 150;

// 150 s of a tone and a tiny picture in Matroska, with three chapters.
std::string makeChapterClip(const std::string& dir) {
  // An empty clip makes SetUpTestSuite leave clip_ empty, and every SpokenPlayer test then skips.
  std::string ffmpeg = platform::findProgram("ffmpeg");
  if (ffmpeg.empty()) return {};
  // TIMEBASE 1/1000 makes START and END milliseconds: 50000 is the 50 s boundary between Abertura
  // and Meio.
  std::string chapters = dir + "/capitulos.txt";
  testenv::writeFile(chapters,
                     ";FFMETADATA1\n"
                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=50000\ntitle=Abertura\n"
                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=50000\nEND=100000\ntitle=Meio\n"
                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=100000\nEND=150000\ntitle=Final\n");
  std::string out = dir + "/clip-capitulos.mkv", seconds = std::to_string(kClipSeconds);
  platform::SpawnOptions o;
  o.stdoutFile = dir + "/clip-capitulos.log";
  // Input 0 gives a 2 fps test picture, input 1 a 440 Hz tone, and input 2 the chapter metadata.
  // Each is mapped into the Matroska output.
  pid_t pid = platform::spawnProgram(
      {ffmpeg, "-nostdin", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=2:duration=" + seconds, "-f", "lavfi",
       "-i", "sine=frequency=440:duration=" + seconds, "-i", chapters, "-map", "0:v", "-map", "1:a",
       "-map_chapters", "2", "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "32k", "-y", out},
      o);
  int code = -1;
  // Waits up to 120000 ms. Any failure, timeout or nonzero exit yields an empty string instead of
  // a clip.
  if (pid <= 0 || !platform::waitProgram(pid, 120000, code) || code != 0) return {};
  return testenv::readFile(out);
}

// One step of a drive: when `ready` holds, `act` runs (keys are injected).
struct Step {
  // Names the step in the "not reached" report when its ready check never held before the
  // deadline.
  const char* what;
  std::function<bool()> ready;
  std::function<void()> act;
};

class SpokenPlayer : public ::testing::Test, public ConsoleFixture {
 protected:
  // Builds the clip once for the whole suite. When mpv or ffmpeg is missing, clip_ stays null and
  // SetUp skips.
  static void SetUpTestSuite() {
    if (platform::findProgram("mpv").empty() || platform::findProgram("ffmpeg").empty()) return;
    clipDir_ = new testenv::ScratchSettings;
    clip_ = new std::string(makeChapterClip(clipDir_->root()));
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete clipDir_;
    clip_ = nullptr;
    clipDir_ = nullptr;
  }
  // Each test gets a cue backend, a speech log, and a scratch bin holding a fake yt-dlp. The file
  // named in FAKE_YTDLP_MEDIA_FILE carries the address of the served clip.
  void SetUp() override {
    if (!clip_ || clip_->empty()) GTEST_SKIP() << "mpv or ffmpeg is not installed";
    start<CueBackend>();
    cue = static_cast<CueBackend*>(mem);
    speech = std::make_unique<SpeechLog>(settings);
    path = std::make_unique<ScratchPath>(settings.root() + "/bin");
    mediaFile = settings.root() + "/media";
    FmCrt::writeSetting("RVBUSCA", "YTDLP", path->link("yt-dlp", testenv::fakeYtdlpPath()));
    ::setenv("FAKE_YTDLP_MEDIA_FILE", mediaFile.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (settings.root() + "/dados").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", settings.root().c_str(), 1);
    // The player is told to run with no user config and null audio and video outputs, so it needs
    // no device.
    FmCrt::writeSetting("FALMIRA", "TEMPOESPERAPROGVOLTAR", "0");
    FmCrt::writeSetting("ROLVISTA", "TOCADOR", "mpv --no-config --ao=null --vo=null");
    // DISPLAY is saved before being unset and is set again in TearDown.
    display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Three list entries, so next and previous have neighbours. Entry 0 has kLink, and the titles
    // run from 1 to 3.
    for (int i = 0; i < 3; ++i) {
      rv_busca::infoFilme.link[i] = i == 0 ? kLink : "https://www.youtube.com/watch?v=outro" + std::to_string(i);
      rv_busca::infoFilme.title[i] = "V\xED" "deo " + std::to_string(i + 1);
    }
    rv_main::resultCount = 3;
    // The clip is served on loopback with range requests, so mpv can seek within it.
    server = std::make_unique<nettest::Server>(exectest::serveWithRanges(*clip_, "video/x-matroska"));
    testenv::writeFile(mediaFile, server->url("/clip.mkv") + "\n");
  }
  void TearDown() override {
    // Clears the cue so nothing still calls a drive lambda whose locals are gone.
    cue->cue = nullptr;
    if (!display_.empty()) ::setenv("DISPLAY", display_.c_str(), 1);
    for (const char* v : {"FAKE_YTDLP_MEDIA_FILE", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(v);
    // Restores the socket wait that APlayerWithoutASocketIsEndedAfterTheWait lowers to 300 ms.
    rv_tocador::socketWaitMs = 15000;
    if (server) server->stop();
    speech.reset();
    path.reset();
  }

  std::vector<std::string> texts() const { return speech->texts(); }
  bool said(const std::string& text) const { return speech->said(text); }
  std::string allSaid() const { return speech->allSaid(); }
  // A property of the running mpv, read through a connection of our own.
  Json property(const std::string& name) {
    // No socket means no player is running, so the result is an empty Json. A new socket (a new
    // player) or a dropped link forces a fresh connection before the 3000 ms request.
    const std::string& socket = rv_tocador::currentSocket();
    if (socket.empty()) return Json();
    if (socket != probeSocket_ || !probe.connected()) {
      probe.pumpConsole = false;
      if (!probe.connect(socket)) return Json();
      probeSocket_ = socket;
    }
    Json data;
    return probe.request(Json::array({"get_property", name}), data, 3000) ? data : Json();
  }
  // Values that are not numbers never count as near. The default tolerance is 0.6, in the
  // property's own unit.
  bool near(const std::string& name, double value, double within = 0.6) {
    Json v = property(name);
    return v.is_number() && std::fabs(v.get<double>() - value) <= within;
  }
  // Runs `play` while the steps are taken in order; a step not reached within
  // the time limit sends Esc, so the player always ends.
  void drive(const std::vector<Step>& steps, const std::function<void()>& play, int limitSeconds = 60) {
    // Each time the backend calls the cue, the current step acts once its ready check holds, and
    // the next step is waited for. Past the deadline, the name of the first step not reached is
    // kept and one Esc is injected, only once because stuck is then non-empty. The callback always
    // returns false.
    size_t at = 0;
    std::string stuck;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    cue->cue = [&] {
      if (at < steps.size() && steps[at].ready()) {
        steps[at].act();
        ++at;
      } else if (at < steps.size() && stuck.empty() && std::chrono::steady_clock::now() > deadline) {
        stuck = steps[at].what;
        cue->injectChar(27);
      }
      return false;
    };
    play();
    cue->cue = nullptr;
    // at equals the step count only if every step acted in order.
    EXPECT_EQ(at, steps.size()) << "not reached: " << stuck << "\n" << allSaid();
  }
  std::function<void()> keys(std::vector<std::pair<platform::VKey, Modifiers>> k) {
    return [this, k] {
      for (const auto& [key, mods] : k) cue->injectKey(key, mods);
    };
  }
  std::function<void()> chars(std::string c, Modifiers m = {}) {
    return [this, c, m] {
      for (char ch : c) cue->injectChar(static_cast<uint8_t>(ch), m);
    };
  }
  std::function<bool()> saidAnd(std::string text, std::function<bool()> also = [] { return true; }) {
    return [this, text, also] { return said(text) && also(); };
  }
  // Our players: their sockets are in the test's runtime folder.
  std::vector<pid_t> players() { return testenv::processesWith({"mpv", "--input-ipc-server=" + settings.root()}); }
  bool noPlayerLeft() { return players().empty(); }

  // Shared across the suite; set in SetUpTestSuite and freed in TearDownTestSuite.
  static testenv::ScratchSettings* clipDir_;
  static std::string* clip_;
  CueBackend* cue = nullptr;
  std::unique_ptr<SpeechLog> speech;
  std::unique_ptr<ScratchPath> path;
  std::unique_ptr<nettest::Server> server;
  rv_mpvipc::Client probe;
  std::string probeSocket_, mediaFile, display_;
};

testenv::ScratchSettings* SpokenPlayer::clipDir_ = nullptr;
std::string* SpokenPlayer::clip_ = nullptr;

using platform::VKey;

TEST_F(SpokenPlayer, KeysDriveMpvAndEveryChangeIsSpoken) {
  const Modifiers none;
  // Traced on the 150 s clip: Home goes to 0 and Right adds 10 s. Digit 5 jumps to five tenths, 75
  // s. Ctrl+Left takes 60 s off, to 15 s. "]]" raises the speed by two steps, from 1 to 1,5, and
  // "[" lowers it to 1,25. Two Downs bring the volume to 90. Digit 7 jumps to 105 s, in Final, and
  // PageUp goes back to Meio. C opens the chapter menu. PageDown moves from Abertura to Meio at 50
  // s. Backspace resets the speed to 1, and digit 5 again gives 75 s.
  drive(
      {
          {"playing", [&] { Json p = property("time-pos"); return p.is_number() && p.get<double>() > 0; },
           chars(" ")},
          {"paused", saidAnd("Pausado", [&] { return property("pause") == true; }),
           keys({{VKey::Home, none}, {VKey::Right, none}})},
          {"+10 s", [&] { return near("time-pos", 10, 1.5) && said("10 segundos"); }, chars("5")},
          {"half", saidAnd("1 minuto e 15 segundos", [&] { return near("time-pos", 75); }),
           keys({{VKey::Left, ctrl()}})},
          {"-60 s", saidAnd("15 segundos", [&] { return near("time-pos", 15); }), chars("]]")},
          {"faster", saidAnd("Velocidade 1,5", [&] { return near("speed", 1.5, 0.01); }), chars("[")},
          {"slower", saidAnd("Velocidade 1,25", [&] { return near("speed", 1.25, 0.01); }),
           keys({{VKey::Down, none}, {VKey::Down, none}})},
          {"volume", saidAnd("Volume 90", [&] { return near("volume", 90, 0.01); }), chars("7")},
          {"seventh", [&] { return near("time-pos", 105); }, keys({{VKey::PageUp, none}})},
          {"chapter back", saidAnd("Meio", [&] { return property("chapter") == 1; }), chars("C")},
          // The chapter menu: Home, then Enter on the first item.
          {"menu", [&] { return said("Selecione com as setas o cap\xC3\xADtulo:"); },
           [&] {
             // Home selects the first chapter, Abertura, and Enter confirms it.
             cue->injectKey(VKey::Home);
             cue->injectChar(13);
           }},
          {"chosen", saidAnd("Abertura", [&] { return property("chapter") == 0; }), keys({{VKey::PageDown, none}})},
          {"chapter on", [&] { return said("Meio") && property("chapter") == 1 && near("time-pos", 50); },
           chars("T")},
          {"position", saidAnd("50 segundos de 2 minutos e 30 segundos"), chars("O")},
          {"sound only", saidAnd("S\xC3\xB3 o som", [&] { return property("vid") == false; }), chars("\x03", ctrl())},
          {"link copied", [&] { return clipboard() == std::string(kLink) + "&t=50s"; }, keys({{VKey::F1, none}})},
          {"help", saidAnd("Espa\xC3\xA7o - pausa ou continua"), chars("\x08")},
          {"normal speed", saidAnd("Velocidade 1", [&] { return near("speed", 1, 0.01); }), chars("5")},
          {"half again", [&] { return near("time-pos", 75); }, chars("\x1B")},
      },
      [] { rv_tocador::playAt(0, false); });
  // After Esc no player process is left, the socket is cleared, and the last speed (1) is saved as
  // the setting.
  EXPECT_TRUE(noPlayerLeft());
  EXPECT_TRUE(rv_tocador::currentSocket().empty());
  EXPECT_EQ(FmCrt::readSetting("ROLVISTA", "VELOCIDADE"), "1");
  // Left at 75 s of 150: kept for the next time.
  EXPECT_EQ(rv_retoma::savedPosition("abc123"), 75);
}

// 75.4 s is offered as "1 minuto e 15 segundos" and answered with 's', and the saved speed 1,25 is
// applied at start. The first Ctrl+Right reaches 135 s; the second passes the end, so the video
// finishes and its kept position is dropped.
TEST_F(SpokenPlayer, ResumeIsOfferedAndTheEndReturnsToTheListForgettingIt) {
  ASSERT_TRUE(rv_retoma::remember("abc123", 75.4, kClipSeconds, "2026-12-17"));
  FmCrt::writeSetting("ROLVISTA", "VELOCIDADE", "1,25");
  KeyScript answer(mem);
  answer.ch('s');
  drive(
      {
          {"resumed", [&] { Json p = property("time-pos"); return p.is_number() && p.get<double>() >= 74.5; },
           keys({{VKey::Right, ctrl()}})},
          {"+60 s", [&] { return said("2 minutos e 15 segundos") && near("speed", 1.25, 0.01); },
           keys({{VKey::Right, ctrl()}})},
      },
      [] { rv_tocador::playAt(0, false); });
  EXPECT_TRUE(said("Continuar de 1 minuto e 15 segundos? S/N")) << allSaid();
  EXPECT_EQ(texts().back(), "Fim do v\xC3\xAD" "deo") << allSaid();
  EXPECT_EQ(rv_retoma::savedPosition("abc123"), -1) << "a finished video is not offered again";
  EXPECT_TRUE(noPlayerLeft());
}

// P on the first entry plays nothing and says so. N plays entry 1, whose title "Vídeo 2" is
// spoken.
TEST_F(SpokenPlayer, NextAndPreviousPlayTheNeighboursOfTheList) {
  drive(
      {
          {"first", [&] { return property("time-pos").is_number(); }, chars("P")},
          {"no previous", [&] { return said("Este \xC3\xA9 o primeiro v\xC3\xAD" "deo da lista."); }, chars("N")},
          {"second", [&] { return said("V\xC3\xAD" "deo 2") && property("time-pos").is_number(); }, chars("\x1B")},
      },
      [] { rv_tocador::playAt(0, false); });
  EXPECT_TRUE(noPlayerLeft());
}

// The true argument starts the player with the video track off, so vid reads false from the start.
TEST_F(SpokenPlayer, SoundOnlyStartsWithoutVideo) {
  drive({{"sound only", [&] { return property("time-pos").is_number() && property("vid") == false; },
          chars("\x1B")}},
        [] { rv_tocador::playAt(0, true); });
}

// SIGKILL gives the player no chance to close its socket; the loss must still be spoken and leave
// no process.
TEST_F(SpokenPlayer, PlayerKilledFromOutsideIsSaidAndLeavesNothingBehind) {
  drive({{"playing",
          [&] { return property("time-pos").is_number(); },
          [&] {
            for (pid_t pid : players()) ::kill(pid, SIGKILL);
          }}},
        [] { rv_tocador::playAt(0, false); });
  EXPECT_EQ(texts().back(), "O tocador parou.") << allSaid();
  EXPECT_TRUE(noPlayerLeft());
}

// One case is a free port where nothing listens; the other is 4096 bytes of 'x' served as mp4.
// Each failure must be spoken with its reason and leave no player running.
TEST_F(SpokenPlayer, AFailedLoadIsSaidWithItsReason) {
  nettest::Server garbage(exectest::serveWithRanges(std::string(4096, 'x'), "video/mp4"));
  struct Case {
    std::string media;
    const char* reason;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(testenv::freeLocalPort()) + "/nada.mkv",
       "O endere\xC3\xA7o do v\xC3\xAD" "deo n\xC3\xA3o p\xC3\xB4" "de ser aberto."},
      {garbage.url("/lixo.mp4"), "O formato do arquivo n\xC3\xA3o foi reconhecido."},
  };
  for (const Case& c : cases) {
    testenv::writeFile(mediaFile, c.media + "\n");
    rv_tocador::playAt(0, false);
    EXPECT_EQ(texts().back(), "N\xC3\xA3o consegui tocar o v\xC3\xAD" "deo. " + std::string(c.reason)) << allSaid();
    EXPECT_TRUE(noPlayerLeft());
  }
  garbage.stop();
}

// The fake mpv execs sleep and never opens a socket. With the wait at 300 ms, the player is ended
// and the sleep is gone too, since exec made it the player's own process.
TEST_F(SpokenPlayer, APlayerWithoutASocketIsEndedAfterTheWait) {
  std::string silent = path->script("mpv", "exec sleep 61.5\n");
  FmCrt::writeSetting("ROLVISTA", "TOCADOR", silent + " --ao=null");
  rv_tocador::socketWaitMs = 300;
  rv_tocador::playAt(0, false);
  EXPECT_EQ(texts().back(), "O tocador n\xC3\xA3o respondeu.") << allSaid();
  EXPECT_TRUE(testenv::processesWith({"sleep", "61.5"}).empty());
}

// Which players get the spoken screen, and the hand-over as before for the
// others: the recorded arguments carry no socket.
TEST_F(SpokenPlayer, HandOverStaysForOtherPlayersAndWhenTurnedOff) {
  // In these cases the spoken player is used for a program named mpv, by bare name or full path,
  // when TOCADORFALANTE is "Sim" or empty. Either spelling of no turns it off, and vlc or mpv.sh
  // never get it.
  struct Case {
    const char* program;
    const char* spoken;
    bool wanted;
  } cases[] = {{"mpv", "Sim", true}, {"/opt/x/mpv", "", true}, {"mpv", "Nao", false},
               {"mpv", "N\xE3o", false}, {"vlc", "Sim", false}, {"mpv.sh", "Sim", false}};
  for (const Case& c : cases) {
    FmCrt::writeSetting("ROLVISTA", "TOCADORFALANTE", c.spoken);
    EXPECT_EQ(rv_tocador::wanted(c.program), c.wanted) << c.program << " " << c.spoken;
  }
  // The recorder saves the arguments one per line: the media address, the extra option from
  // TOCADOR, then --no-video, with no socket option.
  std::string args = settings.root() + "/args";
  path->recorder("mpv", args);
  FmCrt::writeSetting("ROLVISTA", "TOCADORFALANTE", "Nao");
  FmCrt::writeSetting("ROLVISTA", "TOCADOR", "mpv --ao=null");
  rv_toca::playVideoAt(0, false);
  EXPECT_EQ(testenv::readFile(args), server->url("/clip.mkv") + "\n--ao=null\n--no-video\n");
}

// Kept positions ------------------------------------------------------------------------

TEST_F(SpokenPlayer, OnlyUnfinishedPositionsAreKeptTheNewestFirst) {
  // In these cases 75 of 300 s is kept and 239.9 is kept as 239, while 30, 60, 240 and any
  // position with zero duration are not. remember returns true even when it keeps nothing.
  struct Case {
    double seconds, duration;
    long kept;
  } cases[] = {{75, 300, 75}, {60, 300, -1}, {30, 300, -1}, {240, 300, -1}, {239.9, 300, 239}, {90, 0, -1}};
  for (const Case& c : cases) {
    ASSERT_TRUE(rv_retoma::remember("vid", c.seconds, c.duration, "2026-12-17"));
    EXPECT_EQ(rv_retoma::savedPosition("vid"), c.kept) << c.seconds << " of " << c.duration;
  }
  // A full file: the new position goes first, the oldest fall off the end.
  std::string full;
  // kMaxEntries + 2 old lines, then a new entry: the new one goes first and the file is cut to
  // kMaxEntries lines, so the last old line kept is v(kMaxEntries - 2).
  for (int i = 0; i < rv_retoma::kMaxEntries + 2; ++i) full += "v" + std::to_string(i) + " 100 2026-12-01\n";
  testenv::writeFile(rv_retoma::positionsFile(), full);
  ASSERT_TRUE(rv_retoma::remember("novo", 100, 1000, "2026-12-17"));
  EXPECT_EQ(rv_retoma::savedPosition("v498"), 100);
  EXPECT_EQ(rv_retoma::savedPosition("v499"), -1) << "the oldest are dropped";
  std::string file = testenv::readFile(rv_retoma::positionsFile());
  EXPECT_EQ(file.rfind("novo 100 2026-12-17\nv0 100 2026-12-01\n", 0), 0u);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), rv_retoma::kMaxEntries);
  // Each file line is id, seconds and date separated by spaces, so an id with a space is refused.
  EXPECT_FALSE(rv_retoma::remember("two words", 100, 1000, "2026-12-17"));
}

TEST(VideoId, FromTheWatchLink) {
  struct Case {
    const char* link;
    const char* id;
  } cases[] = {{"https://www.youtube.com/watch?v=abc123", "abc123"},
               {"https://www.youtube.com/watch?feature=x&v=abc123&t=5s", "abc123"},
               {"https://youtu.be/abc123", "https://youtu.be/abc123"}};
  // The v parameter is found anywhere in the query. A link without one comes back whole and serves
  // as its own id.
  for (const Case& c : cases) EXPECT_EQ(rv_retoma::videoId(c.link), c.id);
}

// In these cases a comma or a dot is accepted, values are clamped to 0.25–3, 1.3 snaps to 1.25,
// and a non-number gives 1. speedText writes a comma and no trailing zeros.
TEST(Speed, SettingAndText) {
  testenv::ScratchSettings settings;
  struct Case {
    const char* setting;
    double speed;
    const char* text;
  } cases[] = {{"", 1, "1"}, {"1,25", 1.25, "1,25"}, {"1.5", 1.5, "1,5"}, {"9", 3, "3"},
               {"0,1", 0.25, "0,25"}, {"rapido", 1, "1"}, {"1.3", 1.25, "1,25"}};
  for (const Case& c : cases) {
    FmCrt::writeSetting("ROLVISTA", "VELOCIDADE", c.setting);
    EXPECT_DOUBLE_EQ(rv_tocador::startSpeed(), c.speed) << c.setting;
    EXPECT_EQ(rv_tocador::speedText(rv_tocador::startSpeed()), c.text) << c.setting;
  }
}

}  // namespace
