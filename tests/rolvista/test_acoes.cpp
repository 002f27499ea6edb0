// The actions on a video, on the memory console: playing it (a recording
// player and browser), saving it as MP4 from a loopback server and extracting
// its sound with the real ffmpeg, with a fake yt-dlp on PATH giving the
// media address. What the user hears comes from the speech log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "net/fmdownload.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_mp3.h"
#include "rolvista/rv_pasta.h"
#include "rolvista/rv_salva.h"
#include "rolvista/rv_toca.h"
#include "tests/console/key_script.h"
#include "tests/net/exec_test_support.h"
#include "tests/rvbusca/rvbusca_runner.h"
#include "tradutor/FmCrt_speech.h"

using namespace testconsole;
using exectest::CueBackend;
using exectest::ScratchPath;

namespace {

// The link stored as the video's first entry in SetUp; the fake yt-dlp logs each request as "g|"
// followed by this link, which several tests compare with its log.
const char* const kLink = "https://www.youtube.com/watch?v=abc123";

// Each test runs on the memory console with a CueBackend, so a test can inject keys while an
// action is running. Speech is captured in a log, and yt-dlp is a fake placed in a scratch bin
// folder. The process starts in a fresh work folder with no display. TearDown undoes the working
// directory, DISPLAY, the environment variables and speakEverything.
class Actions : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start<CueBackend>();
    // start<CueBackend>() created mem as a CueBackend, so this cast holds; tests set cue->cue to
    // act in the middle of an action.
    cue = static_cast<CueBackend*>(mem);
    speech = std::make_unique<SpeechLog>(settings);
    path = std::make_unique<ScratchPath>(settings.root() + "/bin");
    ytLog = settings.root() + "/yt.log";
    mediaFile = settings.root() + "/media";
    // The YTDLP setting is given whatever link() returns for the yt-dlp entry in the scratch
    // folder, so the actions run the fake. The two variables below tell the fake where to log and
    // which file holds the address it answers with.
    FmCrt::writeSetting("RVBUSCA", "YTDLP", path->link("yt-dlp", testenv::fakeYtdlpPath()));
    ::setenv("FAKE_YTDLP_LOG", ytLog.c_str(), 1);
    ::setenv("FAKE_YTDLP_MEDIA_FILE", mediaFile.c_str(), 1);
    FmCrt::writeSetting("FALMIRA", "TEMPOESPERAPROGVOLTAR", "0");
    // The global flag is saved here and restored in TearDown, so a test cannot leak the false
    // value into the next fixture.
    speakEverything_ = FmCrt::speakEverything;
    FmCrt::speakEverything = false;
    // With DISPLAY and WAYLAND_DISPLAY removed, the player path sees no display and appends
    // --no-video, as the player test expects.
    display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // The current folder is remembered so TearDown can return to it. Moving into work makes bare
    // names typed by the tests, such as "video.mp4", land in work + "/video.mp4".
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    work = settings.root() + "/trabalho";
    ::mkdir(work.c_str(), 0700);
    ASSERT_EQ(::chdir(work.c_str()), 0);
    rv_busca::infoFilme.link[0] = kLink;
    // The title holds a slash, a colon and double quotes. kProposed shows them proposed as '-', a
    // space and '\'', with ".MP4" appended: "Aula 1/2: \"F..\"" becomes "Aula 1-2  'F..'.MP4".
    rv_busca::infoFilme.title[0] = "Aula 1/2: \"F\xEDsica\"";
  }
  void TearDown() override {
    // The result is only kept to silence the unused-result warning; a failed return does not stop
    // teardown.
    int back = ::chdir(cwd_.c_str());
    (void)back;
    if (!display_.empty()) ::setenv("DISPLAY", display_.c_str(), 1);
    // BROWSER is set by one test only, and unsetting an absent variable does nothing.
    for (const char* v : {"FAKE_YTDLP_LOG", "FAKE_YTDLP_MEDIA_FILE", "BROWSER"}) ::unsetenv(v);
    FmCrt::speakEverything = speakEverything_;
    // The speech log and the scratch PATH are released here, so each test builds its own in SetUp.
    speech.reset();
    path.reset();
  }
  // The texts said, in order (UTF-8).
  std::vector<std::string> texts() const { return speech->texts(); }
  bool said(const std::string& text) const { return speech->said(text); }
  std::string allSaid() const { return speech->allSaid(); }
  // This is the address the fake yt-dlp hands back. An empty address writes only a newline, which
  // the tests use as "yt-dlp found nothing".
  void media(const std::string& address) { testenv::writeFile(mediaFile, address + "\n"); }

  CueBackend* cue = nullptr;
  std::unique_ptr<SpeechLog> speech;
  std::unique_ptr<ScratchPath> path;
  std::string ytLog, mediaFile, work, cwd_, display_;
  bool speakEverything_ = false;
};

// The name as spoken and as created on disk is UTF-8. The title in SetUp is Windows-1252.
const std::string kProposed = "Aula 1-2  'F\xC3\xADsica'.MP4";  // as said (UTF-8)

// Saving ------------------------------------------------------------------------------------

TEST_F(Actions, SaveProposesASafeNameAndGivesUpWhenTheUserDoes) {
  KeyScript keys(mem);
  // Keys are queued before the action runs and are consumed as saveVideo reads them: Escape at the
  // name prompt gives up after the three prompt texts.
  keys.ch(27);
  rv_salva::saveVideo(0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Salvando para: ", kProposed,
                                               "Editore o nome, tecle Enter para confirmar, ESC para cancelar.",
                                               "Desistiu"}));
  // A cleared name (Ctrl+Y) is giving up too.
  speech->clear();
  // 25 is Ctrl+Y, which clears the edited name. Enter then confirms an empty name, and that counts
  // as giving up.
  keys.ch(25).ch(13);
  rv_salva::saveVideo(0);
  EXPECT_EQ(texts().back(), "Desistiu");
  // An existing file stays as it was when the overwrite is declined.
  testenv::writeFile(work + "/" + kProposed, "antigo");
  speech->clear();
  // Enter keeps the proposed name, which now exists, and 'n' answers the overwrite question.
  keys.ch(13).ch('n');
  rv_salva::saveVideo(0);
  EXPECT_TRUE(said("Este arquivo j\xC3\xA1 existe. Sobrescreve? ")) << allSaid();
  EXPECT_EQ(texts().back(), "Desistiu");
  EXPECT_EQ(testenv::readFile(work + "/" + kProposed), "antigo");
  // In all three runs the action stopped before asking yt-dlp for an address, so the fake's log
  // stays empty.
  EXPECT_EQ(testenv::readFile(ytLog), "");  // nothing was asked of yt-dlp
}

TEST_F(Actions, SaveDownloadsTheServedBytesWithRisingBeeps) {
  // 1572864 bytes is 1.5 × 1048576, which is said as "Baixando 1 MB". The observer collects only
  // the Beep events.
  const std::string body = nettest::patternBody(1572864);
  nettest::Server server(exectest::serveClip(body));
  media(server.url("/clip.mp4"));
  std::vector<int> beeps;
  fmdownload::setProgressObserver([&](const fmdownload::ProgressEvent& e) {
    if (e.kind == fmdownload::ProgressEvent::Kind::Beep) beeps.push_back(e.frequency);
  });
  KeyScript keys(mem);
  keys.text("video.mp4").ch(13);
  rv_salva::saveVideo(0);
  // The observer captures locals of this test, so it is cleared before they go out of scope.
  fmdownload::setProgressObserver(nullptr);
  EXPECT_EQ(testenv::readFile(work + "/video.mp4"), body);
  std::vector<std::string> t = texts();
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(t.end() - 3, t.end()),
            (std::vector<std::string>{"Baixando o v\xC3\xAD" "deo: aguarde.", "Baixando 1 MB", "Ok!"}));
  // Ten beeps rising from 200 to 2000 Hz in steps of 200 are expected over the whole download.
  EXPECT_EQ(beeps, (std::vector<int>{200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000}));
  // One line in the log means yt-dlp was asked exactly once, for the stored link.
  EXPECT_EQ(testenv::readFile(ytLog), std::string("g|") + kLink + "\n");
}

TEST_F(Actions, SaveSaysWhyADownloadFailed) {
  const std::string body = nettest::patternBody(200000);
  // This server promises 200000 bytes but sends 5000 and closes, so the download counts as
  // interrupted rather than impossible.
  nettest::Server cut([&](nettest::Connection& c) {
    c.readHead();
    c.send("HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n" + body.substr(0, 5000));
  });
  nettest::Server stalled(exectest::serveClip(body, 50000));
  // No server is started on this port, so connecting to it fails before any byte arrives.
  std::string closed = "http://127.0.0.1:" + std::to_string(testenv::freeLocalPort()) + "/v.mp4";
  struct Case {
    std::string address, name, message;
    bool cancel;
  } cases[] = {
      {"", "a.mp4", "N\xC3\xA3o \xC3\xA9 poss\xC3\xADvel baixar esse v\xC3\xAD" "deo. Sinto muito.", false},
      {closed, "b.mp4", "N\xC3\xA3o \xC3\xA9 poss\xC3\xADvel baixar esse v\xC3\xAD" "deo. Sinto muito.", false},
      {cut.url("/v.mp4"), "c.mp4", "O download foi interrompido.", false},
      {stalled.url("/v.mp4"), "d.mp4", "O download foi interrompido.", true},
      {cut.url("/v.mp4"), "nao-existe/e.mp4", "Erro na cria\xC3\xA7\xC3\xA3o do arquivo.  Verifique o nome da grava\xC3\xA7\xC3\xA3o.",
       false},
  };
  // Each case reuses the fixture. The speech log is cleared so texts().back() is this case's last
  // message.
  for (const Case& c : cases) {
    media(c.address);
    speech->clear();
    if (c.cancel) {
      std::string file = work + "/" + c.name;
      // The cue waits until the output file has bytes, then injects Ctrl+Z once and returns true.
      // Earlier calls return false and inject nothing.
      cue->cue = [this, file] {
        if (exectest::fileSize(file) <= 0) return false;
        cue->injectChar(26, ctrl());  // Ctrl+Z
        return true;
      };
    }
    KeyScript keys(mem);
    keys.text(c.name).ch(13);
    rv_salva::saveVideo(0);
    // The cue is cleared so the next case is not cancelled by this one's hook.
    cue->cue = nullptr;
    EXPECT_EQ(texts().back(), c.message) << c.name << allSaid();
    if (c.cancel) {
      EXPECT_GT(exectest::fileSize(work + "/" + c.name), 0) << "the partial file stays";
    }
  }
  // An error answer: the video cannot be had (status 3 of the client).
  nettest::Server missing(nettest::answerWith(nettest::httpAnswer("HTTP/1.1 404 Not Found", "", "nada")));
  // A 404 answer must leave statusHttpError and no file: the error body is not saved as the video.
  media(missing.url("/v.mp4"));
  speech->clear();
  KeyScript keys(mem);
  keys.text("f.mp4").ch(13);
  rv_salva::saveVideo(0);
  EXPECT_EQ(fmdownload::downloadStatus(), fmdownload::statusHttpError);
  EXPECT_EQ(texts().back(), "N\xC3\xA3o \xC3\xA9 poss\xC3\xADvel baixar esse v\xC3\xAD" "deo. Sinto muito.");
  EXPECT_EQ(exectest::fileSize(work + "/f.mp4"), -1) << "an error page is not kept as the video";
  // downloadFailureMessage maps a status, a flag and a path to a message key. These two calls pin
  // the keys for the file-error and status-3 cases.
  EXPECT_EQ(rv_salva::downloadFailureMessage(fmdownload::statusFileError, true, work + "/c.mp4"), "RVERRGRV");
  EXPECT_EQ(rv_salva::downloadFailureMessage(3, false, work + "/c.mp4"), "RVDECERR");
}

// Folders ------------------------------------------------------------------------------------

class Folders : public Actions {
 protected:
  // HOME is pointed at work, so the current folder equals home. The user-dirs file, in a config
  // folder that must already be named, puts videos in a subfolder and music in home itself.
  void SetUp() override {
    Actions::SetUp();
    const char* h = std::getenv("HOME");
    home_ = h ? h : "";
    ::setenv("HOME", work.c_str(), 1);  // started from a launcher: the current folder is home
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    ::mkdir(config, 0700);
    testenv::writeFile(std::string(config) + "/user-dirs.dirs",
                       "# xdg-user-dirs\nXDG_VIDEOS_DIR=\"$HOME/V\xC3\xAD" "deos\"\nXDG_MUSIC_DIR=\"$HOME\"\n");
  }
  // The HOME variable is restored, or unset if it was unset before, ahead of the base teardown,
  // which returns to the old directory.
  void TearDown() override {
    if (home_.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", home_.c_str(), 1);
    Actions::TearDown();
  }
  std::string home_;
};

TEST_F(Folders, TheHomeFolderGivesWayToTheUsersFoldersOrTheSettings) {
  // saveFolder returns Windows-1252, while the folder created on disk (checked below) has the
  // UTF-8 name.
  const std::string videos = work + "/V\xED" "deos";  // Windows-1252
  EXPECT_EQ(rv_pasta::saveFolder(false), videos);
  struct stat st {};
  EXPECT_EQ(::stat((work + "/V\xC3\xAD" "deos").c_str(), &st), 0);  // created
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A music folder that is the home folder itself is no folder of its own.
  EXPECT_EQ(rv_pasta::saveFolder(true), work + "/Music");
  FmCrt::writeSetting("ROLVISTA", "PASTAAUDIO", settings.root() + "/sons/novos");
  EXPECT_EQ(rv_pasta::saveFolder(true), settings.root() + "/sons/novos");
  // The chdir succeeds only because saveFolder(true) created work + "/Music" above. Once the
  // current folder is not home, saveFolder(false) returns it.
  ASSERT_EQ(::chdir((work + "/Music").c_str()), 0);
  EXPECT_EQ(rv_pasta::saveFolder(false), work + "/Music");  // any other current folder is used
  // pathIn joins a relative name to the folder and keeps an absolute name as given.
  EXPECT_EQ(rv_pasta::pathIn("/a/b", "c.mp4"), "/a/b/c.mp4");
  EXPECT_EQ(rv_pasta::pathIn("/a/b", "/x/c.mp4"), "/x/c.mp4");
}

TEST_F(Folders, SavingSaysTheFolderOnceAndPutsTheFileThere) {
  const std::string body = nettest::patternBody(20000);
  nettest::Server server(exectest::serveClip(body));
  media(server.url("/clip.mp4"));
  for (const char* name : {"um.mp4", "dois.mp4"}) {
    KeyScript keys(mem);
    keys.text(name).ch(13);
    rv_salva::saveVideo(0);
    EXPECT_EQ(testenv::readFile(work + "/V\xC3\xAD" "deos/" + name), body) << allSaid();
    EXPECT_EQ(texts().back(), "Ok!");
  }
  std::vector<std::string> t = texts();
  // "Salvando em " is followed by the folder name and must appear once over both saves.
  auto at = std::find(t.begin(), t.end(), "Salvando em ");
  ASSERT_NE(at, t.end()) << allSaid();
  EXPECT_EQ(at[1], "V\xC3\xAD" "deos");
  EXPECT_EQ(std::count(t.begin(), t.end(), "Salvando em "), 1) << allSaid();
}

// Playing -----------------------------------------------------------------------------------

TEST_F(Actions, PlayerGetsTheMediaAddressAndItsOptionsWithoutVideoWhenThereIsNoDisplay) {
  std::string args = settings.root() + "/args";
  // The scratch folder has a space in its name. The quoted TOCADOR path must survive it, and the
  // double space between options yields no empty argument.
  ScratchPath players(settings.root() + "/meu tocador");
  std::string player = players.recorder("tocador", args);
  media("http://127.0.0.1:9/clip.mp4");
  FmCrt::writeSetting("ROLVISTA", "TOCADOR", "\"" + player + "\" --ao=null  --volume=50");
  rv_toca::playVideoAt(0, false);
  // The recorder writes one argument per line: the media address, then the options in order, then
  // --no-video, since no display is set.
  EXPECT_EQ(testenv::readFile(args), "http://127.0.0.1:9/clip.mp4\n--ao=null\n--volume=50\n--no-video\n");
  // Options that already choose a video output are left alone.
  FmCrt::writeSetting("ROLVISTA", "TOCADOR", "\"" + player + "\" --vo=null");
  rv_toca::playVideo(kLink, false);
  EXPECT_EQ(testenv::readFile(args), "http://127.0.0.1:9/clip.mp4\n--vo=null\n");
  // With true as the third argument no --no-video is appended.
  EXPECT_EQ(rv_toca::playerParameters("u", "--ao=null", true), (std::vector<std::string>{"u", "--ao=null"}));
}

// No TOCADOR setting exists, so the player is looked up under PGMFALMIRA. The stored value has "@"
// in place of that family folder.
TEST_F(Actions, FreshInstallationWritesThePlayerOfTheFamilyDirectory) {
  std::string args = settings.root() + "/args";
  std::string family = settings.root() + "/familia";
  ::mkdir(family.c_str(), 0700);
  ScratchPath mpvDir(family + "/mpv");
  mpvDir.recorder("mpv", args);
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family);
  media("http://127.0.0.1:9/clip.mp4");
  rv_toca::playVideo(kLink, false);
  EXPECT_EQ(FmCrt::readRawSetting("ROLVISTA", "TOCADOR", "", settings.userIni()), "@/mpv/mpv");
  EXPECT_EQ(testenv::readFile(args), "http://127.0.0.1:9/clip.mp4\n--no-video\n");
}

TEST_F(Actions, BrowserGetsTheLinkAloneAndTheQuestionComesWithoutAnAddress) {
  std::string args = settings.root() + "/args", playerArgs = settings.root() + "/player-args";
  std::string browser = path->recorder("navegador", args);
  ::setenv("BROWSER", browser.c_str(), 1);
  FmCrt::writeSetting("ROLVISTA", "TOCADOR", "\"" + path->recorder("tocador", playerArgs) + "\" --ao=null");
  media("http://127.0.0.1:9/clip.mp4");
  // Even for the browser, yt-dlp is asked. The browser gets only the original link, and the
  // player's argument file stays empty.
  rv_toca::playVideo(kLink, true);  // Ctrl+Enter: yt-dlp is still asked first
  EXPECT_EQ(testenv::readFile(args), std::string(kLink) + "\n");
  EXPECT_EQ(testenv::readFile(ytLog), std::string("g|") + kLink + "\n");
  EXPECT_EQ(testenv::readFile(playerArgs), "");

  // Without an address: the question; "n" starts nothing.
  media("");
  ::unlink(args.c_str());
  speech->clear();
  KeyScript keys(mem);
  keys.ch('n');
  rv_toca::playVideo(kLink, false);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Execu\xC3\xA7\xC3\xA3o via player n\xC3\xA3o dispon\xC3\xADvel.",
                                               "Deseja executar no navegador?"}));
  EXPECT_EQ(testenv::readFile(args), "");
  keys.ch('s');
  rv_toca::playVideo(kLink, false);
  EXPECT_EQ(testenv::readFile(args), std::string(kLink) + "\n");
}

// MP3 ---------------------------------------------------------------------------------------

TEST(ConverterParameters, DefaultsGoBetweenTheInputAndTheOutput) {
  testenv::ScratchSettings settings;
  // s is taken before AUDIORESAMPLE is written, so the later calls that use s still carry the
  // default rate.
  rv_mp3::AudioSettings s = rv_mp3::audioSettings();
  EXPECT_EQ(rv_mp3::converterParameters("http://a/b", s, "x.MP3"),
            (std::vector<std::string>{"-i", "http://a/b", "-ab", "128000", "-ac", "2", "-ar", "44100", "-y", "x.MP3"}));
  FmCrt::writeSetting("ROLVISTA", "AUDIORESAMPLE", "22050");
  EXPECT_EQ(rv_mp3::audioSettings().sampleRate, "22050");
  // An output name that begins with '-' gets "./" in front, so ffmpeg cannot read it as an option.
  EXPECT_EQ(rv_mp3::converterParameters("u", s, "-y.MP3").back(), "./-y.MP3");
  // 2500000 / 1024 is 2441.4, which is shown truncated as "2441k". A negative size is shown as
  // "0k".
  EXPECT_EQ(rv_mp3::writtenKilobytes(2500000), "2441k");
  EXPECT_EQ(rv_mp3::writtenKilobytes(-1), "0k");
}

class Mp3 : public Actions {
 protected:
  void SetUp() override {
    Actions::SetUp();
    // GTEST_SKIP in SetUp skips the test body, since these tests run the real ffmpeg and ffprobe.
    if (platform::findProgram("ffmpeg").empty() || platform::findProgram("ffprobe").empty())
      GTEST_SKIP() << "ffmpeg is not installed";
    clip = exectest::makeClip(settings.root(), 4);
    ASSERT_FALSE(clip.empty());
  }
  // ffprobe's "key=value" lines for the stream of `file`.
  std::string probe(const std::string& file) {
    std::string out = settings.root() + "/probe";
    platform::SpawnOptions o;
    o.stdoutFile = out;
    pid_t pid = platform::spawnProgram({platform::findProgram("ffprobe"), "-v", "error", "-show_entries",
                                        "format=format_name:stream=codec_name,sample_rate,channels", "-of",
                                        "default=noprint_wrappers=1", file},
                                       o);
    int code = -1;
    if (pid <= 0 || !platform::waitProgram(pid, 30000, code)) return {};
    return testenv::readFile(out);
  }
  std::string clip;
};

TEST_F(Mp3, ConvertsTheServedClipWithTheConfiguredRateAndChannels) {
  nettest::Server server(exectest::serveClip(clip));
  media(server.url("/clip.mp4"));
  FmCrt::writeSetting("ROLVISTA", "AUDIORESAMPLE", "22050");
  FmCrt::writeSetting("ROLVISTA", "AUDIOCHANELS", "1");
  KeyScript keys(mem);
  keys.text("som.mp3").ch(13);
  rv_mp3::saveAudioMp3(0);
  EXPECT_EQ(texts().back(), "Extra\xC3\xA7\xC3\xA3o de audio conclu\xC3\xAD" "da!") << allSaid();
  std::string p = probe(work + "/som.mp3");
  EXPECT_NE(p.find("codec_name=mp3"), std::string::npos) << p;
  EXPECT_NE(p.find("sample_rate=22050"), std::string::npos) << p;
  EXPECT_NE(p.find("channels=1"), std::string::npos) << p;
  EXPECT_NE(p.find("format_name=mp3"), std::string::npos) << p;
}

TEST_F(Mp3, EnterTellsTheSizeAndEscEndsOnlyOurFfmpegLeavingThePartialFile) {
  // An unrelated ffmpeg of the same name runs all along.
  platform::SpawnOptions quiet;
  // An unrelated ffmpeg reads the null source in real time, so it keeps running until it is ended
  // below. The action must not stop it.
  pid_t other = platform::spawnProgram({platform::findProgram("ffmpeg"), "-nostdin", "-re", "-f", "lavfi", "-i",
                                        "anullsrc", "-f", "null", "-"},
                                       quiet);
  ASSERT_GT(other, 0);
  nettest::Server server(exectest::serveClip(clip, clip.size() / 2));
  media(server.url("/clip.mp4"));
  int step = 0;
  // Two steps: after the start message, Enter asks for the size; after the size report, Escape and
  // 's' confirm the stop, and the cue returns true.
  cue->cue = [&] {
    std::string s = allSaid();
    if (step == 0 && s.find("[Iniciando convers\xC3\xA3o para mp3.]") != std::string::npos) {
      cue->injectChar(13);
      step = 1;
    } else if (step == 1 && s.find("[ escritos em disco.]") != std::string::npos) {
      cue->injectChar(27);
      cue->injectChar('s');
      return true;
    }
    return false;
  };
  KeyScript keys(mem);
  keys.text("parcial.mp3").ch(13);
  rv_mp3::saveAudioMp3(0);
  std::vector<std::string> t = texts();
  auto at = std::find(t.begin(), t.end(), "Gerando mp3: ");
  ASSERT_NE(at, t.end()) << allSaid();
  // From "Gerando mp3: " on, the texts are the file name, a size ending in 'k' and the closing
  // words.
  ASSERT_GE(t.end() - at, 4);
  EXPECT_EQ(at[1], "parcial.mp3");
  EXPECT_EQ(at[2].back(), 'k');
  EXPECT_EQ(at[3], " escritos em disco.");
  EXPECT_TRUE(said("Deseja parar a convers\xC3\xA3o?"));
  EXPECT_EQ(t.back(), "Extra\xC3\xA7\xC3\xA3o de audio foi cancelada.");
  // No process with ffmpeg and parcial.mp3 may remain, while the other ffmpeg must still run until
  // endProgram ends it here.
  EXPECT_TRUE(testenv::processesWith({"ffmpeg", "parcial.mp3"}).empty());
  EXPECT_TRUE(platform::programRunning(other)) << "an ffmpeg not started by the action was ended";
  platform::endProgram(other);
  EXPECT_GE(exectest::fileSize(work + "/parcial.mp3"), 0) << "the partial file stays";
  server.stop();
}

// ffmpeg ends well on a source that breaks off after its header (here a file
// cut short), leaving an MP3 of tags and the encoder's summary: that is no
// success.
TEST_F(Mp3, AFileWithoutSoundIsAFailureAndStays) {
  const std::string cut = settings.root() + "/cortado.mp4";
  // The first 1500 bytes of the clip are given to ffmpeg as a local path in place of a URL.
  testenv::writeFile(cut, clip.substr(0, 1500));
  media(cut);
  KeyScript keys(mem);
  keys.text("vazio.mp3").ch(13);
  rv_mp3::saveAudioMp3(0);
  std::vector<std::string> t = texts();
  ASSERT_GE(t.size(), 2u) << allSaid();
  EXPECT_EQ(t[t.size() - 2], "O ffmpeg terminou, mas o arquivo gerado n\xC3\xA3o tem som.") << allSaid();
  EXPECT_EQ(t.back(), "O arquivo incompleto ficou no disco, como num download interrompido.");
  EXPECT_FALSE(said("Extra\xC3\xA7\xC3\xA3o de audio conclu\xC3\xAD" "da!"));
  EXPECT_GT(exectest::fileSize(work + "/vazio.mp3"), 0);
  // holdsSound must reject the file that ffmpeg wrote, which has tags and a summary but no sound.
  EXPECT_FALSE(rv_mp3::holdsSound(work + "/vazio.mp3"));
}

TEST_F(Mp3, FfmpegThatCannotReadTheSourceIsSaid) {
  // The served body is plain text, so ffmpeg cannot read it and ends with an error.
  nettest::Server server(exectest::serveClip("isto n\xE3o \xE9 um v\xED" "deo"));
  media(server.url("/clip.mp4"));
  KeyScript keys(mem);
  keys.text("ruim.mp3").ch(13);
  rv_mp3::saveAudioMp3(0);
  EXPECT_EQ(texts().back(), "O ffmpeg n\xC3\xA3o conseguiu ler o v\xC3\xAD" "deo e terminou com erro.") << allSaid();
}

TEST(Mp3Sound, OnlyFramesOfSoundCount) {
  testenv::ScratchSettings settings;
  auto frame = [](bool summary) {
    // MPEG 1 layer III, 128 kbit/s, 44100 Hz: 417 bytes.
    std::string f = std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
    // "Info" at offset 36 marks this frame as the encoder's summary, which does not count as
    // sound.
    if (summary) f.replace(36, 4, "Info");
    return f;
  };
  // A 10-byte tag header followed by five bytes of content.
  const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "abcde";
  struct Case {
    const char* name;
    std::string bytes;
    bool sound;
  } cases[] = {
      {"empty", "", false},
      {"tags and the summary only", id3 + frame(true), false},
      {"tags, summary and sound", id3 + frame(true) + frame(false), true},
      {"sound without tags", frame(false) + frame(false), true},
      {"a frame cut short", id3 + frame(false).substr(0, 200), false},
      {"not MP3", "isto n\xE3o \xE9 som, s\xF3 texto comum", false},
  };
  // The same path is rewritten for each case, so each verdict depends only on that case's bytes.
  for (const Case& c : cases) {
    std::string file = settings.root() + "/som.mp3";
    testenv::writeFile(file, c.bytes);
    EXPECT_EQ(rv_mp3::holdsSound(file), c.sound) << c.name;
  }
}

TEST_F(Mp3, FfmpegFailingIsSaid) {
  // The fake yt-dlp answers with an empty address, and the action says it could not get the video
  // rather than reporting a conversion.
  media("");  // no address: ffmpeg has nothing to read
  KeyScript keys(mem);
  keys.text("falha.mp3").ch(13);
  rv_mp3::saveAudioMp3(0);
  EXPECT_EQ(texts().back(), "N\xC3\xA3o consegui obter o v\xC3\xAD" "deo para gerar o audio.") << allSaid();
  EXPECT_FALSE(said("Extra\xC3\xA7\xC3\xA3o de audio conclu\xC3\xAD" "da!"));
}

}  // namespace
