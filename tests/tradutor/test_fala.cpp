// fala, the command-line speaker, run as a program from the family directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/FmCrt_console.h"
#include "platform/process.h"
#include "tests/support/test_env.h"
#include "tests/tradutor/wave_fixtures.h"
#include "tradutor/fmwav.h"

namespace {

// Test fixture that gives each test a scratch family directory holding empty translator data
// files. It points the FALMIRA settings at that directory and at a log file, then runs the built
// fala binary as a child process.
class Fala : public ::testing::Test {
 protected:
  void SetUp() override {
    family = settings.root() + "/familia";
    std::filesystem::create_directories(family + "/som/letras");
    // The smallest translator data that opens.
    for (const char* f : {"DIFONES2.IND", "DIFONES2.DIF", "regras.rgr", "portug.exc"}) {
      // Each of the four files is written empty. The tests below show that this opens, while
      // removing the rules file gives initialization error 2.
      testenv::writeFile(family + "/som/difones/" + f, "");
    }
    FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family);
    logPath = settings.root() + "/fala.log";
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", logPath);
  }
  // Writes a letter recording of `samples` bytes, all of value 200. fala treats these as 11025 Hz
  // samples, since thirty seconds is 11025 * 30 of them.
  void word(const std::string& name, size_t samples) {
    testenv::writeFile(family + "/som/letras/" + name + ".wav",
                       wavefix::str(wavefix::wave(std::vector<uint8_t>(samples, 200))));
  }
  // Runs fala; answers its exit code, its output in `output`.
  int run(const std::vector<std::string>& args, double* seconds = nullptr) {
    // argv[0] is the binary's own path, followed by the test's arguments in order.
    std::vector<std::string> argv{testenv::buildDir() + "/fala"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.stdoutFile = settings.root() + "/saida.txt";
    auto start = std::chrono::steady_clock::now();
    pid_t pid = platform::spawnProgram(argv, options);
    EXPECT_GT(pid, 0);
    int code = -1;
    EXPECT_TRUE(platform::waitProgram(pid, 60000, code));
    // The time covers spawning and waiting, so program startup is included.
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    output = testenv::readFile(options.stdoutFile);
    return code;
  }
  size_t wavSamples(const std::string& path) {
    std::string bytes = testenv::readFile(path);
    std::vector<uint8_t> v(bytes.begin(), bytes.end());
    fmwav::WaveInfo info;
    // A file that does not parse counts as zero samples, so a missing or broken output fails the
    // sample checks.
    if (!fmwav::parseWaveImage(v.data(), v.size(), info)) return 0;
    EXPECT_EQ(info.sampleRate, 22050u);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.channels, 1);
    // 16-bit mono data holds two bytes per sample, so dataSize / 2 is the sample count.
    return static_cast<size_t>(info.dataSize / 2);
  }

  testenv::ScratchSettings settings;
  std::string family, logPath, output;
};

TEST_F(Fala, WavWritesTheVoiceWithoutPacing) {
  word("_sete", 11025 * 30);  // thirty seconds of "sete"
  std::string out = settings.root() + "/sete.wav";
  double seconds = 0;
  ASSERT_EQ(run({"--wav", out, "7", "Ol\xC3\xA1"}, &seconds), 0) << output;
  // The 11025 Hz input is written back at 22050 Hz, so each input sample becomes two. The 4
  // samples of slack allow a slightly short end.
  EXPECT_GE(wavSamples(out), 22050u * 30 - 4);
  EXPECT_LT(seconds, 20.0);  // a paced device would take the full thirty
  std::string log = testenv::readFile(logPath);
  EXPECT_NE(log.find(" texto: 7 Ol\xC3\xA1\n"), std::string::npos) << log;
}

TEST_F(Fala, PausesAreWrittenAsSilence) {
  word("_sete", 1000);
  word("_44", 500);  // the comma's letter
  std::string out = settings.root() + "/pausa.wav";
  ASSERT_EQ(run({"--wav", out, "7, 7"}), 0) << output;
  // sete, the comma, 150 ms of pause (1653 samples at 11025 Hz), sete.
  EXPECT_NEAR(static_cast<double>(wavSamples(out)), 2.0 * (1000 + 500 + 1653 + 1000), 40);
}

TEST_F(Fala, SpeaksThroughTheConfiguredDevice) {
  word("_sete", 2205);
  std::string capture = settings.root() + "/captura.wav";
  FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "arquivo:" + capture);
  ASSERT_EQ(run({"7"}), 0) << output;
  // 2205 input samples at 11025 Hz become 4410 at 22050 Hz in the captured file.
  EXPECT_NEAR(static_cast<double>(wavSamples(capture)), 4410, 40);
  EXPECT_TRUE(output.empty()) << output;  // nothing on the console
}

TEST_F(Fala, EmptyWavWhenNothingIsSaidAndErrorsInPortuguese) {
  std::string out = settings.root() + "/nada.wav";
  ASSERT_EQ(run({"--wav", out, " "}), 0) << output;
  EXPECT_EQ(wavSamples(out), 0u);
  // Only the 44-byte RIFF header is written, with an empty data chunk.
  EXPECT_EQ(testenv::readFile(out).size(), 44u);
  // With no arguments fala exits 2 and prints its usage line to stdout.
  EXPECT_EQ(run({}), 2);
  EXPECT_NE(output.find("uso: fala"), std::string::npos);
  EXPECT_EQ(run({"--wav"}), 2);
  // A path inside a directory that does not exist cannot be created, so fala exits 1 with a
  // Portuguese message.
  EXPECT_EQ(run({"--wav", settings.root() + "/nao/existe/x.wav", "oi"}), 1);
  EXPECT_NE(output.find("n\xC3\xA3o foi poss\xC3\xADvel criar"), std::string::npos) << output;
}

TEST_F(Fala, WavFileThatTakesNoDataFails) {
  word("_sete", 2205);
  // Neither path accepts the wave data, so fala must exit 1 rather than report success.
  for (const char* out : {"/dev/full", "/proc/self/status"}) {
    EXPECT_EQ(run({"--wav", out, "7"}), 1) << out;
  }
}

// A settings file left behind by a run under sudo: owned by root, readable
// only by root, in the folder of a user who then runs fala. The file stays as
// it was, byte for byte, and the user hears once why nothing is saved.
TEST_F(Fala, SettingsFileOfAnotherUserStaysIntact) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  constexpr uid_t kUser = 65534;
  // The appended section, with CR LF line ends, is checked byte for byte after the run.
  std::string ini = testenv::readFile(settings.userIni()) + "[ROLVISTA]\r\nSERVIDORBUSCA=busca:80\r\n";
  testenv::writeFile(settings.userIni(), ini);
  ::chmod(settings.userIni().c_str(), 0600);
  ::chmod(settings.root().c_str(), 0755);
  // The config directories go to the unprivileged user, so only the settings file itself belongs
  // to root.
  for (const std::string& dir : {settings.root() + "/config", settings.root() + "/config/Falmira"})
    ASSERT_EQ(::chown(dir.c_str(), kUser, kUser), 0);
  std::string work = settings.root() + "/usuario";
  std::filesystem::create_directories(work);
  ASSERT_EQ(::chown(work.c_str(), kUser, kUser), 0);
  std::string out = work + "/saida.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Stdout is redirected first, while still root. Groups and gid are dropped before the uid,
    // because after setuid the process could no longer change its gid. Any failure exits 120,
    // which the parent sees as a nonzero status.
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 ||
        ::setuid(kUser) != 0)
      ::_exit(120);
    std::string fala = testenv::buildDir() + "/fala";
    std::string wav = work + "/fala.wav";
    ::execl(fala.c_str(), fala.c_str(), "--wav", wav.c_str(), "7", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testenv::readFile(settings.userIni()), ini);
  struct stat st;
  ASSERT_EQ(::stat(settings.userIni().c_str(), &st), 0);
  // The settings file still belongs to root, so fala neither replaced nor re-owned it.
  EXPECT_EQ(st.st_uid, 0u);
  std::string said = testenv::readFile(out);
  const std::string message = "N\xC3\xA3o foi poss\xC3\xADvel gravar as configura\xC3\xA7\xC3\xB5" "es";
  size_t at = said.find(message);
  EXPECT_NE(at, std::string::npos) << said;
  // The message must appear once and only once.
  EXPECT_TRUE(at == std::string::npos || said.find(message, at + 1) == std::string::npos) << said;
}

TEST_F(Fala, MissingVoiceDataGivesTheErrorScreen) {
  // The voice data directory does not exist, so opening fails with code 1.
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", settings.root() + "/sem-difones");
  EXPECT_EQ(run({"oi"}), 1);  // Enter is read from an empty input: the program ends
  EXPECT_NE(output.find("Erro de inicializa\xC3\xA7\xC3\xA3o: 1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Banco de dados de voz: DIFONES2\n"), std::string::npos) << output;
  std::filesystem::remove_all(family + "/som/difones");
  std::filesystem::create_directories(family + "/som/difones");
  testenv::writeFile(family + "/som/difones/DIFONES2.IND", "");
  testenv::writeFile(family + "/som/difones/DIFONES2.DIF", "");
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", "");
  // With only the index and data files present, the rules file is missing and initialization
  // reports 2.
  EXPECT_EQ(run({"oi"}), 1);  // no rules: error 2
  EXPECT_NE(output.find("Erro de inicializa\xC3\xA7\xC3\xA3o: 2\n"), std::string::npos) << output;
}

TEST_F(Fala, PhoneticStringOfTheText) {
  std::string source = testenv::sourceDir();
  const std::string data = source + "/data";
  // The shipped rule files live in the source tree. Without them the test is skipped instead of
  // failing.
  if (!std::filesystem::exists(data + "/regras.rgr") || !std::filesystem::exists(data + "/portug.exc")) {
    GTEST_SKIP() << "sem regras em data/";
  }
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", data);
  ASSERT_EQ(run({"--fonetico", "casa"}), 0) << output;
  // The phonetic string starts with a bracketed word and ends with a newline.
  EXPECT_EQ(output.front(), '[');
  EXPECT_EQ(output.back(), '\n');
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", settings.root() + "/vazio");
  // Pointed at a directory with no rules, fala exits 1 and names the missing regras.rgr.
  EXPECT_EQ(run({"--fonetico", "casa"}), 1);
  EXPECT_NE(output.find("regras.rgr"), std::string::npos);
}

}  // namespace
