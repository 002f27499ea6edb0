// rolvista in a real terminal (tmux) with the user's own voice: espeak-ng into
// the capture file, and speech-dispatcher on a daemon of the test's own. A
// long text (the search field read with Ctrl+F1) is cut short by a typed key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "console/FmCrt_console.h"
#include "tests/support/private_speechd.h"
#include "tests/support/test_env.h"
#include "tests/support/tmux_session.h"

namespace {

using namespace std::chrono_literals;

constexpr double captureBytesPerSecond = 22050 * 2;
// About twelve seconds of speech when read whole.
const std::string longText =
    "o rato roeu a roupa do rei de roma e a rainha com raiva resolveu remendar "
    "o rato roeu a roupa do rei de roma e a rainha com raiva resolveu remendar "
    "o rato roeu a roupa do rei de roma";

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class UserVoices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
    capture = settings.root() + "/captura.wav";
    speechLog = settings.root() + "/fala.log";
    FmCrt::writeSetting("TRADUTOR", "SAPI", "Sim");
    FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "arquivo:" + capture);
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", speechLog);
  }
  bool startRolvista(const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv = {"env", "FALMIRA_INTERFACE=TERMINAL",
                                     "XDG_CONFIG_HOME=" + settings.root() + "/config",
                                     "FALMIRA_SYSCONFDIR=" + settings.systemDir()};
    argv.insert(argv.end(), extraEnv.begin(), extraEnv.end());
    argv.push_back(testenv::buildDir() + "/rolvista");
    return tmux.start(argv);
  }
  double capturedSeconds() {
    std::error_code ec;
    auto size = std::filesystem::file_size(capture, ec);
    return ec || size < 44 ? 0 : (static_cast<double>(size) - 44) / captureBytesPerSecond;
  }
  int capturedPeak() {
    std::string wav = testenv::readFile(capture);
    int best = 0;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
      int v = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | (static_cast<uint8_t>(wav[i + 1]) << 8));
      best = std::max(best, std::abs(v));
    }
    return best;
  }
  bool logged(const std::string& line) {
    return testenv::readFile(speechLog).find(line) != std::string::npos;
  }
  // Types the text a few keys at a time (the key queue holds 64 bytes), each
  // piece once the program has echoed the one before.
  bool typeText(const std::string& text) {
    size_t typed = 0;
    for (size_t at = 0; at < text.size(); at += 32) {
      std::string piece = text.substr(at, 32);
      tmux.sendText(piece);
      typed += piece.size();
      if (!waitUntil([&] { return count(testenv::readFile(speechLog), " letra: ") >= typed; })) return false;
    }
    return true;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Leaves the prompt (Esc, then "no more searches") and waits for the end.
  void quitAndExpectExitZero() {
    tmux.sendKeys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("Deseja pesquisar outro assunto?")) << tmux.screen();
    tmux.sendKeys({"n"});
    std::string status;
    waitUntil([&] {
      std::string f = settings.root() + "/estado";
      tmux.run({"display-message", "-p", "-t", "t", "#{pane_dead}:#{pane_dead_status}"}, f);
      status = testenv::readFile(f);
      while (!status.empty() && status.back() == '\n') status.pop_back();
      return status.rfind("1:", 0) == 0;
    });
    // tmux may learn the exit status only later; when it has it, it is 0.
    EXPECT_TRUE(status == "1:" || status == "1:0") << status << tmux.screen();
  }

  testenv::ScratchSettings settings;
  testenv::TmuxSession tmux{settings.root()};
  std::string capture, speechLog;
};

TEST_F(UserVoices, EspeakSpeaksThePromptIntoTheCaptureAndAKeyStopsALongText) {
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "4");
  ASSERT_TRUE(startRolvista());
  ASSERT_TRUE(tmux.waitFor("Qual sua busca")) << tmux.screen();
  ASSERT_TRUE(waitUntil([&] { return logged("texto: Qual sua busca: "); }));
  // The capture plays in real time; the title and the prompt last a few seconds.
  std::this_thread::sleep_for(6s);
  ASSERT_TRUE(typeText(longText)) << tmux.screen();
  const double prompt = capturedSeconds();
  EXPECT_GT(prompt, 1.5);
  EXPECT_LT(prompt, 15.0);
  EXPECT_GT(capturedPeak(), 3000);  // audible speech, not silence

  tmux.sendKeys({"C-F1"});
  ASSERT_TRUE(waitUntil([&] { return logged("texto: " + longText); }));
  ASSERT_TRUE(waitUntil([&] { return capturedSeconds() > prompt + 1.0; }));
  tmux.sendKeys({"x"});
  ASSERT_TRUE(waitUntil([&] { return logged("letra: 120"); }));
  std::this_thread::sleep_for(1s);  // the echo of the letter plays out
  const double reading = capturedSeconds() - prompt;
  EXPECT_GT(reading, 1.0);
  EXPECT_LT(reading, 6.0);  // the whole text would take about twelve seconds
  quitAndExpectExitZero();
}

TEST_F(UserVoices, SpeechDispatcherGetsThePromptAndAKeyCancelsALongText) {
  testenv::PrivateSpeechd daemon(settings.root() + "/speechd");
  ASSERT_TRUE(daemon.ready());
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "5");
  FmCrt::writeSetting("SERVFALA", "VELOCIDADE", "-10");  // slowest: the long text lasts
  ASSERT_TRUE(startRolvista({"SPEECHD_ADDRESS=" + daemon.address()}));
  ASSERT_TRUE(tmux.waitFor("Qual sua busca")) << tmux.screen();
  ASSERT_TRUE(waitUntil([&] { return daemon.log().find("Qual sua busca:") != std::string::npos; }))
      << "the prompt never reached the daemon";
  EXPECT_NE(daemon.log().find(":rolvista:main"), std::string::npos);  // the program's name
  ASSERT_TRUE(typeText(longText)) << tmux.screen();

  tmux.sendKeys({"C-F1"});
  ASSERT_TRUE(waitUntil([&] { return daemon.log().find("DATA:|" + longText) != std::string::npos; }));
  const size_t before = daemon.log().size();
  const size_t soundAtKey = daemon.audioBytes();
  tmux.sendKeys({"x"});
  EXPECT_TRUE(waitUntil([&] { return daemon.log().find("CANCEL", before) != std::string::npos; }))
      << "the key did not cancel the speech";
  std::this_thread::sleep_for(1s);
  // The whole text at the slowest rate would sound for some twenty seconds.
  EXPECT_LT(daemon.audioBytes() - soundAtKey, static_cast<size_t>(3 * captureBytesPerSecond));
  quitAndExpectExitZero();
}

TEST_F(UserVoices, WithoutSpeechDispatcherTheBuiltInVoiceSpeaks) {
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "5");
  ASSERT_TRUE(startRolvista({"SPEECHD_ADDRESS=unix_socket:" + settings.root() + "/nenhum.sock"}));
  ASSERT_TRUE(tmux.waitFor("Qual sua busca")) << tmux.screen();
  // The built-in voice plays its recordings and diphones into the capture.
  EXPECT_TRUE(waitUntil([&] { return capturedSeconds() > 0.5; }));
  EXPECT_EQ(tmux.screen().find("rro"), std::string::npos) << tmux.screen();  // no error shown
  quitAndExpectExitZero();
}

}  // namespace
