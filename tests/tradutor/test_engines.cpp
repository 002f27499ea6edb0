// The speech engines: espeak-ng (kind 4) speaking into the wave output, and
// speech-dispatcher (kinds 5 and 54) on a daemon of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/audio.h"
#include "platform/memory_backend.h"
#include "platform/process.h"
#include "tests/support/private_speechd.h"
#include "tests/support/test_env.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmSapi5.h"
#include "tradutor/fmsapi.h"
#include "tradutor/fmsapi4.h"
#include "tradutor/fmwav.h"

namespace {

// A console surface that types one key after a number of polls.
class KeyAfterPolls : public platform::MemoryBackend {
 public:
  int pollsLeft = -1;  // <0: no key
  int polls = 0;
  bool pollEvents(platform::InputSink& sink, int timeoutMs) override {
    ++polls;
    if (pollsLeft > 0 && --pollsLeft == 0) injectChar('k');
    return MemoryBackend::pollEvents(sink, timeoutMs);
  }
};

// Seconds of sound in the memory output's blocks.
double seconds(const platform::MemoryAudioLog& log) {
  double s = 0;
  for (const auto& b : log.blocks) {
    s += static_cast<double>(b.bytes.size()) / (b.format.rate * b.format.bytesPerFrame());
  }
  return s;
}

// The loudest sample of the 16-bit blocks.
int peak(const platform::MemoryAudioLog& log) {
  int best = 0;
  for (const auto& b : log.blocks) {
    if (b.format.bits != 16) continue;
    for (size_t i = 0; i + 1 < b.bytes.size(); i += 2) {
      int v = static_cast<int16_t>(b.bytes[i] | (b.bytes[i + 1] << 8));
      best = std::max(best, std::abs(v));
    }
  }
  return best;
}

class Espeak : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = new KeyAfterPolls;
    fmwin::useBackend(std::unique_ptr<platform::ConsoleBackend>(backend));
    fmwin::clearKeyQueue();
    log = std::make_shared<platform::MemoryAudioLog>();
    fmwav::useOutput(platform::makeMemoryAudioOutput(log));
  }
  void TearDown() override {
    fmsapi4::sapi4Finish();
    fmwav::useOutput(nullptr);
    fmwin::clearKeyQueue();
  }
  testenv::ScratchSettings settings;
  KeyAfterPolls* backend = nullptr;
  std::shared_ptr<platform::MemoryAudioLog> log;
};

TEST_F(Espeak, VoicesCountWithBrazilianPortugueseFirst) {
  std::vector<std::string> names = fmsapi4::voiceNames();
  ASSERT_GT(names.size(), 10u);
  EXPECT_EQ(names[0], "Portuguese (Brazil)");
  EXPECT_TRUE(fmsapi4::sapi4Start(0, 0, 0));  // 0 counts as the first
  EXPECT_TRUE(fmsapi4::sapi4Start(static_cast<int>(names.size()), 0, 0));
  EXPECT_FALSE(fmsapi4::sapi4Start(static_cast<int>(names.size()) + 1, 0, 0));
  EXPECT_FALSE(fmsapi4::sapi4Start(-1, 0, 0));
}

TEST_F(Espeak, SpeaksIntoTheWaveOutputAtItsRate) {
  ASSERT_TRUE(fmsapi4::sapi4Start(1, 0, 0));
  fmsapi4::sapi4Speak("Ol\xE1, mundo. A busca terminou.");
  ASSERT_FALSE(log->blocks.empty());
  EXPECT_EQ(log->blocks[0].format, (platform::AudioFormat{22050, 16, 1}));
  const double normal = seconds(*log);
  EXPECT_GT(normal, 1.0);
  EXPECT_LT(normal, 5.0);
  EXPECT_GT(peak(*log), 3000);  // speech, not silence
  EXPECT_FALSE(fmsapi4::sapi4IsSpeaking(true));

  // Blank texts say nothing; the rate is espeak-ng's words per minute.
  log->blocks.clear();
  fmsapi4::sapi4Speak("   ");
  fmsapi4::sapi4Speak("");
  EXPECT_TRUE(log->blocks.empty());
  ASSERT_TRUE(fmsapi4::sapi4Start(1, 350, 0));
  fmsapi4::sapi4Speak("Ol\xE1, mundo. A busca terminou.");
  EXPECT_LT(seconds(*log), normal * 0.75);
}

TEST_F(Espeak, AKeyStopsTheSynthesisAndStaysQueued) {
  ASSERT_TRUE(fmsapi4::sapi4Start(1, 0, 0));
  log->holdQueue = true;  // the device plays nothing: the queue fills up
  std::string text;
  for (int i = 0; i < 40; ++i) text += "O rato roeu a roupa do rei de Roma. ";
  backend->pollsLeft = 30;
  fmsapi4::sapi4Speak(text);
  EXPECT_LT(seconds(*log), 3.0);  // the queue's worth, not the whole text
  EXPECT_GT(log->clears, 0);      // what was queued was dropped
  EXPECT_EQ(fmwin::keyCount(), 1);
  // With the key still pending, nothing more is handed over.
  log->blocks.clear();
  fmsapi4::sapi4Speak(text);
  EXPECT_TRUE(log->blocks.empty());
}

TEST(EspeakText, LongTextsAreSplitAtBlanksWithNothingLost) {
  struct Case {
    std::string text;
    size_t limit;
    std::vector<std::string> pieces;
  } cases[] = {
      {"curto", 10, {"curto"}},
      {"um dois tres quatro", 10, {"um dois", " tres", " quatro"}},
      {"abcdefghijklmno", 6, {"abcdef", "ghijkl", "mno"}},  // no blank: cut at the limit
      {"", 5, {""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = fmsapi4::splitAtBlanks(c.text, c.limit);
    EXPECT_EQ(got, c.pieces) << c.text;
    std::string joined;
    for (const std::string& p : got) {
      EXPECT_LE(p.size(), c.limit);
      joined += p;
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST(EngineSelector, VoicesOfBrazilianPortugueseComeFirst) {
  EXPECT_EQ(fmsapi::voiceOrder({"af", "pt-BR", "en", "pt_br", "pt", "PT-BR-x"}),
            (std::vector<size_t>{1, 3, 5, 0, 2, 4}));
}

// speech-dispatcher ------------------------------------------------------------

class SpeechDispatcher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new std::string(std::filesystem::temp_directory_path() /
                             ("falmira-speechd-" + std::to_string(getpid())));
    daemon = new testenv::PrivateSpeechd(*folder);
  }
  static void TearDownTestSuite() {
    delete daemon;
    std::filesystem::remove_all(*folder);
    delete folder;
  }
  void SetUp() override {
    if (!daemon->ready()) GTEST_SKIP() << "speech-dispatcher did not start";
    ::setenv("SPEECHD_ADDRESS", daemon->address().c_str(), 1);
    fmwin::useBackend(std::make_unique<platform::MemoryBackend>());
    fmwin::clearKeyQueue();
  }
  void TearDown() override {
    fmsapi::engineStop();
    fmSapi5::sapi5Finish();
    ::unsetenv("SPEECHD_ADDRESS");
  }
  // Polls the engine (as the speech layer's waits do) until it is silent.
  static bool waitSilent(int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (fmSapi5::sapi5IsSpeaking(false)) {
      if (std::chrono::steady_clock::now() > until) return false;
      fmwin::waitMessage(20);
    }
    return true;
  }
  static bool waitCancelled() {
    for (int i = 0; i < 1500; ++i) {
      auto p = fmSapi5::progress();
      if (p.lastCancelled >= p.lastSent && p.lastSent > 0) return true;
      fmwin::waitMessage(20);
    }
    return false;
  }
  static bool waitBegun() {
    for (int i = 0; i < 1500; ++i) {
      auto p = fmSapi5::progress();
      if (p.lastBegun >= p.lastSent && p.lastSent > 0) return true;
      fmwin::waitMessage(20);
    }
    return false;
  }
  testenv::ScratchSettings settings;
  static std::string* folder;
  static testenv::PrivateSpeechd* daemon;
};
std::string* SpeechDispatcher::folder = nullptr;
testenv::PrivateSpeechd* SpeechDispatcher::daemon = nullptr;

TEST_F(SpeechDispatcher, SpeaksWithTheFirstBrazilianVoiceUntilItsEnd) {
  ASSERT_TRUE(fmSapi5::sapi5Start(0, 4, 7));  // 0: the first voice, rate 0
  EXPECT_EQ(fmSapi5::currentVoice(), "Portuguese (Brazil)");
  const size_t before = daemon->audioBytes();
  fmSapi5::sapi5Speak("Ol\xE1, mundo.");
  EXPECT_TRUE(fmSapi5::sapi5IsSpeaking(false));
  ASSERT_TRUE(waitSilent(60));
  auto p = fmSapi5::progress();
  EXPECT_GE(p.lastBegun, p.lastSent);
  std::string log = daemon->log();
  EXPECT_NE(log.find("Ol\xC3\xA1, mundo."), std::string::npos);  // as UTF-8
  EXPECT_NE(log.find("RATE 0"), std::string::npos);
  EXPECT_GT(daemon->audioBytes(), before + 22050);  // more than half a second

  // An empty text is one blank: it is sent, and it ends.
  fmSapi5::sapi5Speak("");
  EXPECT_GT(fmSapi5::progress().lastSent, p.lastSent);
  EXPECT_TRUE(waitSilent(60));
}

TEST_F(SpeechDispatcher, VoiceNumbersAndKind54) {
  // The daemon's only Brazilian voice is the first; the second is another
  // language's. The rate is kept, ten times.
  ASSERT_TRUE(fmsapi::engineStart(2, -3, 0, 54));
  EXPECT_NE(fmSapi5::currentVoice(), "Portuguese (Brazil)");
  EXPECT_FALSE(fmSapi5::currentVoice().empty());
  EXPECT_NE(daemon->log().find("RATE -30"), std::string::npos);
  fmsapi::engineFinish();
  ASSERT_TRUE(fmsapi::engineStart(1000000, 5, 40, 5));  // out of range: the first voice
  EXPECT_EQ(fmSapi5::currentVoice(), "Portuguese (Brazil)");
  EXPECT_EQ(daemon->log().find("PITCH"), std::string::npos);  // the pitch is not used
}

TEST_F(SpeechDispatcher, StopCancelsWhatIsSpeakingAndQueued) {
  ASSERT_TRUE(fmSapi5::sapi5Start(1, 0, 0));
  std::string text;
  for (int i = 0; i < 60; ++i) text += "O rato roeu a roupa do rei de Roma. ";
  fmSapi5::sapi5Speak(text);
  ASSERT_TRUE(waitBegun());
  fmSapi5::sapi5Speak(text);  // waits in the daemon's queue
  const size_t atStop = daemon->audioBytes();
  fmSapi5::sapi5Stop();
  EXPECT_FALSE(fmSapi5::sapi5IsSpeaking(false));  // counts as ended at once
  EXPECT_TRUE(waitCancelled());                    // both were cancelled
  EXPECT_NE(daemon->log().find("CANCEL"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(daemon->audioBytes() - atStop, 22050u * 2);  // not two minutes of it

  // A text spoken right after a stop is not taken by that stop's cancel.
  fmSapi5::sapi5Speak(text);
  fmSapi5::sapi5Stop();
  fmSapi5::sapi5Speak("Ol\xE1.");
  const size_t after = fmSapi5::progress().lastSent;
  ASSERT_TRUE(waitSilent(60));
  auto p = fmSapi5::progress();
  EXPECT_GE(p.lastBegun, after);
  EXPECT_LT(p.lastCancelled, after);
  EXPECT_GE(p.lastEnded, after);
}

TEST_F(SpeechDispatcher, ThroughTheSpeechLayerAKeyCancels) {
  FmCrt::writeSetting("TRADUTOR", "SAPI", "Sim");
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "5");
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", testenv::buildDir() + "/som/difones");
  FmCrt::writeSetting("TRADUTOR", "DIRLETRAS", testenv::buildDir() + "/som/letras");
  ASSERT_TRUE(FmCrt::initSpeech(3, ""));
  ASSERT_TRUE(FmCrt::engineActive);
  std::string text;
  for (int i = 0; i < 60; ++i) text += "O rato roeu a roupa do rei de Roma. ";
  FmCrt::speakText(text);
  ASSERT_TRUE(waitBegun());
  uint8_t k = 'k';
  fmwin::queueKey(&k, 1);
  EXPECT_FALSE(FmCrt::isSpeaking());  // the key stopped it
  EXPECT_TRUE(waitCancelled());        // and the daemon reported the cancel
  EXPECT_EQ(fmwin::keyCount(), 1);
  fmwin::clearKeyQueue();
  FmCrt::finishSpeech();
  EXPECT_FALSE(FmCrt::engineActive);
}

// The daemon's module runs through fmmodulo: what the module writes back goes
// through a one-page pipe, so a stop is reported after a few milliseconds.
TEST_F(SpeechDispatcher, TheModuleWritesToTheDaemonThroughAOnePagePipe) {
  auto modules = testenv::processesWith({"sd_espeak-ng", *folder + "/conf"});
  ASSERT_EQ(modules.size(), 1u);
  const std::string out = "/proc/" + std::to_string(modules[0]) + "/fd/1";
  struct stat sb;
  ASSERT_EQ(::stat(out.c_str(), &sb), 0);
  ASSERT_TRUE(S_ISFIFO(sb.st_mode));
  // Opened through /proc, the descriptor is the module's own pipe; nothing is read from it.
  int fd = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETPIPE_SZ), 4096);
  ::close(fd);
}

TEST(Fmmodulo, WithoutAModuleOfItsNameItSaysWhyAndFails) {
  testenv::ScratchSettings settings;
  const std::string program = testenv::buildDir() + "/fmmodulo";
  const std::string missing = settings.root() + "/sd_nenhum_modulo";
  std::filesystem::create_symlink(program, missing);
  struct Case {
    std::string path, message;
    int code;
  } cases[] = {
      {program, "uso: crie um link com o nome do m\xC3\xB3" "dulo", 2},
      {missing, "fmmodulo: n\xC3\xA3o foi poss\xC3\xADvel iniciar", 127},
  };
  for (const Case& c : cases) {
    int output = -1;
    platform::SpawnOptions o;
    o.outputPipe = &output;
    pid_t pid = platform::spawnProgram({c.path, "espeak-ng.conf"}, o);
    ASSERT_GT(pid, 0);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(output, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(output);
    int code = -1;
    ASSERT_TRUE(platform::waitProgram(pid, 10000, code));
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST(SpeechDispatcherGone, SpeechEndsAndTextsBeep) {
  testenv::ScratchSettings settings;
  auto daemon = std::make_unique<testenv::PrivateSpeechd>(settings.root() + "/speechd");
  ASSERT_TRUE(daemon->ready());
  ::setenv("SPEECHD_ADDRESS", daemon->address().c_str(), 1);
  auto* memory = new platform::MemoryBackend;
  fmwin::useBackend(std::unique_ptr<platform::ConsoleBackend>(memory));
  ASSERT_TRUE(fmSapi5::sapi5Start(1, 0, 0));
  std::string text;
  for (int i = 0; i < 60; ++i) text += "O rato roeu a roupa do rei de Roma. ";
  fmSapi5::sapi5Speak(text);
  for (int i = 0; i < 1500 && fmSapi5::progress().lastBegun == 0; ++i) fmwin::waitMessage(20);
  daemon.reset();  // the daemon ends in the middle of the text
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fmSapi5::sapi5IsSpeaking(false) && std::chrono::steady_clock::now() < until) fmwin::waitMessage(20);
  EXPECT_FALSE(fmSapi5::sapi5IsSpeaking(false));  // no wait for an end that never comes
  fmSapi5::sapi5Speak("outra");
  EXPECT_EQ(memory->beeps, 1);  // the text could not be handed over
  fmSapi5::sapi5Finish();
  ::unsetenv("SPEECHD_ADDRESS");
}

TEST(SpeechDispatcherMissing, StartAnswersFalseAndTheBuiltInVoiceSpeaks) {
  testenv::ScratchSettings settings;
  ::setenv("SPEECHD_ADDRESS", ("unix_socket:" + settings.root() + "/nenhum.sock").c_str(), 1);
  EXPECT_FALSE(fmSapi5::sapi5Start(1, 0, 0));
  EXPECT_FALSE(fmsapi::engineStart(1, 0, 0, 54));
  FmCrt::writeSetting("TRADUTOR", "SAPI", "Sim");
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "5");
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", testenv::buildDir() + "/som/difones");
  FmCrt::writeSetting("TRADUTOR", "DIRLETRAS", testenv::buildDir() + "/som/letras");
  auto* memory = new platform::MemoryBackend;
  fmwin::useBackend(std::unique_ptr<platform::ConsoleBackend>(memory));
  ASSERT_TRUE(FmCrt::initSpeech(3, ""));
  EXPECT_FALSE(FmCrt::engineActive);
  EXPECT_EQ(memory->written, "");  // no message
  ::unsetenv("SPEECHD_ADDRESS");
}

}  // namespace
