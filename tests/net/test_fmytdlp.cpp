// yt-dlp's copy kept current: where it is found, and the update from an HTTPS
// release folder on this machine (a test CA) -- a good release, a wrong
// checksum, a 404, a transfer cut short, a family folder nobody may write,
// the settings menu's entries and the weekly automatic check.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "console/FmCrt_console.h"
#include "net/fmytdlp.h"
#include "rolvista/rv_config.h"
#include "tests/console/key_script.h"
#include "tests/net/net_test_support.h"
#include "tests/rvbusca/rvbusca_runner.h"
#include "tradutor/FmCrt_speech.h"

namespace {

using namespace testconsole;

std::string sha256(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {hex[d[i] >> 4], hex[d[i] & 15]};
  return out;
}

const std::string kOldCopy = "#!/bin/sh\necho 'ERROR: velho demais' >&2\nexit 1\n";

// What the release folder serves, by the last part of the path.
struct Release {
  std::string program;
  std::string sums;
  bool missingProgram = false;  // 404 for the program
  bool cutProgram = false;      // half the program, then the connection closes
  bool hugeProgram = false;     // 200 MB announced, then silence
  bool stalledProgram = false;  // 10 bytes of the program, then silence
};

class YtdlpUpdate : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start();
    FmCrt::playClick();
    family_ = settings.root() + "/familia";
    data_ = settings.root() + "/dados";
    std::filesystem::create_directories(family_);
    std::filesystem::create_directories(data_);
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family_);
    putOld(family_ + "/yt-dlp");
    release_.program = testenv::readFile(testenv::fakeYtdlpPath());
    release_.sums = "0000000000000000000000000000000000000000000000000000000000000000  yt-dlp.exe\n" +
                    sha256(release_.program) + "  yt-dlp\n";
    nettest::Pki::get().trust();
    cert_ = nettest::Pki::get().issue("DNS:localhost,IP:127.0.0.1", -1, 30);
    server_ = std::make_unique<nettest::Server>(
        [this](nettest::Connection& c) {
          std::string head = c.readHead();
          std::string path = head.substr(4, head.find(' ', 4) - 4);
          if (path == "/rel/SHA2-256SUMS") {
            c.send(nettest::httpAnswer("HTTP/1.1 200 OK", "", release_.sums));
          } else if (path == "/rel/yt-dlp" && release_.missingProgram) {
            c.send(nettest::httpAnswer("HTTP/1.1 404 Not Found", "", "Not Found"));
          } else if (path == "/rel/yt-dlp" && release_.cutProgram) {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release_.program.size()) +
                   "\r\n\r\n" + release_.program.substr(0, release_.program.size() / 2));
          } else if (path == "/rel/yt-dlp" && (release_.hugeProgram || release_.stalledProgram)) {
            c.send("HTTP/1.1 200 OK\r\nContent-Length: " +
                   std::string(release_.hugeProgram ? "209715200" : "1000000") + "\r\n\r\n" +
                   release_.program.substr(0, 10));
            c.waitForStop();
          } else if (path == "/rel/yt-dlp") {
            c.send(nettest::httpAnswer("HTTP/1.1 200 OK", "", release_.program));
          } else {
            c.send(nettest::httpAnswer("HTTP/1.1 404 Not Found", "", "Not Found"));
          }
        },
        &cert_);
    FmCrt::writeSetting("RVBUSCA", "ATUALIZACAO", server_->url("/rel/", "localhost"));
  }
  void TearDown() override {
    server_.reset();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
  }
  static void putOld(const std::string& path) {
    testenv::writeFile(path, kOldCopy);
    ::chmod(path.c_str(), 0755);
  }
  // The files of a folder other than yt-dlp (left-over temporary files).
  static std::vector<std::string> othersIn(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename() != "yt-dlp") out.push_back(e.path().filename());
    return out;
  }
  void expectOldKept(const std::string& reasonPart) {
    std::string reason;
    EXPECT_FALSE(fmytdlp::updateYtdlp(0, reason));
    EXPECT_NE(reason.find(reasonPart), std::string::npos) << reason;
    EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), kOldCopy);
    EXPECT_TRUE(othersIn(family_).empty());
    EXPECT_FALSE(std::filesystem::exists(data_ + "/Falmira/yt-dlp"));
  }

  std::string family_, data_;
  Release release_;
  nettest::Cert cert_;
  std::unique_ptr<nettest::Server> server_;
};

}  // namespace

TEST_F(YtdlpUpdate, AGoodReleaseReplacesTheCopyAndTheServiceUsesIt) {
  EXPECT_EQ(fmytdlp::ytdlpPath(), family_ + "/yt-dlp");
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  testenv::HttpReply before = testenv::httpGet(service.port(), "/rvbusca/?q=novo&limite=3");
  EXPECT_EQ(before.status, 502);
  EXPECT_NE(before.body.find("velho demais"), std::string::npos) << before.body;

  std::string reason, path;
  ASSERT_TRUE(fmytdlp::updateYtdlp(0, reason, &path)) << reason;
  EXPECT_EQ(path, family_ + "/yt-dlp");
  EXPECT_EQ(testenv::readFile(path), release_.program);
  EXPECT_EQ(::access(path.c_str(), X_OK), 0);
  EXPECT_TRUE(othersIn(family_).empty());

  testenv::HttpReply after = testenv::httpGet(service.port(), "/rvbusca/?q=novo&limite=3");
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("Resultado 1 de novo"), std::string::npos) << after.body;
}

TEST_F(YtdlpUpdate, AWrongChecksumKeepsTheOldCopy) {
  release_.sums = std::string(64, 'a') + "  yt-dlp\n";
  expectOldKept("soma de verificação");
  release_.sums = sha256(release_.program) + "  yt-dlp_linux\n";  // no line for the program
  expectOldKept("não traz o yt-dlp");
}

TEST_F(YtdlpUpdate, A404OrACutTransferKeepsTheOldCopy) {
  release_.missingProgram = true;
  expectOldKept("respondeu com erro");
  release_.missingProgram = false;
  release_.cutProgram = true;
  expectOldKept("");
  // Nothing listens any more.
  server_.reset();
  expectOldKept("conexão");
}

TEST_F(YtdlpUpdate, AFamilyFolderNobodyMayWriteSendsTheCopyToTheDataFolder) {
  // Run as the background update does (rvbusca --atualizar); as root, as an
  // unprivileged user, since root may write anywhere.
  ::chmod(family_.c_str(), 0555);
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const std::string& dir : {settings.root(), settings.root() + "/config",
                                   settings.root() + "/config/Falmira", settings.root() + "/etc"})
      ::chmod(dir.c_str(), 0755);
    ::chmod(settings.userIni().c_str(), 0644);
    ::chmod(data_.c_str(), 0777);
    std::string caDir = nettest::Pki::get().caFile().substr(0, nettest::Pki::get().caFile().rfind('/'));
    ::chmod(caDir.c_str(), 0755);
    ::chmod(nettest::Pki::get().caFile().c_str(), 0644);
  }
  std::string program = testenv::buildDir() + "/rvbusca";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::execl(program.c_str(), program.c_str(), "--atualizar", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(family_.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), kOldCopy);
  EXPECT_EQ(testenv::readFile(data_ + "/Falmira/yt-dlp"), release_.program);
  EXPECT_EQ(fmytdlp::ytdlpPath(), data_ + "/Falmira/yt-dlp");
  // An explicit choice still wins.
  FmCrt::writeSetting("RVBUSCA", "YTDLP", family_ + "/yt-dlp");
  EXPECT_EQ(fmytdlp::ytdlpPath(), family_ + "/yt-dlp");
}

TEST_F(YtdlpUpdate, TheSettingsMenuUpdatesAndSaysHowItWent) {
  SpeechLog log(settings);
  auto heard = [&](const std::string& line) {
    auto l = log.lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  };
  {
    KeyScript keys(mem);
    keys.ch('a').ch(13);
    rv_config::settingsMenu();
  }
  EXPECT_TRUE(heard("texto: Atualizando..."));
  EXPECT_TRUE(heard("texto: M\xC3\xB3" "dulo de v\xC3\xAD" "deo atualizado."));
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), release_.program);
  EXPECT_FALSE(FmCrt::readSetting("RVBUSCA", "ULTIMAATUALIZACAO").empty());

  release_.sums = std::string(64, 'b') + "  yt-dlp\n";
  log.clear();
  {
    KeyScript keys(mem);
    keys.ch('a').ch(13);
    rv_config::settingsMenu();
  }
  EXPECT_TRUE(heard("texto: N\xC3\xA3o consegui atualizar o m\xC3\xB3" "dulo de v\xC3\xAD" "deo."));
  EXPECT_TRUE(heard("texto: A soma de verifica\xC3\xA7\xC3\xA3o do arquivo baixado n\xC3\xA3o confere."));
  EXPECT_TRUE(heard("texto: Ok!"));
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), release_.program);
}

TEST_F(YtdlpUpdate, TheAutomaticCheckComesOnceAWeek) {
  const long day = 20000;
  EXPECT_FALSE(fmytdlp::autoUpdateDue(day));  // off by default
  EXPECT_EQ(FmCrt::readSetting("RVBUSCA", "ATUALIZACAOAUTOMATICA"), "Nao");
  fmytdlp::setAutoUpdate(true);
  EXPECT_TRUE(fmytdlp::autoUpdateDue(day));  // never checked
  fmytdlp::markChecked(day);
  EXPECT_EQ(FmCrt::readSetting("RVBUSCA", "ULTIMAATUALIZACAO"), "2024-10-04");
  EXPECT_FALSE(fmytdlp::autoUpdateDue(day + 6));
  EXPECT_TRUE(fmytdlp::autoUpdateDue(day + 7));
  EXPECT_TRUE(fmytdlp::autoUpdateDue(day - 1));  // a date in the future counts as none
  FmCrt::writeSetting("RVBUSCA", "ULTIMAATUALIZACAO", "lixo");
  EXPECT_TRUE(fmytdlp::autoUpdateDue(day));

  // At start-up, a due check runs in the background and the date is noted.
  std::filesystem::create_symlink(testenv::buildDir() + "/rvbusca", family_ + "/rvbusca");
  FmCrt::writeSetting("RVBUSCA", "ULTIMAATUALIZACAO", "");
  rv_config::autoUpdateAtStart();
  EXPECT_FALSE(fmytdlp::autoUpdateDue(fmytdlp::today()));
  bool done = false;
  for (int i = 0; i < 200 && !done; ++i) {
    done = testenv::readFile(family_ + "/yt-dlp") == release_.program;
    if (!done) ::usleep(50000);
  }
  EXPECT_TRUE(done);
}

TEST_F(YtdlpUpdate, AnEmptyOrOversizedProgramIsRefused) {
  std::string program = release_.program;
  release_.program.clear();
  release_.sums = sha256("") + "  yt-dlp\n";
  expectOldKept("vazio");
  release_.program = program;
  release_.sums = sha256(program) + "  yt-dlp\n";
  release_.hugeProgram = true;
  expectOldKept("grande demais");
}

TEST_F(YtdlpUpdate, AnUpdateEndedBySigtermLeavesNoTemporaryFiles) {
  release_.stalledProgram = true;
  std::string program = testenv::buildDir() + "/rvbusca";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "--atualizar", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ASSERT_GT(pid, 0);
  auto askedForProgram = [&] {
    for (const std::string& head : server_->requests())
      if (head.rfind("GET /rel/yt-dlp ", 0) == 0) return true;
    return false;
  };
  bool asked = false;
  for (int i = 0; i < 400 && !(asked = askedForProgram()); ++i) ::usleep(50000);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(othersIn(family_).empty());  // the transfer's temporary files
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(othersIn(family_).empty());
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), kOldCopy);
  server_->stop();
}
