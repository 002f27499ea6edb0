// MSAA against a real desktop: a private X server, window manager, session
// bus and accessibility bus, and a GTK window of our own whose controls the
// scripts read through the accessibility bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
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
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- temporary desktop set-up (replaced by the shared one) ----
const char* kFixture = R"PY(
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib
out = sys.argv[1]
w = Gtk.Window(title="Falmira Teste Janela")
b = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
e = Gtk.Entry(); e.set_text("texto inicial")
bt = Gtk.Button(label="Confirmar")
cb = Gtk.CheckButton(label="Lembrar"); cb.set_active(True)
ins = Gtk.Button(label="Desativado"); ins.set_sensitive(False)
for x in (e, bt, cb, ins): b.pack_start(x, False, False, 0)
w.add(b); w.connect("destroy", Gtk.main_quit); w.show_all()
def report():
    lines = []
    for name, wd in (("entrada", e), ("botao", bt), ("marcado", cb), ("desativado", ins)):
        ox, oy = wd.get_window().get_origin()[1:]
        a = wd.get_allocation()
        lines.append("%s %d %d %d %d" % (name, ox + a.x, oy + a.y, a.width, a.height))
    with open(out + ".tmp", "w") as f: f.write("\n".join(lines) + "\n")
    import os; os.rename(out + ".tmp", out)
    return False
w.connect("map-event", lambda *a: GLib.timeout_add(300, report))
Gtk.main()
)PY";

bool waitFor(const std::function<bool()>& condition, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

struct Desktop {
  std::string dir;
  std::string display;
  std::string busAddress;
  std::vector<pid_t> pids;

  std::vector<std::string> env() const {
    return {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "NO_AT_BRIDGE=0",
            "GTK_A11Y=atspi"};
  }
  pid_t start(const std::vector<std::string>& argv, const std::string& out) {
    platform::SpawnOptions o;
    o.environment = env();
    o.stdoutFile = out;
    pid_t pid = platform::spawnProgram(argv, o);
    if (pid > 0) pids.push_back(pid);
    return pid;
  }
  bool up(const std::string& root) {
    dir = root;
    int n = 0;
    for (n = 140 + getpid() % 200; n < 1000; ++n) {
      struct stat st;
      if (::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0 &&
          ::stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) != 0)
        break;
    }
    display = ":" + std::to_string(n);
    start({"/usr/bin/Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, dir + "/xvfb.log");
    if (!waitFor([&] {
          struct stat st;
          return ::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0;
        }, 10000))
      return false;
    start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, dir + "/bus.txt");
    if (!waitFor([&] {
          std::string a = testenv::readFile(dir + "/bus.txt");
          size_t nl = a.find('\n');
          if (nl == std::string::npos) return false;
          busAddress = a.substr(0, nl);
          return true;
        }, 10000))
      return false;
    start({"/usr/bin/openbox"}, dir + "/openbox.log");
    start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, dir + "/launcher.log");
    return true;
  }
  void down() {
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) platform::endProgram(*it, 2000);
    pids.clear();
  }
};
// ---- end of the temporary set-up ----

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

class Msaa : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    settings_ = new testenv::ScratchSettings;
    desktop_ = new Desktop;
    ASSERT_TRUE(desktop_->up(settings_->root()));
    ::setenv("DISPLAY", desktop_->display.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->busAddress.c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    const std::string fixture = settings_->root() + "/janela.py";
    testenv::writeFile(fixture, kFixture);
    positions_ = settings_->root() + "/posicoes.txt";
    desktop_->start({"/usr/bin/python3", fixture, positions_}, settings_->root() + "/janela.log");
    ASSERT_TRUE(waitFor([] { return !testenv::readFile(positions_).empty(); }, 20000))
        << testenv::readFile(settings_->root() + "/janela.log");
    std::istringstream in(testenv::readFile(positions_));
    std::string name;
    Box b;
    while (in >> name >> b.x >> b.y >> b.w >> b.h) boxes_[name] = b;
  }
  static void TearDownTestSuite() {
    roteiratest::runLines({"msaa fim"});
    desktop_->down();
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
  static std::string capturaAt(const Box& b) {
    return "msaa captura " + std::to_string(b.x + b.w / 2) + " " + std::to_string(b.y + b.h / 2);
  }
  void pressTab() {
    platform::SpawnOptions o;
    o.environment = desktop_->env();
    pid_t pid = platform::spawnProgram({"/usr/bin/xdotool", "key", "Tab"}, o);
    int code = -1;
    ASSERT_TRUE(platform::waitProgram(pid, 10000, code));
  }
  // CHECA until it gives 1, within ms.
  bool eventWithin(int ms) {
    return waitFor([] { return run({"msaa checa $c"}, {"c"})["c"] == "1"; }, ms);
  }

  static testenv::ScratchSettings* settings_;
  static Desktop* desktop_;
  static std::string positions_;
  static std::map<std::string, Box> boxes_;
};
testenv::ScratchSettings* Msaa::settings_ = nullptr;
Desktop* Msaa::desktop_ = nullptr;
std::string Msaa::positions_;
std::map<std::string, Box> Msaa::boxes_;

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
  int code = -1;
  run({"msaa monitora"}, {}, &code);
  ASSERT_EQ(code, 0);
  // The program learns of the new listener through the bus: press Tab until
  // focus changes are reported, then let every report of them be read.
  ASSERT_TRUE(waitFor([&] {
    pressTab();
    return eventWithin(2000);
  }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  while (run({"msaa checa $c"}, {"c"})["c"] == "1") {
  }
  std::string before = run({"msaa nome $n"}, {"n"})["n"];

  pressTab();
  ASSERT_TRUE(eventWithin(5000));
  auto v = run({"msaa nome $n", "msaa tipo $t", "msaa codigo $c"}, {"n", "t", "c"});
  EXPECT_NE(v["n"], before);
  const std::map<std::string, std::pair<std::string, std::string>> roles = {
      {"Confirmar", {"bot\xE3o", "43"}},
      {"Lembrar", {"caixa de sele\xE7\xE3o", "44"}},
      {"", {"texto edit\xE1vel", "42"}},
  };
  ASSERT_TRUE(roles.count(v["n"])) << v["n"];
  EXPECT_EQ(v["t"], roles.at(v["n"]).first);
  EXPECT_EQ(v["c"], roles.at(v["n"]).second);
  EXPECT_EQ(platform::focusedObjectName(), v["n"]);

  // One Tab, one event: nothing more arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(run({"msaa checa $c"}, {"c"})["c"], "0");

  // After FIM focus changes are no longer kept.
  run({"msaa fim"}, {}, &code);
  EXPECT_EQ(code, 0);
  pressTab();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(run({"msaa checa $c"}, {"c"})["c"], "0");
}

TEST_F(Msaa, TheRingKeepsTheNewestHundredEvents) {
  ASSERT_EQ(roteiratest::runLines({"msaa monitora"}).code, 0);
  ASSERT_TRUE(waitFor([&] {
    pressTab();
    return eventWithin(2000);
  }, 20000));
  // 130 Tabs, each a focus change; they are read only once GTK has handled
  // them all (the focus has stopped moving).
  std::vector<std::string> argv = {"/usr/bin/xdotool", "key", "--delay", "5"};
  for (int i = 0; i < 130; ++i) argv.push_back("Tab");
  platform::SpawnOptions o;
  o.environment = desktop_->env();
  int code = -1;
  ASSERT_TRUE(platform::waitProgram(platform::spawnProgram(argv, o), 30000, code));
  std::string last = platform::focusedObjectName();
  auto stableSince = Clock::now();
  ASSERT_TRUE(waitFor([&] {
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
  struct Case {
    const char* box;
    const char* name;
    const char* role;
    const char* state;
    const char* value;
  } cases[] = {
      {"marcado", "Lembrar", "44", "marcado", ""},
      {"desativado", "Desativado", "43", "indispon\xEDvel", ""},
      {"botao", "Confirmar", "43", "", ""},
      {"entrada", "", "42", "", "texto inicial"},
  };
  for (const auto& c : cases) {
    const Box& b = boxes_.at(c.box);
    int code = -1;
    auto v = run({capturaAt(b), "msaa nome $n", "msaa codigo $c", "msaa estado $e", "msaa valor $v",
                  "msaa area $x $y $w $h"},
                 {"n", "c", "e", "v", "x", "y", "w", "h"}, &code);
    ASSERT_EQ(code, 0) << c.box;
    EXPECT_EQ(v["n"], c.name) << c.box;
    EXPECT_EQ(v["c"], c.role) << c.box;
    EXPECT_EQ(v["e"], c.state) << c.box;
    EXPECT_EQ(v["v"], c.value) << c.box;
    EXPECT_NEAR(std::atoi(v["x"].c_str()), b.x, 2) << c.box;
    EXPECT_NEAR(std::atoi(v["y"].c_str()), b.y, 2) << c.box;
    EXPECT_NEAR(std::atoi(v["w"].c_str()), b.w, 2) << c.box;
    EXPECT_NEAR(std::atoi(v["h"].c_str()), b.h, 2) << c.box;
  }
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
