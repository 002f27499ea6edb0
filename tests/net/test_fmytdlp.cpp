// yt-dlp's copy kept current: where it is found, and the update from an HTTPS
// release folder on this machine (a test CA) -- a good release, a wrong
// checksum, a 404, a transfer cut short, a family folder nobody may write,
// the settings menu's entries and the weekly automatic check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <filesystem>
#include <memory>

#include "console/FmCrt_console.h"
#include "net/fmjsruntime.h"
#include "net/fmytdlp.h"
#include "net/fmytdlpversao.h"
#include "rolvista/rv_config.h"
#include "tests/console/key_script.h"
#include "tests/net/net_test_support.h"
#include "tests/rvbusca/rvbusca_runner.h"
#include "tradutor/FmCrt_speech.h"

namespace {

using namespace testconsole;
using nettest::sha256;

// Every test starts with this copy: a shell script that writes an error to stderr and exits with
// status 1. A service that runs it fails, and finding its text shows the copy is still in place.
const std::string kOldCopy = "#!/bin/sh\necho 'ERROR: velho demais' >&2\nexit 1\n";

// What the release folder serves, by the last part of the path.
struct Release {
  std::string program;
  std::string sums;
  bool missingProgram = false;  // 404 for the program
  bool cutProgram = false;      // half the program, then the connection closes
  bool hugeProgram = false;     // 200 MB announced, then silence
  bool stalledProgram = false;  // 10 bytes of the program, then silence
  std::map<std::string, std::string> others;  // further paths and their bodies
};

// The fixture builds a family folder and a data folder under the scratch root and installs
// kOldCopy as the family's yt-dlp. It serves a release folder over HTTPS with a certificate from
// the test authority, and each test changes release_ to choose what the server answers.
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
    // The sums list starts with a line for another file name, so the update must pick the
    // program's line by its name. The second line carries the program's real hash.
    release_.sums = "0000000000000000000000000000000000000000000000000000000000000000  yt-dlp.exe\n" +
                    sha256(release_.program) + "  yt-dlp\n";
    nettest::Pki::get().trust();
    cert_ = nettest::Pki::get().issue("DNS:localhost,IP:127.0.0.1", -1, 30);
    server_ = std::make_unique<nettest::Server>(
        [this](nettest::Connection& c) {
          std::string head = c.readHead();
          // The request line starts with the four characters "GET ", so the path runs from offset
          // 4 to the next space: "GET /rel/yt-dlp HTTP/1.1" gives "/rel/yt-dlp".
          std::string path = head.substr(4, head.find(' ', 4) - 4);
          // Paths in others are checked first, so a test can add a folder, such as the nightly
          // one, without touching the branches below.
          if (release_.others.count(path)) {
            c.send(nettest::httpAnswer("HTTP/1.1 200 OK", "", release_.others[path]));
          } else if (path == "/rel/SHA2-256SUMS") {
            c.send(nettest::httpAnswer("HTTP/1.1 200 OK", "", release_.sums));
          } else if (path == "/rel/yt-dlp" && release_.missingProgram) {
            c.send(nettest::httpAnswer("HTTP/1.1 404 Not Found", "", "Not Found"));
          } else if (path == "/rel/yt-dlp" && release_.cutProgram) {
            // The announced length is the whole program, but only half is sent before the handler
            // returns, so the client sees a transfer cut short.
            c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(release_.program.size()) +
                   "\r\n\r\n" + release_.program.substr(0, release_.program.size() / 2));
          } else if (path == "/rel/yt-dlp" && (release_.hugeProgram || release_.stalledProgram)) {
            // Both cases send ten bytes and then hold the connection open until the server stops.
            // The huge case announces 209715200 bytes, and the stalled one announces 1000000.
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
    // The address uses the host name localhost, which the certificate lists.
    FmCrt::writeSetting("RVBUSCA", "ATUALIZACAO", server_->url("/rel/", "localhost"));
  }
  void TearDown() override {
    // The server is stopped first, while the environment it was set up with is still in place; the
    // variables are then cleared for the tests that follow.
    server_.reset();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
  }
  // putOld writes the old copy and makes it executable, as an installed yt-dlp would be.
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
  // expectOldKept runs one update and checks four things: the update fails with a reason
  // containing reasonPart, the family copy is unchanged, no temporary file or backup is left
  // beside it, and no copy went to the data folder.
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
  // Before any update, the copy in use is the family's.
  EXPECT_EQ(fmytdlp::ytdlpPath(), family_ + "/yt-dlp");
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  // The service still runs the old copy, which exits with an error, so the search answers 502 and
  // its body carries the copy's message.
  testenv::HttpReply before = testenv::httpGet(service.port(), "/rvbusca/?q=novo&limite=3");
  EXPECT_EQ(before.status, 502);
  EXPECT_NE(before.body.find("velho demais"), std::string::npos) << before.body;

  std::string reason, path;
  ASSERT_TRUE(fmytdlp::updateYtdlp(0, reason, &path)) << reason;
  EXPECT_EQ(path, family_ + "/yt-dlp");
  EXPECT_EQ(testenv::readFile(path), release_.program);
  // The new copy must be executable as well as byte-equal to the release.
  EXPECT_EQ(::access(path.c_str(), X_OK), 0);
  // The copy it replaced stays beside it, and nothing else.
  EXPECT_EQ(othersIn(family_), std::vector<std::string>{"yt-dlp.anterior"});
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp.anterior"), kOldCopy);

  // The same service, without a restart, now runs the new copy and answers 200.
  testenv::HttpReply after = testenv::httpGet(service.port(), "/rvbusca/?q=novo&limite=3");
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("Resultado 1 de novo"), std::string::npos) << after.body;
}

TEST_F(YtdlpUpdate, AWrongChecksumKeepsTheOldCopy) {
  // A hash of 64 'a' characters matches no program.
  release_.sums = std::string(64, 'a') + "  yt-dlp\n";
  expectOldKept("soma de verificação");
  // The listed name yt-dlp_linux begins with yt-dlp but names another file, so the program is
  // matched by its whole name.
  release_.sums = sha256(release_.program) + "  yt-dlp_linux\n";  // no line for the program
  expectOldKept("não traz o yt-dlp");
}

TEST_F(YtdlpUpdate, A404OrACutTransferKeepsTheOldCopy) {
  release_.missingProgram = true;
  expectOldKept("respondeu com erro");
  release_.missingProgram = false;
  release_.cutProgram = true;
  // A cut transfer only has to keep the old copy; no particular reason text is required.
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
    // As root, the child drops to an unprivileged account below. The settings folders, the user
    // settings file and the test authority's file must therefore be readable by any user, and the
    // data folder writable.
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
    // Exit codes 99 and 98 tell a failed privilege drop from a failed exec; only 0 passes the
    // test.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::execl(program.c_str(), program.c_str(), "--atualizar", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(family_.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The family copy is untouched and the new one sits in the data folder, which ytdlpPath now
  // prefers.
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), kOldCopy);
  EXPECT_EQ(testenv::readFile(data_ + "/Falmira/yt-dlp"), release_.program);
  EXPECT_EQ(fmytdlp::ytdlpPath(), data_ + "/Falmira/yt-dlp");
  // An explicit choice still wins.
  FmCrt::writeSetting("RVBUSCA", "YTDLP", family_ + "/yt-dlp");
  EXPECT_EQ(fmytdlp::ytdlpPath(), family_ + "/yt-dlp");
}

TEST_F(YtdlpUpdate, TheSettingsMenuUpdatesAndSaysHowItWent) {
  SpeechLog log(settings);
  // heard reports whether one exact line appears anywhere in the speech log.
  auto heard = [&](const std::string& line) {
    auto l = log.lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  };
  {
    KeyScript keys(mem);
    // The script presses 'a' and then Enter (13) in the settings menu. It lives only for this
    // block, so each menu call gets its own keys.
    keys.ch('a').ch(13);
    rv_config::settingsMenu();
  }
  EXPECT_TRUE(heard("texto: Atualizando o m\xC3\xB3" "dulo de v\xC3\xAD" "deo..."));
  EXPECT_TRUE(heard("texto: M\xC3\xB3" "dulo de v\xC3\xAD" "deo atualizado."));
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), release_.program);
  // An update from the menu also records the date of the last check.
  EXPECT_FALSE(FmCrt::readSetting("RVBUSCA", "ULTIMAATUALIZACAO").empty());

  // The second update fails its checksum, so the copy from the first run stays in place.
  release_.sums = std::string(64, 'b') + "  yt-dlp\n";
  log.clear();
  {
    KeyScript keys(mem);
    keys.ch('a').ch(13);
    rv_config::settingsMenu();
  }
  EXPECT_TRUE(heard("texto: N\xC3\xA3o consegui atualizar o m\xC3\xB3" "dulo de v\xC3\xAD" "deo."));
  EXPECT_TRUE(heard("texto: A soma de verifica\xC3\xA7\xC3\xA3o do arquivo baixado n\xC3\xA3o confere."));
  EXPECT_FALSE(heard("texto: Ok!"));  // a failed update ends with its failure
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), release_.program);
}

TEST_F(YtdlpUpdate, TheAutomaticCheckComesOnceAWeek) {
  // This is a day number; the date text expected below shows that markChecked writes it as a
  // calendar date.
  const long day = 20000;
  EXPECT_FALSE(fmytdlp::autoUpdateDue(day));  // off by default
  EXPECT_EQ(FmCrt::readSetting("RVBUSCA", "ATUALIZACAOAUTOMATICA"), "Nao");
  fmytdlp::setAutoUpdate(true);
  EXPECT_TRUE(fmytdlp::autoUpdateDue(day));  // never checked
  fmytdlp::markChecked(day);
  EXPECT_EQ(FmCrt::readSetting("RVBUSCA", "ULTIMAATUALIZACAO"), "2024-10-04");
  // Six days after the check, no check is due yet; from the seventh day on, one is.
  EXPECT_FALSE(fmytdlp::autoUpdateDue(day + 6));
  EXPECT_TRUE(fmytdlp::autoUpdateDue(day + 7));
  EXPECT_TRUE(fmytdlp::autoUpdateDue(day - 1));  // a date in the future counts as none
  // An unreadable date also counts as never checked.
  FmCrt::writeSetting("RVBUSCA", "ULTIMAATUALIZACAO", "lixo");
  EXPECT_TRUE(fmytdlp::autoUpdateDue(day));

  // At start-up, a due check runs in the background and the date is noted.
  std::filesystem::create_symlink(testenv::buildDir() + "/rvbusca", family_ + "/rvbusca");
  FmCrt::writeSetting("RVBUSCA", "ULTIMAATUALIZACAO", "");
  rv_config::autoUpdateAtStart();
  // The date is noted before the background update finishes, so right afterwards no check is due.
  EXPECT_FALSE(fmytdlp::autoUpdateDue(fmytdlp::today()));
  bool done = false;
  // Polls for up to 200 × 50 ms, ten seconds in all, for the background run to write the new copy.
  for (int i = 0; i < 200 && !done; ++i) {
    done = testenv::readFile(family_ + "/yt-dlp") == release_.program;
    if (!done) ::usleep(50000);
  }
  EXPECT_TRUE(done);
}

TEST_F(YtdlpUpdate, AnEmptyOrOversizedProgramIsRefused) {
  std::string program = release_.program;
  release_.program.clear();
  // The empty program has a matching checksum, so it is refused for being empty.
  release_.sums = sha256("") + "  yt-dlp\n";
  expectOldKept("vazio");
  release_.program = program;
  release_.sums = sha256(program) + "  yt-dlp\n";
  // Only ten bytes of the program ever arrive, yet the reason given is the size the server
  // announces.
  release_.hugeProgram = true;
  expectOldKept("grande demais");
}

TEST_F(YtdlpUpdate, AnUpdateEndedBySigtermLeavesNoTemporaryFiles) {
  // The program transfer stalls after ten bytes, so the child process is caught in the middle of
  // it.
  release_.stalledProgram = true;
  std::string program = testenv::buildDir() + "/rvbusca";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "--atualizar", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ASSERT_GT(pid, 0);
  // askedForProgram reports whether any request line the server recorded starts with the GET for
  // the program; rfind at position 0 is a prefix test.
  auto askedForProgram = [&] {
    for (const std::string& head : server_->requests())
      if (head.rfind("GET /rel/yt-dlp ", 0) == 0) return true;
    return false;
  };
  bool asked = false;
  // Waits up to 400 × 50 ms, twenty seconds in all, for the child to ask for the program.
  for (int i = 0; i < 400 && !(asked = askedForProgram()); ++i) ::usleep(50000);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(othersIn(family_).empty());  // the transfer's temporary files
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED shows that the child handled SIGTERM and exited on its own, instead of being ended
  // by the signal, and removed its temporary files on the way out.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(othersIn(family_).empty());
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), kOldCopy);
  server_->stop();
}

// A release whose program does not start (its interpreter is missing) passes
// the checksum, is put in place, does not answer "--version" and is rolled
// back at once.
TEST_F(YtdlpUpdate, ACopyThatDoesNotStartIsRolledBack) {
  release_.program = "#!/nao/existe/python3\nprint('x')\n";
  release_.sums = sha256(release_.program) + "  yt-dlp\n";
  std::string reason;
  fmytdlp::UpdateNote note;
  // The checksum passes, so the failure comes from the new copy not starting.
  EXPECT_FALSE(fmytdlp::updateYtdlp(0, reason, nullptr, &note));
  EXPECT_EQ(note, fmytdlp::UpdateNote::RolledBack);
  EXPECT_NE(reason.find("anterior foi mantida"), std::string::npos) << reason;
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), kOldCopy);
  EXPECT_TRUE(othersIn(family_).empty());
}

// The nightly channel has its own release folder; a release that is the copy
// already run is not fetched again; the settings menu's way back trades the
// two copies.
TEST_F(YtdlpUpdate, TheChannelChoosesTheFolderAndTheWayBackTradesCopies) {
  // The stable channel is the default, and it is written to the settings.
  EXPECT_EQ(fmytdlp::channel(), "estavel");
  EXPECT_EQ(FmCrt::readSetting("RVBUSCA", "CANAL"), "estavel");
  // The nightly program is a script that prints its version, so installedVersion can read that
  // version back.
  const std::string nightly = "#!/bin/sh\necho 2026.12.01.233512\n";
  release_.others["/noturno/yt-dlp"] = nightly;
  release_.others["/noturno/SHA2-256SUMS"] = sha256(nightly) + "  yt-dlp\n";
  FmCrt::writeSetting("RVBUSCA", "ATUALIZACAONOTURNA", server_->url("/noturno/", "localhost"));
  fmytdlp::setChannel("noturno");
  std::string reason;
  fmytdlp::UpdateNote note;
  ASSERT_TRUE(fmytdlp::updateYtdlp(0, reason, nullptr, &note)) << reason;
  EXPECT_EQ(note, fmytdlp::UpdateNote::Replaced);
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), nightly);
  EXPECT_EQ(fmytdlp::installedVersion(family_ + "/yt-dlp"), "2026.12.01.233512");

  // The second update fetches only the checksum list, finds that it matches the copy in place and
  // downloads nothing, which makes exactly one more connection.
  int before = server_->connections();
  ASSERT_TRUE(fmytdlp::updateYtdlp(0, reason, nullptr, &note)) << reason;
  EXPECT_EQ(note, fmytdlp::UpdateNote::AlreadyCurrent);
  EXPECT_EQ(server_->connections(), before + 1);  // the checksum list alone

  ASSERT_TRUE(fmytdlp::hasPrevious(family_ + "/yt-dlp"));
  // rollBack swaps the two copies: the old one comes back, and the nightly one becomes the backup.
  ASSERT_TRUE(fmytdlp::rollBack(family_ + "/yt-dlp", reason)) << reason;
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), kOldCopy);
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp.anterior"), nightly);
  ::unlink((family_ + "/yt-dlp.anterior").c_str());
  // Without a backup there is nothing to roll back to.
  EXPECT_FALSE(fmytdlp::rollBack(family_ + "/yt-dlp", reason));
}

TEST(YtdlpVersion, DatesAgesAndTheCache) {
  // The day of a known version, used as the base for the ages below.
  const long day = fmytdlp::versionDay("2026.08.19");
  struct {
    const char* version;
    bool valid;
  } versions[] = {{"2026.08.19", true}, {"2026.08.19.233512", true}, {"2023.03.04", true},
                  {"2026.8.19", false}, {"2026.08.19x", false},       {"", false}, {"v1.2", false}};
  // A valid version gives a day of 0 or more. Month and day need two digits each, and only a time
  // part may follow the date.
  for (const auto& v : versions) EXPECT_EQ(fmytdlp::versionDay(v.version) >= 0, v.valid) << v.version;
  // The time part after the date does not change the day.
  EXPECT_EQ(fmytdlp::versionDay("2026.08.19.233512"), day);
  // A version 60 days old is not stale yet, one 61 days old is, and an unreadable version is never
  // stale.
  EXPECT_FALSE(fmytdlp::isStale("2026.08.19", day + 60));
  EXPECT_TRUE(fmytdlp::isStale("2026.08.19", day + 61));
  EXPECT_FALSE(fmytdlp::isStale("lixo", day + 1000));
  // 95 days count as three whole months.
  EXPECT_EQ(fmytdlp::ageInMonths("2026.08.19", day + 95), 3);

  // Asked once per copy: a changed file is asked again.
  testenv::ScratchSettings settings;
  const std::string copy = settings.root() + "/yt-dlp", count = settings.root() + "/vezes";
  // The script appends a line to count each time it runs, so the number of lines in count is the
  // number of times the copy was run.
  testenv::writeFile(copy, "#!/bin/sh\necho x >> " + count + "\necho 2023.03.04\n");
  ::chmod(copy.c_str(), 0755);
  EXPECT_EQ(fmytdlp::installedVersion(copy), "2023.03.04");
  // The second call is answered without running the copy, so count still holds one line.
  EXPECT_EQ(fmytdlp::installedVersion(copy), "2023.03.04");
  EXPECT_EQ(testenv::readFile(count), "x\n");
  testenv::writeFile(copy, "#!/bin/sh\n# nova\necho x >> " + count + "\necho 2026.12.01\n");
  EXPECT_EQ(fmytdlp::installedVersion(copy), "2026.12.01");
  EXPECT_EQ(testenv::readFile(count), "x\nx\n");
}

// Stand-in runtimes print the versions the real ones print; the best recent
// one is chosen and given to yt-dlp by name and path.
TEST(JavaScriptRuntime, VersionsAndTheChoice) {
  struct {
    const char* name;
    const char* output;
    const char* version;
    bool recent;
  } cases[] = {
      {"deno", "deno 2.3.1 (stable, release, x86_64-unknown-linux-gnu)\nv8 13.5\n", "2.3.1", true},
      {"deno", "deno 2.2.12 (stable)\n", "2.2.12", false},
      {"node", "v22.1.0\n", "22.1.0", true},
      {"node", "v20.19.2\n", "20.19.2", false},
      {"bun", "1.2.11\n", "1.2.11", true},
      {"bun", "1.2.9\n", "1.2.9", false},
      {"quickjs", "QuickJS version 2024-01-13\nusage: qjs [options] [file [args]]\n", "2024-01-13", true},
      {"quickjs", "QuickJS version 2021-03-27\n", "2021-03-27", false},
      {"quickjs", "QuickJS-ng version 0.10.1\n", "0.10.1", true},
      {"node", "", "", false},
  };
  // recentEnough compares versions by their numbers: bun 1.2.11 is recent and 1.2.9 is not,
  // although "1.2.9" sorts after "1.2.11" as text.
  for (const auto& c : cases) {
    EXPECT_EQ(fmjsruntime::versionIn(c.name, c.output), c.version) << c.output;
    EXPECT_EQ(fmjsruntime::recentEnough(c.name, c.version), c.recent) << c.name << " " << c.version;
  }

  testenv::ScratchSettings settings;
  const std::string bin = settings.root() + "/bin", data = settings.root() + "/dados";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(data + "/Falmira");
  // standIn writes an executable script that prints the given text as its version output.
  auto standIn = [](const std::string& path, const std::string& says) {
    testenv::writeFile(path, "#!/bin/sh\necho '" + says + "'\n");
    ::chmod(path.c_str(), 0755);
  };
  // The current PATH is saved so it can be restored after the test's own bin folder is put first.
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // deno 2.1.0 is not recent enough, so the choice falls to the qjs script, which is reported as
  // quickjs together with its path.
  standIn(bin + "/deno", "deno 2.1.0 (stable)");  // too old
  standIn(bin + "/qjs", "QuickJS version 2024-01-13");
  fmjsruntime::Runtime best = fmjsruntime::bestRuntime();
  EXPECT_EQ(best.name, "quickjs");
  EXPECT_EQ(fmjsruntime::ytdlpOptions(best),
            (std::vector<std::string>{"--no-js-runtimes", "--js-runtimes", "quickjs:" + bin + "/qjs"}));
  // The family's data folder comes before PATH; deno needs no switching off.
  standIn(data + "/Falmira/deno", "deno 2.4.0 (stable)");
  best = fmjsruntime::bestRuntime();
  EXPECT_EQ(fmjsruntime::ytdlpOptions(best),
            (std::vector<std::string>{"--js-runtimes", "deno:" + data + "/Falmira/deno"}));
  ::setenv("PATH", savedPath.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  // A default-constructed Runtime gives no options at all.
  EXPECT_TRUE(fmjsruntime::ytdlpOptions({}).empty());
}
