// MSAA against a real desktop: a private X server, window manager, session
// bus and accessibility bus, and a GTK window of our own whose controls the
// scripts read through the accessibility bus.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessibility.h"
#include "platform/process.h"
#include "roteira/roteira.h"
#include "roteira/roteira_values.h"
#include "tests/roteira/roteira_test_support.h"
#include "tests/support/desktop_session.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

class Msaa : public ::testing::Test {
 public:
  // The desktop is shared by the cases; a desktop that did not come up
  // fails each case (a failure here would only skip them).
  static void SetUpTestSuite() {
    settings_ = new testenv::ScratchSettings;
    desktop_ = new testenv::DesktopSession(settings_->root());
    if (!desktop_->ready()) return;
    desktop_->exportHere();
    // A title of its own: the conformance script opens the usual one.
    window_ = new testenv::GtkFixture(*desktop_, settings_->root(), "Falmira Acessibilidade");
  }
  void SetUp() override {
    ASSERT_TRUE(desktop_->ready()) << desktop_->problem();
    ASSERT_TRUE(window_ && window_->ready()) << testenv::readFile(settings_->root() + "/janela_gtk.log");
  }
  static void TearDownTestSuite() {
    roteiratest::runLines({"msaa fim"});
    delete window_;
    delete desktop_;
    delete settings_;
  }

  // Runs the lines and returns the named variables' values.
  static std::map<std::string, std::string> run(const std::vector<std::string>& lines,
                                                const std::vector<std::string>& names, int* code = nullptr) {
    roteira::RunResult r = roteiratest::runLines(lines);
    if (code) *code = r.code;
    std::map<std::string, std::string> values;
    for (const auto& n : names) {
      roteira::TVariable v;
      v.named = true;
      v.index = *roteira::namedPlace(roteira::upperPlain(n));
      values[n] = roteira::getVariable(v);
    }
    return values;
  }
  // A control's place on the screen as the window reports it.
  // (Read once the window manager has framed the window: before that the
  // window may still move.)
  static Box area(const std::string& control) {
    Box b;
    EXPECT_TRUE(testenv::waitUntil([&] {
      return !window_->value("area_" + control).empty() &&
             window_->value("moldura") != window_->value("origem");
    }));
    std::istringstream(window_->value("area_" + control)) >> b.x >> b.y >> b.w >> b.h;
    return b;
  }
  static std::string capturaAt(const Box& b) {
    return "msaa captura " + std::to_string(b.x + b.w / 2) + " " + std::to_string(b.y + b.h / 2);
  }
  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), platform::findProgram("xdotool"));
    int code = -1;
    ASSERT_TRUE(platform::waitProgram(desktop_->start(args), 30000, code));
  }
  void pressTab() { xdotool({"key", "Tab"}); }
  // CHECA until it gives 1, within ms.
  bool eventWithin(int ms) {
    return testenv::waitUntil([] { return run({"msaa checa $c"}, {"c"})["c"] == "1"; }, ms);
  }
  // MONITORA, then Tab until the window reports focus changes (it learns of
  // the new listener through the bus), then every report read.
  void startMonitoring() {
    ASSERT_EQ(roteiratest::runLines({"msaa monitora"}).code, 0);
    ASSERT_TRUE(testenv::waitUntil([&] {
      pressTab();
      return eventWithin(2000);
    }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    while (run({"msaa checa $c"}, {"c"})["c"] == "1") {
    }
  }

  static testenv::ScratchSettings* settings_;
  static testenv::DesktopSession* desktop_;
  static testenv::GtkFixture* window_;
};
testenv::ScratchSettings* Msaa::settings_ = nullptr;
testenv::DesktopSession* Msaa::desktop_ = nullptr;
testenv::GtkFixture* Msaa::window_ = nullptr;

TEST(MsaaScript, ReadersGiveEmptyTextsAndZerosBeforeAnyCapture) {
  auto v = Msaa::run({"msaa nome $n", "msaa tipo $t", "msaa codigo $c", "msaa estado $e", "msaa valor $v",
                "msaa area $x $y $w $h"},
               {"n", "t", "c", "e", "v", "x", "y", "w", "h"});
  for (const char* name : {"n", "t", "e", "v"}) EXPECT_EQ(v[name], "") << name;
  for (const char* name : {"c", "x", "y", "w", "h"}) EXPECT_EQ(v[name], "0") << name;
}

TEST(MsaaScript, UnknownOperationAndBadPointFail) {
  for (const char* line : {"msaa observa", "msaa captura 10", "msaa captura x1 2", "msaa nome"}) {
    int code = -1;
    Msaa::run({"seja x \"\"", line}, {}, &code);
    EXPECT_EQ(code, 1) << line;
  }
}

TEST_F(Msaa, FocusChangeIsCheckedOnceWithTheControlsNameAndRole) {
  startMonitoring();
  std::string before = run({"msaa nome $n"}, {"n"})["n"];

  pressTab();
  ASSERT_TRUE(eventWithin(5000));
  auto v = run({"msaa nome $n", "msaa tipo $t", "msaa codigo $c"}, {"n", "t", "c"});
  EXPECT_NE(v["n"], before);
  // Tab goes round the entry, the button and the check box.
  const std::map<std::string, std::pair<std::string, std::string>> roles = {
      {"Nome", {"texto edit\xE1vel", "42"}},
      {"Confirmar", {"bot\xE3o", "43"}},
      {"Lembrar", {"caixa de sele\xE7\xE3o", "44"}},
  };
  ASSERT_TRUE(roles.count(v["n"])) << v["n"];
  EXPECT_EQ(v["t"], roles.at(v["n"]).first);
  EXPECT_EQ(v["c"], roles.at(v["n"]).second);
  EXPECT_EQ(platform::focusedObjectName(), v["n"]);
  EXPECT_EQ(window_->value("foco"), v["n"]);

  // One Tab, one event: nothing more arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(run({"msaa checa $c"}, {"c"})["c"], "0");

  // After FIM focus changes are no longer kept.
  ASSERT_EQ(roteiratest::runLines({"msaa fim"}).code, 0);
  pressTab();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(run({"msaa checa $c"}, {"c"})["c"], "0");
}

// A window that becomes active is reported too: its frame is captured.
TEST_F(Msaa, AWindowThatBecomesActiveIsChecked) {
  startMonitoring();
  std::filesystem::create_directories(settings_->root() + "/segunda");
  testenv::GtkFixture second(*desktop_, settings_->root() + "/segunda", "Falmira Segunda");
  ASSERT_TRUE(second.ready());
  std::string events;  // what was checked instead, for the failure message
  auto activationSeen = [&](int ms) {
    return testenv::waitUntil([&] {
      auto v = run({"msaa checa $c", "msaa nome $n", "msaa tipo $t", "msaa codigo $k"}, {"c", "n", "t", "k"});
      if (v["c"] == "1") events += v["n"] + " (" + v["t"] + ", " + v["k"] + "); ";
      return v["c"] == "1" && v["n"] == "Falmira Segunda" && v["t"] == "janela" && v["k"] == "9";
    }, ms);
  };
  // The window manager activates the new window as it maps it. On a busy
  // machine that can come before the window's accessibility bridge has joined
  // the bus, and then no event is sent: going to the first window and back
  // makes an activation that is.
  bool seen = activationSeen(5000);
  for (int i = 0; i < 3 && !seen; ++i) {
    xdotool({"search", "--name", "Falmira Acessibilidade", "windowactivate", "--sync"});
    xdotool({"search", "--name", "Falmira Segunda", "windowactivate", "--sync"});
    seen = activationSeen(5000);
  }
  EXPECT_TRUE(seen) << events;
  roteiratest::runLines({"msaa fim"});
}

TEST_F(Msaa, TheRingKeepsTheNewestHundredEvents) {
  startMonitoring();
  // 130 Tabs, each a focus change; they are read only once GTK has handled
  // them all (the focus has stopped moving).
  std::vector<std::string> keys = {"key", "--delay", "5"};
  for (int i = 0; i < 130; ++i) keys.push_back("Tab");
  xdotool(keys);
  std::string last = platform::focusedObjectName();
  auto stableSince = Clock::now();
  ASSERT_TRUE(testenv::waitUntil([&] {
    std::string now = platform::focusedObjectName();
    if (now != last) {
      last = now;
      stableSince = Clock::now();
    }
    return Clock::now() - stableSince > std::chrono::milliseconds(1000);
  }, 30000));
  int events = 0;
  while (run({"msaa checa $c"}, {"c"})["c"] == "1") ++events;
  EXPECT_EQ(events, platform::kAccessRingSize);
  roteiratest::runLines({"msaa fim"});
}

TEST_F(Msaa, CapturedControlsGiveStateValueAndArea) {
  // Text typed into the entry comes back as its value (ASCII: xdotool types
  // letters the keyboard layout lacks through a remapped key, which races).
  for (int i = 0; i < 5 && !window_->waitFor("foco", "Nome", 2000); ++i) pressTab();
  ASSERT_TRUE(window_->waitFor("foco", "Nome"));
  xdotool({"type", "--delay", "20", "ola mundo"});
  ASSERT_TRUE(window_->waitFor("texto", "ola mundo"))
      << testenv::readFile(settings_->root() + "/janela_gtk.estado");

  struct Case {
    const char* area;
    const char* name;
    const char* role;
    const char* state;
    const char* value;
  } cases[] = {
      {"lembrar", "Lembrar", "44", "marcado", ""},
      {"indisponivel", "Indispon\xEDvel", "43", "indispon\xEDvel", ""},
      {"confirmar", "Confirmar", "43", "", ""},
      {"nome", "Nome", "42", "", "ola mundo"},
  };
  for (const auto& c : cases) {
    const Box b = area(c.area);
    int code = -1;
    auto v = run({capturaAt(b), "msaa nome $n", "msaa codigo $c", "msaa estado $e", "msaa valor $v",
                  "msaa area $x $y $w $h"},
                 {"n", "c", "e", "v", "x", "y", "w", "h"}, &code);
    ASSERT_EQ(code, 0) << c.area;
    EXPECT_EQ(v["n"], c.name) << c.area;
    EXPECT_EQ(v["c"], c.role) << c.area;
    EXPECT_EQ(v["e"], c.state) << c.area;
    EXPECT_EQ(v["v"], c.value) << c.area;
    EXPECT_NEAR(std::atoi(v["x"].c_str()), b.x, 2) << c.area;
    EXPECT_NEAR(std::atoi(v["y"].c_str()), b.y, 2) << c.area;
    EXPECT_NEAR(std::atoi(v["w"].c_str()), b.w, 2) << c.area;
    EXPECT_NEAR(std::atoi(v["h"].c_str()), b.h, 2) << c.area;
  }
}

// The conformance script (on the desktop of the cases above, whose window has
// another title): it opens the window itself (EXECUTA), finds it by
// part of its title, types into the entry and presses Tab, reads the entry's
// text and the focused button's name through the accessibility bus,
// maximises and closes the window.
TEST_F(Msaa, ConformanceScriptDrivesTheWindowAndReadsItBack) {
  const std::string root = settings_->root();
  const std::string state = root + "/janela.estado";
  const std::string fixture = testenv::sourceDir() + "/tests/fixtures/janela_gtk.py";
  const std::string output = root + "/saida.txt";
  const std::string script = std::string(ROTEIRA_SCRIPTS_DIR) + "/janela_msaa";
  std::string error;
  roteira::RunResult result =
      roteiratest::runScriptFile(script + ".rot", {output, "/usr/bin/python3", fixture, state}, error);
  roteiratest::runLines({"msaa fim"});
  EXPECT_EQ(result.code, 0) << "falhou na linha " << result.lastLine << " " << error;
  EXPECT_EQ(testenv::readFile(output), testenv::readFile(script + ".esperado"))
      << testenv::readFile(state);

  auto value = [&](const std::string& key) {
    std::istringstream in(testenv::readFile(state));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::string();
  };
  EXPECT_EQ(value("texto"), "ol\xC3\xA1 mundo");
  EXPECT_TRUE(testenv::waitUntil([&] { return value("maximizada") == "1"; })) << testenv::readFile(state);
  EXPECT_TRUE(testenv::waitUntil([&] { return value("fechada") == "1"; })) << testenv::readFile(state);
  std::vector<pid_t> windows;
  EXPECT_TRUE(testenv::waitUntil([&] {
    windows = testenv::processesWith({"janela_gtk.py", state});
    return windows.empty();
  }));
  for (pid_t pid : windows) ::kill(pid, SIGTERM);
}

// Without any bus the readers still answer, CHECA finds no event, and
// MONITORA and CAPTURA fail the run; nothing crashes or hangs.
TEST(MsaaWithoutBus, CommandsFailAsFailuresDo) {
  testenv::ScratchSettings settings;
  // What the console shows: the script's own lines, then the failing line's
  // number (the error message itself is spoken).
  struct {
    std::string script;
    std::vector<std::string> shown;
  } cases[] = {
      {"msaa nome n\nmsaa checa c\nescreve \"antes=\" n c\nmsaa monitora\nescreve \"depois\"\n",
       {"antes=0", "4"}},
      {"msaa captura 10 10\nescreve \"depois\"\n", {"1"}},
  };
  for (const auto& c : cases) {
    const std::string dir = settings.root();
    testenv::writeFile(dir + "/script.rot", c.script);
    testenv::writeFile(dir + "/entrada.txt", "");
    platform::SpawnOptions options;
    options.stdinFile = dir + "/entrada.txt";
    options.stdoutFile = dir + "/saida.txt";
    options.workDir = dir;
    options.environment = {"DISPLAY=", "AT_SPI_BUS_ADDRESS=", "FALMIRA_INTERFACE=NENHUMA",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/sem-barramento"};
    pid_t pid = platform::spawnProgram({testenv::buildDir() + "/roteira", dir + "/script.rot"}, options);
    ASSERT_GT(pid, 0);
    int exitCode = -1;
    ASSERT_TRUE(platform::waitProgram(pid, 20000, exitCode)) << "roteira did not end";
    std::string out = testenv::readFile(dir + "/saida.txt");
    EXPECT_EQ(exitCode, 1) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.shown) << out;
  }
}

}  // namespace
