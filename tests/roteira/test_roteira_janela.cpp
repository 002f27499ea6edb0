// The window, key, mouse and clipboard commands on a real desktop: Xvfb with
// openbox and a GTK window of our own that reports what it receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window_control.h"
#include "roteira/roteira.h"
#include "roteira/roteira_values.h"
#include "tests/roteira/roteira_test_support.h"
#include "tests/support/desktop_session.h"
#include "tests/support/test_env.h"

// After GoogleTest, whose names Xlib's macros (None) would spoil.
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

std::vector<int> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<int> n;
  for (int v; in >> v;) n.push_back(v);
  return n;
}

std::string letter(char name) {
  roteira::TVariable v;
  v.index = name - 'A';
  return roteira::getVariable(v);
}

class DesktopCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
    desktop = std::make_unique<testenv::DesktopSession>(
        settings.root(), testenv::DesktopSession::Options{true, true, false, "1024x768x24"});
    ASSERT_TRUE(desktop->ready()) << desktop->problem();
    desktop->exportHere();
    window = std::make_unique<testenv::GtkFixture>(*desktop, settings.root());
    ASSERT_TRUE(window->ready()) << testenv::readFile(settings.root() + "/janela_gtk.log");
  }
  void TearDown() override {
    window.reset();
    desktop.reset();
  }

  // The fixture's window id, found by its title.
  uint64_t windowId() {
    for (const auto& w : platform::topLevelWindows())
      if (w.title == "Falmira Teste Janela") return w.id;
    return 0;
  }

  // Where the X server has the window's inside now: "x y".
  std::string insideOnScreen() {
    Display* d = XOpenDisplay(desktop->display().c_str());
    if (!d) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, static_cast<Window>(windowId()), DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XCloseDisplay(d);
    return std::to_string(x) + " " + std::to_string(y);
  }

  testenv::ScratchSettings settings;
  std::unique_ptr<testenv::DesktopSession> desktop;
  std::unique_ptr<testenv::GtkFixture> window;
};

// The conformance script: finding the window, typing, keys, the mouse on the
// screen and relative to the window, and the clipboard. The window then
// reports exactly what it was given.
TEST_F(DesktopCommands, ConformanceScript) {
  // The free area, once the window reports where the window manager put it.
  ASSERT_TRUE(testenv::waitUntil([&] {
    return numbers(window->value("area")).size() == 4 && window->value("origem") == insideOnScreen();
  })) << testenv::readFile(settings.root() + "/janela_gtk.estado");
  std::vector<int> area = numbers(window->value("area"));
  std::vector<int> inside = numbers(window->value("origem"));
  std::vector<int> frame = numbers(window->value("moldura"));
  const int ax = area[0] + 20, ay = area[1] + 20;
  // Relative coordinates start inside the frame's left border, 4 pixels
  // below the frame's top.
  const int rx = ax - inside[0], ry = ay - (frame[1] + 4);

  const std::string output = settings.root() + "/saida.txt";
  const std::string script = std::string(ROTEIRA_SCRIPTS_DIR) + "/janela";
  std::string error;
  roteira::RunResult result = roteiratest::runScriptFile(
      script + ".rot", {output, std::to_string(ax), std::to_string(ay), std::to_string(rx), std::to_string(ry)},
      error);
  EXPECT_EQ(result.code, 0) << "falhou na linha " << result.lastLine << " " << error;
  EXPECT_EQ(testenv::readFile(output), testenv::readFile(script + ".esperado"));

  EXPECT_EQ(window->value("texto"), "ol\xC3\xA1 mundo");
  // Enter after the text, the field's copy (Home, Shift+End, Ctrl+Insert),
  // then the keys of ACIONA; the accented letter came whole.
  EXPECT_EQ(window->value("teclas"),
            "o,l,aacute,space,m,u,n,d,o,Return,Home,shift+End,ctrl+Insert,Tab,ctrl+c,F1,F5,a");
  EXPECT_EQ(window->value("foco"), "Confirmar");
  // One click relative to the window, then a double click 30 pixels right.
  EXPECT_TRUE(window->waitFor("clique", "duplo " + std::to_string(ax + 30) + " " + std::to_string(ay)))
      << window->value("clique");
  EXPECT_EQ(window->value("cliques"), "3");
}

// A layout with an acute dead key gets the dead key and the base letter.
TEST_F(DesktopCommands, AccentedLettersUseTheLayoutsDeadKey) {
  Display* d = XOpenDisplay(desktop->display().c_str());
  ASSERT_NE(d, nullptr);
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(d, &minCode, &maxCode);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  int spare = 0;
  for (int k = maxCode; k >= minCode && !spare; --k) {
    bool empty = true;
    for (int i = 0; i < perCode; ++i) empty = empty && map[(k - minCode) * perCode + i] == NoSymbol;
    if (empty) spare = k;
  }
  XFree(map);
  ASSERT_NE(spare, 0);
  KeySym acute[2] = {XK_dead_acute, XK_dead_acute};
  XChangeKeyboardMapping(d, spare, 2, acute, 1);
  XSync(d, False);

  roteira::RunResult result = roteiratest::runLines({"digita \"\xE9\xC9\" &"});
  EXPECT_EQ(result.code, 0);
  EXPECT_TRUE(window->waitFor("texto", "\xC3\xA9\xC3\x89")) << window->value("texto");
  EXPECT_EQ(window->value("teclas"), "dead_acute,e,dead_acute,shift+E");
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(d, spare, 2, none, 1);
  XCloseDisplay(d);
}

// JANELA's operations reach the window manager; wrong forms fail.
TEST_F(DesktopCommands, WindowOperations) {
  struct Case {
    const char* line;
    int code;             // the run's result
    const char* key;      // what the window then reports (none: "")
    const char* value;
  } cases[] = {
      {"janela minimiza \"teste janela\"", 0, "minimizada", "1"},
      {"janela normal \"TESTE JANELA\"", 0, "minimizada", "0"},
      {"janela maximiza \"*falmira teste\"", 0, "maximizada", "1"},
      {"janela normal \"teste janela*\"", 0, "maximizada", "0"},
      {"janela abre \"teste janela\"", 1, "", ""},
      {"aciona \"SHIFT+CTRL+C\"", 1, "", ""},
      {"aciona \"CTRL+\"", 1, "", ""},
      {"aciona \"F13X\"", 1, "", ""},
      {"aciona \"F13\"", 1, "", ""},
      {"aciona \"F0\"", 1, "", ""},
      {"aciona \"F05\"", 1, "", ""},
      {"aciona \"#0\"", 1, "", ""},
      {"digita \"a\" \"b\"", 1, "", ""},
      {"clica tela 10", 1, "", ""},
      {"clica nulo tela 10 20 30", 1, "", ""},
      {"le mouse x y z", 1, "", ""},
      {"captura nada x", 1, "", ""},
      {"transfere de x y", 1, "", ""},
  };
  for (const Case& c : cases) {
    roteira::RunResult result = roteiratest::runLines({c.line});
    EXPECT_EQ(result.code, c.code) << c.line;
    if (*c.key) {
      EXPECT_TRUE(window->waitFor(c.key, c.value)) << c.line << ": " << window->value(c.key);
    }
  }
  // Num Lock is switched, not pressed: its state changes, no key arrives.
  auto numLock = [&] {
    Display* d = XOpenDisplay(desktop->display().c_str());
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    bool on = st.locked_mods & XkbKeysymToModifiers(d, XK_Num_Lock);
    XCloseDisplay(d);
    return on;
  };
  const bool before = numLock();
  ASSERT_EQ(roteiratest::runLines({"aciona \"#144\""}).code, 0);
  EXPECT_TRUE(testenv::waitUntil([&] { return numLock() != before; }));
  // Nothing of the failed forms, nor Num Lock, reached the window.
  EXPECT_EQ(window->value("teclas"), "");

  // Maximised: both maximised states in the window's EWMH state.
  ASSERT_EQ(roteiratest::runLines({"janela maximiza \"teste\""}).code, 0);
  ASSERT_TRUE(window->waitFor("maximizada", "1"));
  Display* d = XOpenDisplay(desktop->display().c_str());
  ASSERT_NE(d, nullptr);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, static_cast<Window>(windowId()), XInternAtom(d, "_NET_WM_STATE", False), 0, 64,
                               False, XA_ATOM, &type, &format, &count, &after, &data),
            Success);
  std::vector<std::string> states;
  for (unsigned long i = 0; i < count; ++i) {
    char* name = XGetAtomName(d, reinterpret_cast<Atom*>(data)[i]);
    states.push_back(name);
    XFree(name);
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT"), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"), states.end());

  // Closing asks the window to close; it says so and ends.
  ASSERT_EQ(roteiratest::runLines({"janela fecha \"Falmira Teste Janela*\"", "checa s"}).code, 0);
  EXPECT_EQ(letter('S'), "0");
  EXPECT_TRUE(window->waitFor("fechada", "1"));
  EXPECT_TRUE(testenv::waitUntil([&] { return window->ended(); }));
  // Once the window manager has let it go, no window matches.
  EXPECT_TRUE(testenv::waitUntil([&] {
    return roteiratest::runLines({"janela fecha \"Falmira Teste Janela\"", "checa s"}).code == 0 &&
           letter('S') == "1";
  }));
}

// Titles are matched on their first 144 characters, without regard to case
// (accented letters too), and a pattern that must end the title must do so
// with its first occurrence.
TEST_F(DesktopCommands, TitleMatching) {
  const std::string xs(132, 'x');
  // "Janela ação " is 12 characters: the x's end at the 144th.
  testenv::GtkFixture longTitle(*desktop, settings.root() + "/config", "Janela a\xC3\xA7\xC3\xA3o " + xs + "FIM");
  ASSERT_TRUE(longTitle.ready());
  struct Case {
    std::string pattern;
    const char* status;
  } cases[] = {
      {"*JANELA A\xC7\xC3O", "0"},
      {"FIM", "1"},
      {"x*", "1"},
      {xs + "*", "0"},
      {"*" + xs, "1"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(roteiratest::runLines({"janela normal \"" + c.pattern + "\"", "checa s"}).code, 0) << c.pattern;
    EXPECT_EQ(letter('S'), c.status) << c.pattern;
  }
}

// Without a display: no window is found (status 1), the title is empty, and
// everything that needs the desktop fails; nothing crashes.
TEST(DesktopCommandsWithoutDisplay, FailLikeAMissingWindow) {
  testenv::ScratchSettings settings;
  ::unsetenv("DISPLAY");
  struct Case {
    const char* line;
    int code;
  } cases[] = {
      {"janela maximiza \"qualquer\"", 0}, {"digita \"a\" &", 1},       {"aciona \"TAB\"", 1},
      {"aciona \"x\"", 1},                {"clica tela 1 1", 1},       {"clica 1 1", 1},
      {"le mouse tela x y", 1},           {"captura campo x", 1},      {"captura t\xEDtulo x", 0},
      {"captura foco x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(roteiratest::runLines({c.line}).code, c.code) << c.line;
  ASSERT_EQ(roteiratest::runLines({"seja x \"algo\"", "janela fecha \"x\"", "checa s", "captura ativa x"}).code, 0);
  EXPECT_EQ(letter('S'), "1");
  EXPECT_EQ(letter('X'), "");
}

}  // namespace
