// Running outside programs: program texts and their words, file names, the
// return delay, the process test, yt-dlp's media address (through a fake
// yt-dlp on PATH), the browser lookup and starting programs without a shell.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "net/fmExec.h"
#include "platform/process.h"
#include "tests/console/key_script.h"
#include "platform/text1252.h"
#include "tests/net/exec_test_support.h"
#include "tests/rvbusca/rvbusca_runner.h"

using namespace testconsole;

namespace {

using exectest::CueBackend;
using exectest::ScratchPath;

class Exec : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start<CueBackend>();
    cue = static_cast<CueBackend*>(mem);
    path = std::make_unique<ScratchPath>(settings.root() + "/bin");
    ytLog = settings.root() + "/yt.log";
    mediaFile = settings.root() + "/media";
    // Named in the settings too, so a yt-dlp of the user's data folder is not
    // taken instead.
    FmCrt::writeSetting("RVBUSCA", "YTDLP", path->link("yt-dlp", testenv::fakeYtdlpPath()));
    ::setenv("FAKE_YTDLP_LOG", ytLog.c_str(), 1);
    ::setenv("FAKE_YTDLP_MEDIA_FILE", mediaFile.c_str(), 1);
    FmCrt::writeSetting("FALMIRA", "TEMPOESPERAPROGVOLTAR", "0");
  }
  void TearDown() override {
    for (const char* v : {"FAKE_YTDLP_LOG", "FAKE_YTDLP_MEDIA_FILE", "FAKE_YTDLP_DELAY_MS", "FAKE_YTDLP_FAIL"})
      ::unsetenv(v);
    path.reset();
  }
  CueBackend* cue = nullptr;
  std::unique_ptr<ScratchPath> path;
  std::string ytLog, mediaFile;
};

TEST(ExecText, SafeFileNameReplacesWhatFileNamesCannotHold) {
  EXPECT_EQ(fmExec::safeFileName("A/B: \"C\"? <D>"), "A-B  'C'   D");
  EXPECT_EQ(fmExec::safeFileName(" *a|b\\c "), "-a b\\c");
  EXPECT_EQ(fmExec::safeFileName(" ?: "), "");
}

TEST(ExecText, ProgramTextsAndTheirWords) {
  struct Case {
    std::string text, program, options;
  } cases[] = {
      {"\"/opt/meu tocador/mpv\"  --ao=null --vo=null ", "/opt/meu tocador/mpv", "--ao=null --vo=null"},
      {"mpv --ao=null", "mpv", " --ao=null"},
      {"  mpv  ", "mpv", ""},
      {"\"/sem/fim --x", "/sem/fim --x", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    fmExec::ProgramText t = fmExec::splitProgramText(c.text);
    EXPECT_EQ(t.program, c.program) << c.text;
    EXPECT_EQ(t.options, c.options) << c.text;
  }
  EXPECT_EQ(fmExec::splitWords(" a \"b c\" 'd \"e' f\\ g $HOME * `x` \"q\\\"r\" "),
            (std::vector<std::string>{"a", "b c", "d \"e", "f g", "$HOME", "*", "`x`", "q\"r"}));
  EXPECT_TRUE(fmExec::splitWords("   ").empty());
}

TEST(ExecText, ReturnDelayStaysWithinASecond) {
  std::pair<std::string, int> cases[] = {{"5000", 1000}, {"300", 300}, {"0", 0},    {"1000", 1000},
                                         {"-1", 1000},   {"", 1000},   {"abc", 1000}, {" 250 ", 250}};
  for (const auto& [value, ms] : cases) EXPECT_EQ(fmExec::returnDelayFromSetting(value), ms) << value;
  testenv::ScratchSettings settings;
  FmCrt::writeSetting("FALMIRA", "TEMPOESPERAPROGVOLTAR", "5000");
  EXPECT_EQ(fmExec::returnDelayMs(), 1000);
  FmCrt::writeSetting("FALMIRA", "TEMPOESPERAPROGVOLTAR", "300");
  EXPECT_EQ(fmExec::returnDelayMs(), 300);
}

TEST(ExecFiles, SizesAndTemporaryFiles) {
  testenv::ScratchSettings settings;
  std::string f = settings.root() + "/a\xE7\xE3o.bin";  // Windows-1252 name
  testenv::writeFile(settings.root() + "/a\xC3\xA7\xC3\xA3o.bin", std::string(2500, 'x'));
  EXPECT_EQ(fmExec::fileSizeOf(f), 2500);
  EXPECT_EQ(fmExec::fileSizeOf(settings.root() + "/nada"), -1);

  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", settings.root().c_str(), 1);
  std::string a = fmExec::tempFileName(), b = fmExec::tempFileName();
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(a.rfind(settings.root() + "/$$$", 0), 0u) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(fmExec::fileSizeOf(a), 0);
}

TEST(ExecProcesses, FindsARunningExecutableByNameInAnyCase) {
  testenv::ScratchSettings settings;
  std::string name = "dorminhoco-" + std::to_string(::getpid());
  std::string copy = settings.root() + "/" + name;
  // A copy of its own, so the executable carries the name.
  testenv::writeFile(copy, testenv::readFile(platform::findProgram("sleep")));
  ::chmod(copy.c_str(), 0700);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(fmExec::isProcessRunning(upper));
  pid_t pid = platform::spawnProgram({copy, "30"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(fmExec::isProcessRunning(upper));
  EXPECT_TRUE(fmExec::isProcessRunning(copy));  // the whole path
  EXPECT_FALSE(fmExec::isProcessRunning(name + "x"));
  platform::endProgram(pid);
  EXPECT_FALSE(fmExec::isProcessRunning(upper));
}

TEST_F(Exec, MediaAddressIsTheFirstLineYtdlpPrintsOnItsOutput) {
  testenv::writeFile(mediaFile, "http://127.0.0.1:9/clip.mp4\nsegunda\n");
  EXPECT_EQ(fmExec::resolveMediaUrl("https://www.youtube.com/watch?v=abc"), "http://127.0.0.1:9/clip.mp4");
  EXPECT_EQ(testenv::readFile(ytLog), "g|https://www.youtube.com/watch?v=abc\n");
  // Its errors are never taken for an address: they tell the kind of trouble.
  struct {
    const char* error;
    fmytdlp::ErrorKind kind;
  } failures[] = {{"Video unavailable", fmytdlp::ErrorKind::Other},
                  {"[youtube] x: Unable to extract player response", fmytdlp::ErrorKind::SiteChange},
                  {"[youtube] x: Sign in to confirm you\xE2\x80\x99re not a bot", fmytdlp::ErrorKind::BotWall},
                  {"Unable to download webpage: <urlopen error [Errno 111] Connection refused>",
                   fmytdlp::ErrorKind::Network}};
  for (const auto& f : failures) {
    ::setenv("FAKE_YTDLP_FAIL", f.error, 1);
    fmytdlp::ErrorKind kind = fmytdlp::ErrorKind::None;
    EXPECT_EQ(fmExec::resolveMediaUrl("https://www.youtube.com/watch?v=x", &kind), "") << f.error;
    EXPECT_EQ(kind, f.kind) << f.error;
  }
  ::unsetenv("FAKE_YTDLP_FAIL");
  // A line that could be more than one argument, or an option, gives nothing.
  testenv::writeFile(mediaFile, "http://a/\"b\n");
  EXPECT_EQ(fmExec::resolveMediaUrl("https://www.youtube.com/watch?v=q"), "");
  testenv::writeFile(mediaFile, "--exec=x\n");
  EXPECT_EQ(fmExec::resolveMediaUrl("https://www.youtube.com/watch?v=o"), "");
  testenv::writeFile(mediaFile, "");
  EXPECT_EQ(fmExec::resolveMediaUrl("https://www.youtube.com/watch?v=e"), "");
}

TEST_F(Exec, LinksThatCouldBeMoreThanALinkStartNothing) {
  testenv::writeFile(mediaFile, "http://127.0.0.1:9/clip.mp4\n");
  for (const char* link : {"https://www.youtube.com/watch?v=a\"b", "https://www.youtube.com/watch?v=a&b=1",
                           "a|b", "a<b", "a>b", "a^b", "a%b", ""})
    EXPECT_EQ(fmExec::resolveMediaUrl(link), "") << link;
  EXPECT_EQ(testenv::readFile(ytLog), "");
  // A link that looks like an option is still only a link.
  EXPECT_EQ(fmExec::resolveMediaUrl("--exec=touch x"), "http://127.0.0.1:9/clip.mp4");
  EXPECT_EQ(testenv::readFile(ytLog), "g|--exec=touch x\n");
}

TEST_F(Exec, EscEndsOurYtdlpAndOtherKeysStayQueued) {
  testenv::writeFile(mediaFile, "http://127.0.0.1:9/clip.mp4\n");
  ::setenv("FAKE_YTDLP_DELAY_MS", "60000", 1);
  cue->cue = [this] {
    if (testenv::readFile(ytLog).empty()) return false;
    cue->injectChar('x');
    cue->injectChar(27);
    return true;
  };
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fmExec::resolveMediaUrl("https://www.youtube.com/watch?v=lento"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_TRUE(testenv::processesWith({"yt-dlp", "watch?v=lento"}).empty());
  ASSERT_TRUE(fmwin::keyPressed());
  EXPECT_EQ(fmwin::readKey(), 'x');
  EXPECT_FALSE(fmwin::keyPressed());
}

TEST_F(Exec, ProgramsGetTheirArgumentsAsGivenAndDocumentsGoToXdgOpen) {
  std::string args = settings.root() + "/args";
  std::string dir = settings.root() + "/com espa\xC3\xA7o";
  ::mkdir(dir.c_str(), 0700);
  std::string recorder = ScratchPath(dir).recorder("gravador", args);
  // The quoted form: its options come before the parameters; nothing in the
  // parameters is expanded or split.
  std::string program = "\"" + platform::utf8ToAnsi(recorder) + "\" -a 'b c'";
  EXPECT_GT(fmExec::shellOpenNormal(program, "", {"https://x.example/?a=1&b=$HOME", "*", "it's"}), 0);
  fmExec::waitProgramReturn();  // headless: until it has ended
  EXPECT_EQ(testenv::readFile(args), "-a\nb c\nhttps://x.example/?a=1&b=$HOME\n*\nit's\n");

  // An address is a document: xdg-open gets it alone.
  path->script("xdg-open", "printf '%s\\n' \"$@\" > \"" + args + "\"\n");
  ASSERT_GT(fmExec::shellOpen("https://x.example/v?a=1&b=2", "", {"-x"}, fmExec::ShowMode::Normal), 0);
  fmExec::waitProgramReturn();
  EXPECT_EQ(testenv::readFile(args), "https://x.example/v?a=1&b=2\n");
  EXPECT_EQ(fmExec::shellOpenNormal("programa-que-nao-existe-xyz", "", {}), -1);
}

TEST_F(Exec, BrowserFromTheEnvironmentThenXdgOpen) {
  const char* display = std::getenv("DISPLAY");
  std::string savedDisplay = display ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  std::string browser = path->script("navegador-falso", "exit 0\n");
  ::setenv("BROWSER", ("nao-existe-xyz:" + browser + " --novo").c_str(), 1);
  EXPECT_EQ(fmExec::findBrowser(), browser);
  ::setenv("BROWSER", "nao-existe-xyz", 1);
  std::string xdg = path->script("xdg-open", "exit 0\n");
  EXPECT_EQ(fmExec::findBrowser(), xdg);
  ::unsetenv("BROWSER");
  if (display) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
}

}  // namespace
