// The video module kept working, from rolvista's side: a stale copy offered
// and updated before the session's first search, a site change repaired and
// the action tried once more, a network fault never answered with an update,
// the bot wall explained and the browser's cookies passed on, and the
// check-up (rolvista --verificar) on a machine with and without each part.
// yt-dlp is played by stand-ins that print the real program's versions and
// error lines; the releases come from an HTTPS server on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <filesystem>
#include <memory>
#include <sstream>

#include "console/FmCrt_console.h"
#include "net/fmytdlp.h"
#include "platform/process.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_config.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_modulo.h"
#include "tests/console/key_script.h"
#include "tests/net/net_test_support.h"
#include "tests/rvbusca/rvbusca_runner.h"
#include "tradutor/FmCrt_speech.h"

using namespace testconsole;
using nettest::sha256;

namespace {

// A stand-in yt-dlp: "--version" prints `version`; every other run fails with
// yt-dlp's own error line `error`.
std::string failingCopy(const std::string& version, const std::string& error) {
  // Any argument equal to --version prints the version and exits 0. Every other run writes a
  // WARNING line, then `error`, to stderr and exits 1, so the error is never the first stderr
  // line. `error` goes inside single quotes in the script, so it must not contain a single quote.
  return "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --version ] && { echo " + version +
         "; exit 0; }; done\necho 'WARNING: [youtube] first' >&2\necho '" + error + "' >&2\nexit 1\n";
}

// A site-change error: the tests below expect it to update the copy once and retry the action.
const std::string kSiteChange = "ERROR: [youtube:search] Unable to extract yt initial data; please report this issue";
// A name-resolution failure: the tests expect this error never to cause a download.
const std::string kNoNetwork =
    "ERROR: Unable to download API page: <urlopen error [Errno -3] Temporary failure in name resolution>";
// The bot-wall error: the tests expect the cookie question for it, not an update.
const std::string kBotWall =
    "ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\xE2\x80\x99re not a bot. Use --cookies-from-browser";

// Whole speech-log lines, including the "texto: " prefix the log puts before spoken text, because
// heard and heardAt compare complete lines.
const std::string kUpdating = "texto: Atualizando o m\xC3\xB3" "dulo de v\xC3\xAD" "deo...";
const std::string kUpdated = "texto: M\xC3\xB3" "dulo de v\xC3\xAD" "deo atualizado.";

// Each test gets scratch folders, with HOME and XDG_DATA_HOME pointed into the scratch root. The
// yt-dlp copy lives in the family folder set as PGMFALMIRA. An HTTPS release server on loopback
// serves release_ and its checksum.
class VideoModule : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start();
    FmCrt::playClick();
    log = std::make_unique<SpeechLog>(settings);
    speakEverything_ = FmCrt::speakEverything;
    // speakEverything is a global shared with other tests, so it is saved here and restored in
    // TearDown.
    FmCrt::speakEverything = true;
    family_ = settings.root() + "/familia";
    data_ = settings.root() + "/dados";
    std::filesystem::create_directories(family_);
    std::filesystem::create_directories(data_);
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    // HOME may be unset, in which case an empty string is kept for TearDown. Pointing HOME at the
    // scratch root means only browser profile folders made by a test are there to be found.
    const char* home = std::getenv("HOME");
    home_ = home ? home : "";
    ::setenv("HOME", settings.root().c_str(), 1);
    FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family_);
    // The body handed out as the new program; tests compare the installed copy to it byte for
    // byte.
    release_ = testenv::readFile(testenv::fakeYtdlpPath());
    nettest::Pki::get().trust();
    // The certificate covers both the name localhost, used in the update address below, and
    // 127.0.0.1.
    cert_ = nettest::Pki::get().issue("DNS:localhost,IP:127.0.0.1", -1, 30);
    server_ = std::make_unique<nettest::Server>(
        [this](nettest::Connection& c) {
          std::string head = c.readHead();
          // Takes the target from a request line such as "GET /rel/yt-dlp HTTP/1.1": it skips the
          // four characters of "GET " and reads up to the next space, giving "/rel/yt-dlp".
          std::string path = head.substr(4, head.find(' ', 4) - 4);
          // The checksum list holds the SHA-256 of release_, two spaces, then the file name.
          if (path == "/rel/SHA2-256SUMS") c.send(nettest::httpAnswer("HTTP/1.1 200 OK", "", sha256(release_) + "  yt-dlp\n"));
          else if (path == "/rel/yt-dlp") c.send(nettest::httpAnswer("HTTP/1.1 200 OK", "", release_));
          else c.send(nettest::httpAnswer("HTTP/1.1 404 Not Found", "", "Not Found"));
        },
        &cert_);
    FmCrt::writeSetting("RVBUSCA", "ATUALIZACAO", server_->url("/rel/", "localhost"));
    // The update offer is made once per session, so each test starts from a fresh session.
    rv_modulo::resetSession();
  }
  void TearDown() override {
    FmCrt::speakEverything = speakEverything_;
    ::setenv("HOME", home_.c_str(), 1);
    // The search service is dropped before the release server, and every variable a test may have
    // set is cleared, so nothing carries into the next test.
    service_.reset();
    server_.reset();
    for (const char* v : {"XDG_DATA_HOME", "SSL_CERT_FILE", "SSL_CERT_DIR", "FAKE_YTDLP_ARGS",
                          "FAKE_YTDLP_MEDIA_FILE", "FAKE_YTDLP_TOTAL"})
      ::unsetenv(v);
    log.reset();
  }
  // Writes the script as the family folder's yt-dlp, with mode 0755 so it can be run.
  void putCopy(const std::string& text) {
    testenv::writeFile(family_ + "/yt-dlp", text);
    ::chmod((family_ + "/yt-dlp").c_str(), 0755);
  }
  // ASSERT_TRUE inside a void helper returns only from the helper, so a failure here does not stop
  // the calling test by itself.
  void startService() {
    service_ = std::make_unique<testenv::RvbuscaRunner>();
    ASSERT_TRUE(service_->ready());
    FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(service_->port()));
  }
  // Downloads of the program itself from the release folder.
  int programDownloads() {
    auto r = server_->requests();
    // The trailing space in the prefix matches the exact path /rel/yt-dlp only, not the checksum
    // file or any longer name.
    return static_cast<int>(std::count_if(r.begin(), r.end(), [](const std::string& h) {
      return h.rfind("GET /rel/yt-dlp ", 0) == 0;
    }));
  }
  bool heard(const std::string& line) { return log->heard(line); }
  std::string heardAll() { return log->all(); }
  // Where a line was first heard (-1: never).
  long heardAt(const std::string& line) {
    // Returns the index of the first exact match, so tests can check that one line was spoken
    // before another.
    auto l = log->lines();
    auto it = std::find(l.begin(), l.end(), line);
    return it == l.end() ? -1 : it - l.begin();
  }

  std::unique_ptr<SpeechLog> log;
  bool speakEverything_ = true;
  std::string family_, data_, release_, home_;
  nettest::Cert cert_;
  std::unique_ptr<nettest::Server> server_;
  std::unique_ptr<testenv::RvbuscaRunner> service_;
};

}  // namespace

TEST_F(VideoModule, AStaleCopyIsOfferedAndUpdatedBeforeTheFirstSearch) {
  // The copy reports version 2023.03.04, months before today, so the update offer comes before the
  // first search.
  putCopy(failingCopy("2023.03.04", kSiteChange));
  ::setenv("FAKE_YTDLP_TOTAL", "3", 1);
  startService();
  KeyScript keys(mem);
  // The key order follows the order of the prompts: the search text, 's' at the update offer, Esc
  // to leave the results, 'n' to refuse another search.
  keys.text("samba").ch(13);
  keys.ch('s');              // update now
  keys.ch(27);               // the results, left
  keys.ch('n');              // no other search
  rv_main::mainLoop();
  EXPECT_TRUE(keys.finished());
  EXPECT_TRUE(heard("texto: O m\xC3\xB3" "dulo de v\xC3\xAD" "deo tem ")) << heardAll();
  // The offer is spoken in pieces around the month count, so only its fixed parts are checked.
  EXPECT_TRUE(heard("texto:  meses. Atualizar agora? ")) << heardAll();
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), release_);
  // The replaced copy is kept beside the new one as yt-dlp.anterior.
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp.anterior"), failingCopy("2023.03.04", kSiteChange));
  // Updated first, then searched with the new copy: its results were heard.
  long updated = heardAt(kUpdated), result = heardAt("texto: Resultado 1 de samba - 1:05 - por Canal n\xC3\xBAmero 1");
  EXPECT_GE(updated, 0) << heardAll();
  EXPECT_GT(result, updated) << heardAll();
  EXPECT_EQ(programDownloads(), 1);

  // Asked once per session, and not again on the day of a try.
  rv_modulo::resetSession();
  putCopy(failingCopy("2023.03.04", kSiteChange));
  log->clear();
  // The earlier update counts as today's try, so even a stale copy in a fresh session gets no
  // offer today.
  rv_modulo::beforeFirstSearch(fmytdlp::today());
  EXPECT_FALSE(heard("texto:  meses. Atualizar agora? ")) << heardAll();
}

TEST_F(VideoModule, NAtTheOfferSearchesWithTheCopyAsItIs) {
  putCopy(failingCopy("2023.03.04", kNoNetwork));
  startService();
  KeyScript keys(mem);
  keys.ch('n');
  rv_modulo::beforeFirstSearch(fmytdlp::today());
  EXPECT_TRUE(keys.finished());
  // Refusing the offer downloads nothing and leaves the copy untouched.
  EXPECT_EQ(programDownloads(), 0);
  EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), failingCopy("2023.03.04", kNoNetwork));
}

// A site change (in a search, a video's details or its media address) updates
// yt-dlp once and the action is tried once more; a network fault never
// updates.
TEST_F(VideoModule, ASiteChangeIsRepairedOnceAndANetworkFaultNever) {
  // Today's date in yt-dlp's YYYY.MM.DD version format, in UTC. Because the copy is current, no
  // staleness offer interferes, and only the error can lead to an update.
  const std::string today = [] {
    char buf[16];
    std::time_t now = std::time(nullptr);
    std::strftime(buf, sizeof buf, "%Y.%m.%d", std::gmtime(&now));
    return std::string(buf);
  }();
  const std::string media = settings.root() + "/media";
  testenv::writeFile(media, "https://media.example/clip.mp4\n");
  ::setenv("FAKE_YTDLP_MEDIA_FILE", media.c_str(), 1);
  ::setenv("FAKE_YTDLP_TOTAL", "2", 1);
  startService();
  // Each case gives the error, whether the action should succeed after a repair, and the action,
  // which returns true when it produced its result.
  struct {
    const char* name;
    std::string error;
    bool repaired;
    std::function<bool()> action;  // true when it gave its result
  } cases[] = {
      {"busca", kSiteChange, true, [] { return !rv_busca::searchRequest("/rvbusca/?q=x&limite=2").empty(); }},
      {"endereço", kSiteChange, true,
       [] { return rv_modulo::mediaAddress("https://www.youtube.com/watch?v=abc") == "https://media.example/clip.mp4"; }},
      {"rede", kNoNetwork, false, [] { return !rv_busca::searchRequest("/rvbusca/?q=y&limite=2").empty(); }},
      {"rede, endereço", kNoNetwork, false,
       [] { return !rv_modulo::mediaAddress("https://www.youtube.com/watch?v=abc").empty(); }},
  };
  int downloads = 0;
  for (auto& c : cases) {
    // The previous round's update is cleared each time; otherwise it would count as today's try
    // and block this round's repair.
    FmCrt::writeSetting("RVBUSCA", "ULTIMAATUALIZACAO", "");
    // The failing copy is put back every round, because a repair replaces it with release_.
    putCopy(failingCopy(today, c.error));
    log->clear();
    EXPECT_EQ(c.action(), c.repaired) << c.name << "\n" << heardAll();
    // The server's request list grows across rounds, so the expected download count is a running
    // total: each repaired case adds one.
    downloads += c.repaired;
    EXPECT_EQ(programDownloads(), downloads) << c.name;
    EXPECT_EQ(heard(kUpdating), c.repaired) << c.name << "\n" << heardAll();
    EXPECT_EQ(heard(kUpdated), c.repaired) << c.name << "\n" << heardAll();
    if (!c.repaired) {
      EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), failingCopy(today, c.error)) << c.name;
    }
  }
  // On the day of an update, a new site change is told, not repaired again.
  fmytdlp::markChecked(fmytdlp::today());
  putCopy(failingCopy(today, kSiteChange));
  log->clear();
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=z&limite=2"), "");
  EXPECT_FALSE(heard(kUpdating)) << heardAll();
  EXPECT_TRUE(heard("texto: P\xC3\xA1gina do Youtube n\xC3\xA3o pode ser processada")) << heardAll();
  EXPECT_EQ(programDownloads(), downloads);
}

TEST_F(VideoModule, TheBotWallIsExplainedAndTheCookiesReachYtDlp) {
  // The stand-in lets through only a run given a browser's cookies.
  putCopy("#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --cookies-from-browser ] && exec " +
          testenv::fakeYtdlpPath() + " \"$@\"; done\necho '" + kBotWall + "' >&2\nexit 1\n");
  // The prompt is expected to list firefox first and chromium second, so Down then Enter picks
  // chromium.
  std::filesystem::create_directories(settings.root() + "/config/chromium");
  std::filesystem::create_directories(settings.root() + "/.mozilla/firefox");
  // The program at fakeYtdlpPath records its arguments in this file, which is checked below for
  // the cookie option.
  const std::string args = settings.root() + "/args.log";
  ::setenv("FAKE_YTDLP_ARGS", args.c_str(), 1);
  ::setenv("FAKE_YTDLP_TOTAL", "2", 1);
  startService();
  KeyScript keys(mem);
  keys.ch('s');                                // use the browser's cookies
  keys.key(VKey::Down).ch(13);                 // the second browser listed
  // The bot-wall question and the browser list are answered by the queued keys during this single
  // request.
  std::string answer = rv_busca::searchRequest("/rvbusca/?q=forro&limite=2");
  EXPECT_TRUE(keys.finished());
  EXPECT_NE(answer.find("Resultado 1 de forro"), std::string::npos) << heardAll();
  EXPECT_NE(heardAll().find("confirme que voc\xC3\xAA n\xC3\xA3o \xC3\xA9 um rob\xC3\xB4"), std::string::npos) << heardAll();
  EXPECT_TRUE(heard("texto: firefox")) << heardAll();
  EXPECT_TRUE(heard("texto: chromium")) << heardAll();
  EXPECT_EQ(FmCrt::readSetting("RVBUSCA", "COOKIESNAVEGADOR"), "chromium");
  EXPECT_NE(testenv::readFile(args).find("--cookies-from-browser chromium"), std::string::npos);
  EXPECT_EQ(programDownloads(), 0);  // a bot wall is no reason to update

  // With the cookies given already, the wall is explained and nothing asked.
  putCopy(failingCopy("2026.01.01", kBotWall));
  // The copy now fails on every run, and the browser is already saved, so an empty answer with
  // only the sign-in advice is expected.
  log->clear();
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=xote&limite=2"), "");
  EXPECT_NE(heardAll().find("Entre no YouTube com o navegador"), std::string::npos) << heardAll();
}

// The settings menu: going back to the previous copy (offered only when there
// is one), the update channel and the browser whose cookies yt-dlp reads.
TEST_F(VideoModule, TheSettingsMenusVideoModuleItems) {
  const std::string back = "texto: V - Voltar \xC3\xA0 vers\xC3\xA3o anterior do m\xC3\xB3" "dulo de v\xC3\xAD" "deo";
  putCopy(failingCopy("2026.01.01", kSiteChange));
  {
    KeyScript keys(mem);
    keys.ch(27);
    rv_config::settingsMenu();
  }
  EXPECT_FALSE(heard(back)) << heardAll();
  // Once a previous copy exists, V swaps it with the current one: each file ends up holding the
  // other's contents.
  testenv::writeFile(family_ + "/yt-dlp.anterior", "anterior");
  struct {
    const char* keys;
    std::function<void()> check;
  } steps[] = {
      {"v", [&] {
         EXPECT_TRUE(heard(back)) << heardAll();
         EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp"), "anterior");
         EXPECT_EQ(testenv::readFile(family_ + "/yt-dlp.anterior"), failingCopy("2026.01.01", kSiteChange));
         EXPECT_TRUE(heard("texto: Voltei \xC3\xA0 vers\xC3\xA3o anterior do m\xC3\xB3" "dulo de v\xC3\xAD" "deo."));
       }},
      {"n", [&] { EXPECT_EQ(FmCrt::readSetting("RVBUSCA", "CANAL"), "noturno"); }},
      {"b", [&] { EXPECT_EQ(FmCrt::readSetting("RVBUSCA", "COOKIESNAVEGADOR"), "firefox"); }},
  };
  // A firefox profile folder gives the 'b' step a browser to list.
  std::filesystem::create_directories(settings.root() + "/.mozilla/firefox");
  for (auto& step : steps) {
    log->clear();
    KeyScript keys(mem);
    keys.text(step.keys).ch(13);
    // Every step types its letter and Enter; the channel and browser steps then need one more
    // choice from a list.
    if (std::string(step.keys) == "n") keys.key(VKey::Down).ch(13);  // the second channel
    if (std::string(step.keys) == "b") keys.ch(13);                  // the first browser
    rv_config::settingsMenu();
    EXPECT_TRUE(keys.finished()) << step.keys;
    step.check();
  }
}

// rolvista --verificar ---------------------------------------------------------

namespace {

// The exit status and standard-output lines of one rolvista --verificar run.
struct CheckRun {
  int status = -1;
  std::vector<std::string> lines;
};

// Builds a machine where every checked part exists as a small script: yt-dlp, node, ffmpeg, mpv, a
// browser, a sound file output, the search service and a site to reach.
class CheckUp : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = settings_.root();
    family_ = root_ + "/familia";
    bin_ = root_ + "/bin";
    // dados/Falmira sits under the XDG_DATA_HOME that run() passes, which is where node is placed.
    for (const std::string& d : {family_, bin_, root_ + "/dados/Falmira"}) std::filesystem::create_directories(d);
    FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family_);
    std::filesystem::copy_file(testenv::fakeYtdlpPath(), family_ + "/yt-dlp",
                               std::filesystem::copy_options::overwrite_existing);
    // node prints v22.3.0; the report is expected to show it as "node 22.3.0".
    standIn(root_ + "/dados/Falmira/node", "echo v22.3.0");
    standIn(family_ + "/ffmpeg", "exit 0");
    standIn(family_ + "/mpv", "exit 0");
    standIn(bin_ + "/navegador", "exit 0");
    FmCrt::writeSetting("ROLVISTA", "TOCADOR", family_ + "/mpv");
    FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "arquivo:" + root_ + "/som.wav");
    service_ = std::make_unique<testenv::RvbuscaRunner>();
    FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(service_->port()));
    nettest::Pki::get().trust();
    cert_ = nettest::Pki::get().issue("DNS:localhost,IP:127.0.0.1", -1, 30);
    // This site reads the request head and sends nothing back; the 'rede' case removes it to make
    // the site unreachable.
    site_ = std::make_unique<nettest::Server>([](nettest::Connection& c) { c.readHead(); }, &cert_);
    FmCrt::writeSetting("ROLVISTA", "SONDASITE", "127.0.0.1:" + std::to_string(site_->port()));
  }
  // SetUp rewrites every file and setting, so the per-case loop can call TearDown and then SetUp
  // to restore a full machine.
  void TearDown() override {
    for (const char* v : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) ::unsetenv(v);
  }
  static void standIn(const std::string& path, const std::string& body) {
    testenv::writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  CheckRun run() {
    const std::string out = root_ + "/saida.txt";
    platform::SpawnOptions o;
    o.hidden = true;
    o.stdoutFile = out;
    // PATH holds only bin_, the display variables are empty, BROWSER is the script in bin_, and
    // BRLAPI_HOST points at loopback port 99, where the tests expect no braille display to answer.
    o.environment = {"PATH=" + bin_, "DISPLAY=", "WAYLAND_DISPLAY=", "BROWSER=" + bin_ + "/navegador",
                     "XDG_DATA_HOME=" + root_ + "/dados", "HOME=" + root_, "BRLAPI_HOST=127.0.0.1:99"};
    CheckRun r;
    pid_t pid = platform::spawnProgram({testenv::buildDir() + "/rolvista", "--verificar"}, o);
    EXPECT_GT(pid, 0);
    // Waits up to 60000 ms for the program to exit.
    EXPECT_TRUE(platform::waitProgram(pid, 60000, r.status));
    std::istringstream in(testenv::readFile(out));
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
  }
  // Joins the lines for failure messages.
  static std::string all(const CheckRun& r) {
    std::string s;
    for (const std::string& l : r.lines) s += l + "\n";
    return s;
  }

  testenv::ScratchSettings settings_;
  std::string root_, family_, bin_;
  std::unique_ptr<testenv::RvbuscaRunner> service_;
  nettest::Cert cert_;
  std::unique_ptr<nettest::Server> site_;
};

}  // namespace

TEST_F(CheckUp, AMachineWithEveryPart) {
  CheckRun r = run();
  EXPECT_EQ(r.status, 0) << all(r);
  // Ten report lines; every line but the braille one must say the part is in order, and the exit
  // status is 0.
  ASSERT_EQ(r.lines.size(), 10u) << all(r);
  // Only the braille display, which this machine has none of, is missing.
  for (const std::string& line : r.lines)
    if (line.rfind("Linha braille", 0) != 0) {
      EXPECT_NE(line.find("Em ordem."), std::string::npos) << line;
    }
  EXPECT_NE(all(r).find("M\xC3\xB3" "dulo de v\xC3\xAD" "deo (yt-dlp) em " + family_ + "/yt-dlp: vers\xC3\xA3o "),
            std::string::npos)
      << all(r);
  EXPECT_NE(all(r).find("Interpretador de JavaScript: node 22.3.0"), std::string::npos) << all(r);
}

// Each part taken away: what is wrong comes first, and the exit status says
// whether the program can still do its work.
TEST_F(CheckUp, AMachineWithoutEachPart) {
  // Each case gives the part removed, how it is removed, the expected exit status (1 where the
  // program cannot do its work) and the prefix of the first line.
  struct {
    const char* part;
    std::function<void(CheckUp&)> takeAway;
    int status;
    const char* firstLine;
  } cases[] = {
      {"yt-dlp", [](CheckUp& t) { ::unlink((t.family_ + "/yt-dlp").c_str()); }, 1,
       "M\xC3\xB3" "dulo de v\xC3\xAD" "deo (yt-dlp): n\xC3\xA3o encontrado"},
      {"yt-dlp velho",
       [](CheckUp& t) { standIn(t.family_ + "/yt-dlp", "echo 2023.03.04"); }, 1, "M\xC3\xB3" "dulo de v\xC3\xAD" "deo (yt-dlp) em "},
      {"JavaScript", [](CheckUp& t) { ::unlink((t.root_ + "/dados/Falmira/node").c_str()); }, 0,
       "Interpretador de JavaScript: nenhum"},
      {"JavaScript velho", [](CheckUp& t) { standIn(t.root_ + "/dados/Falmira/node", "echo v20.19.2"); }, 0,
       "Interpretador de JavaScript: node 20.19.2"},
      {"ffmpeg", [](CheckUp& t) { ::unlink((t.family_ + "/ffmpeg").c_str()); }, 0, "Conversor ffmpeg: n\xC3\xA3o encontrado"},
      {"tocador", [](CheckUp& t) { ::unlink((t.family_ + "/mpv").c_str()); }, 1, "Tocador "},
      {"navegador", [](CheckUp& t) { ::unlink((t.bin_ + "/navegador").c_str()); }, 0, "Navegador: nenhum"},
      {"som", [](CheckUp&) { FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "arquivo:/nao/existe/som.wav"); }, 1,
       "Sa\xC3\xAD" "da de som "},
      {"busca", [](CheckUp& t) { t.service_.reset(); }, 1, "Servi\xC3\xA7o de busca em "},
      {"rede", [](CheckUp& t) { t.site_.reset(); }, 1, "Rede: n\xC3\xA3o alcancei 127.0.0.1"},
  };
  for (auto& c : cases) {
    // All cases share one fixture, so the machine is rebuilt before each removal; replacing
    // service_ also drops the service a previous case may have reset.
    TearDown();
    SetUp();
    c.takeAway(*this);
    CheckRun r = run();
    EXPECT_EQ(r.status, c.status) << c.part << "\n" << all(r);
    ASSERT_FALSE(r.lines.empty()) << c.part;
    // rfind with position 0 finds a match only at the start, so this checks that the first line
    // begins with the expected prefix.
    EXPECT_EQ(r.lines[0].rfind(c.firstLine, 0), 0u) << c.part << "\n" << all(r);
  }
}
