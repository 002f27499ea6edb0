// rolvista as a user meets it in a terminal (tmux, a server of our own):
// a search against the local service with a fake yt-dlp, then Enter plays
// the loopback clip in the real mpv (sound to the null output) and the list
// comes back and speaks, Ctrl+Enter opens the browser, and without a media
// address the browser question is asked and "n" returns at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "console/FmCrt_console.h"
#include "platform/process.h"
#include "tests/net/exec_test_support.h"
#include "tests/rvbusca/rvbusca_runner.h"
#include "tests/support/tmux_session.h"

namespace {

class TerminalActions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!term.available() || platform::findProgram("mpv").empty() || platform::findProgram("ffmpeg").empty())
      GTEST_SKIP() << "tmux, mpv or ffmpeg is not installed";
  }
  void keys(const std::vector<std::string>& k) { term.sendKeys(k); }
  std::string log() const { return testenv::readFile(log_); }
  std::string screen() { return term.screen(); }
  int count(const std::string& text) const {
    std::string l = log();
    int n = 0;
    for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) ++n;
    return n;
  }
  bool waitUntil(const std::function<bool()>& done, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // rolvista in the terminal with a fake yt-dlp (its media address in
  // media_) and the search service, showing the page of a search for
  // "teste"; env: more of rolvista's environment.
  void startOnList(const std::string& mediaUrl, const std::vector<std::string>& env) {
    bin_ = std::make_unique<exectest::ScratchPath>(settings.root() + "/bin");
    bin_->link("yt-dlp", testenv::fakeYtdlpPath());
    media_ = settings.root() + "/media";
    testenv::writeFile(media_, mediaUrl + "\n");
    FmCrt::writeSetting("RVBUSCA", "YTDLP", testenv::fakeYtdlpPath());
    ::setenv("FAKE_YTDLP_TOTAL", "3", 1);
    service_ = std::make_unique<testenv::RvbuscaRunner>();
    ASSERT_TRUE(service_->ready()) << service_->errors();
    log_ = settings.root() + "/fala.log";
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", log_);
    FmCrt::writeSetting("FALMIRA", "TEMPOESPERAPROGVOLTAR", "0");
    FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(service_->port()));
    FmCrt::writeSetting("ROLVISTA", "TOCADOR", "mpv --no-config --ao=null");
    const char* path = std::getenv("PATH");
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "FALMIRA_INTERFACE=TERMINAL",
                                     "XDG_CONFIG_HOME=" + settings.root() + "/config",
                                     "FALMIRA_SYSCONFDIR=" + settings.systemDir(),
                                     "PATH=" + bin_->dir() + ":" + (path ? path : "/usr/bin:/bin"),
                                     "FAKE_YTDLP_MEDIA_FILE=" + media_, "FAKE_YTDLP_TOTAL=3",
                                     "HOME=" + settings.root()};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(testenv::buildDir() + "/rolvista");
    ASSERT_TRUE(term.start(argv));
    ASSERT_TRUE(waitUntil([&] { return count("texto: Qual sua busca: ") > 0; })) << log();
    keys({"-l", "teste"});
    keys({"Enter"});
    ASSERT_TRUE(waitUntil([&] { return count(kLine) == 1; })) << log();
  }
  void TearDown() override { ::unsetenv("FAKE_YTDLP_TOTAL"); }

  // What the list says of the first video (and the player screen of its title).
  const std::string kLine = "texto: Resultado 1 de teste";
  testenv::ScratchSettings settings;
  testenv::TmuxSession term{settings.root()};
  std::string log_, media_;
  std::unique_ptr<exectest::ScratchPath> bin_;
  std::unique_ptr<testenv::RvbuscaRunner> service_;
};

TEST_F(TerminalActions, PlaysInTheRealPlayerOpensTheBrowserAndAsksWithoutAnAddress) {
  std::string clip = exectest::makeClip(settings.root(), 2);
  ASSERT_FALSE(clip.empty());
  nettest::Server server(exectest::serveClip(clip));
  // The hand-over: the player takes the terminal.
  FmCrt::writeSetting("ROLVISTA", "TOCADORFALANTE", "Nao");
  std::string browserArgs = settings.root() + "/navegador.args";
  std::string browser = settings.root() + "/navegador";
  exectest::ScratchPath(settings.root()).recorder("navegador", browserArgs);
  startOnList(server.url("/clip.mp4"), {"BROWSER=" + browser});
  if (HasFatalFailure()) return;
  const std::string& line = kLine;

  // Enter: the real player on the loopback clip; when it ends the list is
  // back and speaks its line again.
  keys({"Enter"});
  // While it plays, the terminal is the player's: its status line shows.
  EXPECT_TRUE(waitUntil([&] { return screen().find("A: 00:00:0") != std::string::npos; }, 20)) << screen();
  ASSERT_TRUE(waitUntil([&] { return count(line) == 2; })) << log();
  EXPECT_EQ(screen().find("A: 00:00:0"), std::string::npos) << "the list is drawn again";
  std::vector<std::string> requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].rfind("GET /clip.mp4 ", 0), 0u) << requests[0];

  // Ctrl+Enter: the browser with the watch-page link.
  keys({"C-j"});
  ASSERT_TRUE(waitUntil([&] { return count(line) == 3; })) << log();
  EXPECT_EQ(testenv::readFile(browserArgs), "https://www.youtube.com/watch?v=vid00000001\n");

  // No media address: the question, and "n" returns to the list at once.
  testenv::writeFile(media_, "");
  ::unlink(browserArgs.c_str());
  keys({"Enter"});
  ASSERT_TRUE(waitUntil([&] { return count("texto: Deseja executar no navegador?") == 1; })) << log();
  EXPECT_EQ(count("texto: Execu\xC3\xA7\xC3\xA3o via player n\xC3\xA3o dispon\xC3\xADvel."), 1);
  keys({"n"});
  ASSERT_TRUE(waitUntil([&] { return count(line) == 4; }, 5)) << log();
  EXPECT_EQ(testenv::readFile(browserArgs), "");

  keys({"Escape"});
  ASSERT_TRUE(waitUntil([&] { return count("texto: Folheamento terminado") == 1; })) << log();
  keys({"Escape"});
  EXPECT_TRUE(waitUntil([&] { return count("texto: Fim do programa") == 1; })) << log();
}

// The spoken player in a terminal: rolvista keeps the terminal and its keys
// while mpv plays hidden, answers them aloud, and Esc brings the list back.
TEST_F(TerminalActions, TheSpokenPlayerKeepsTheTerminalAndItsKeys) {
  std::string clip = exectest::makeClip(settings.root(), 30);
  ASSERT_FALSE(clip.empty());
  nettest::Server server(exectest::serveWithRanges(clip, "video/mp4"));
  startOnList(server.url("/clip.mp4"),
              {"XDG_RUNTIME_DIR=" + settings.root(), "XDG_DATA_HOME=" + settings.root() + "/dados"});
  if (HasFatalFailure()) return;
  const std::string& line = kLine;

  keys({"Enter"});
  // The player screen says the title (the list's line said it once before).
  ASSERT_TRUE(waitUntil([&] { return count(line) == 2; })) << log();
  // Loaded: the position line under the title knows the length.
  ASSERT_TRUE(waitUntil([&] { return screen().find(" / 0:30") != std::string::npos; })) << screen();
  keys({"Space"});
  ASSERT_TRUE(waitUntil([&] { return count("texto: Pausado") == 1; })) << log();
  EXPECT_NE(screen().find("Resultado 1 de teste"), std::string::npos) << "the title stays on top\n" << screen();
  keys({"Home"});
  ASSERT_TRUE(waitUntil([&] { return count("texto: 0 segundos") == 1; })) << log();
  keys({"Right"});
  ASSERT_TRUE(waitUntil([&] { return count("texto: 10 segundos") == 1; })) << log();
  keys({"Escape"});
  ASSERT_TRUE(waitUntil([&] { return count(line) == 3; })) << log();
  EXPECT_TRUE(waitUntil([&] { return testenv::processesWith({"mpv", settings.root()}).empty(); }));
  keys({"Escape"});
  ASSERT_TRUE(waitUntil([&] { return count("texto: Folheamento terminado") == 1; })) << log();
  keys({"Escape"});
  EXPECT_TRUE(waitUntil([&] { return count("texto: Fim do programa") == 1; })) << log();
}

}  // namespace
