// The window surface end to end: a console program on a private Xvfb display
// opens its 80x25-cell window with the caption it set, draws the cells in the
// console's colours, and ends through closeConsole on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "console/fmwin.h"
#include "platform/process.h"
#include "tests/support/desktop_session.h"
#include "tests/support/test_env.h"

namespace {

struct Pixel {
  int r, g, b;
};

// Reads the pixel at column x, row y from BGRA bytes laid out row by row, four bytes a pixel, and
// returns them as r, g, b; x and y must lie inside the image. For example, (1000, 10) in a
// 1040-wide image starts at byte (10*1040+1000)*4 = 45600.
Pixel at(const platform::Image& img, int x, int y) {
  const auto* p = reinterpret_cast<const uint8_t*>(img.bgra.data()) + (static_cast<size_t>(y) * img.width + x) * 4;
  return {p[2], p[1], p[0]};
}

// Whether a pixel of exactly this colour lies in the band of rows [y0, y1).
bool bandHas(const platform::Image& img, int y0, int y1, Pixel c) {
  // Scans every column of each row in the band and stops at the first exact match; an empty band
  // (y0 >= y1) gives false.
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < img.width; ++x) {
      Pixel p = at(img, x, y);
      if (p.r == c.r && p.g == c.g && p.b == c.b) return true;
    }
  return false;
}

// A private Xvfb display (no window manager, no buses) for the life of a test.
class WindowSurface : public ::testing::Test {
 protected:
  // Only a missing Xvfb skips the test; any other problem the session reports fails it.
  void SetUp() override {
    desktop = std::make_unique<testenv::DesktopSession>(
        settings.root(), testenv::DesktopSession::Options{false, false, false, "1024x768x24"});
    if (desktop->problem() == "Xvfb is not installed") GTEST_SKIP() << desktop->problem();
    ASSERT_TRUE(desktop->ready()) << desktop->problem();
    // Each test puts this display name into DISPLAY so the programs it starts draw on the private
    // server.
    name = desktop->display();
  }
  // Declared before desktop, so it is built first (the session uses its root) and destroyed after
  // the session ends.
  testenv::ScratchSettings settings;
  std::unique_ptr<testenv::DesktopSession> desktop;
  std::string name;
};

TEST_F(WindowSurface, OpensWithCaptionCellsAndColoursAndEndsOnSigterm) {
  std::string shot = settings.root() + "/janela.bmp", out = settings.root() + "/out";
  // Set before spawning so the child inherits them; they are cleared or set back right after, so
  // the rest of this process does not open a window.
  setenv("DISPLAY", name.c_str(), 1);
  setenv("FALMIRA_INTERFACE", "JANELA", 1);
  setenv("FMWIN_DEMO_SHOT", shot.c_str(), 1);
  platform::SpawnOptions o;
  o.stdoutFile = out;
  pid_t demo = platform::spawnProgram({testenv::buildDir() + "/tests/fmwin_demo"}, o);
  unsetenv("FMWIN_DEMO_SHOT");
  setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
  ASSERT_GT(demo, 0);
  // The report line contains a space, so its arrival shows the demo is up; on timeout the child is
  // killed so it does not outlive the test.
  bool shown = testenv::waitUntil([&] { return testenv::readFile(out).find(' ') != std::string::npos; });
  if (!shown) kill(demo, SIGKILL);
  ASSERT_TRUE(shown);
  // 1024x768 with no panels: cells of 13 x 29 pixels.
  EXPECT_EQ(testenv::readFile(out), "ok 13 29\n");

  // xwininfo is optional here: without it the caption and size checks are skipped.
  std::string xwininfo = platform::findProgram("xwininfo");
  if (!xwininfo.empty()) {
    std::string tree = settings.root() + "/tree";
    int code = -1;
    platform::SpawnOptions qo;
    qo.stdoutFile = tree;
    pid_t q = platform::spawnProgram({xwininfo, "-display", name, "-root", "-tree"}, qo);
    ASSERT_TRUE(platform::waitProgram(q, 10000, code));
    std::string t = testenv::readFile(tree);
    EXPECT_NE(t.find("\"Demonstra\xC3\xA7\xC3\xA3o do console\""), std::string::npos) << t;
    // 80 columns of 13 pixels and 25 rows of 29 give 1040x725.
    EXPECT_NE(t.find("1040x725"), std::string::npos) << t;
  }

  // The demo is expected to end cleanly on SIGTERM; the screenshot is read only after it has
  // exited.
  kill(demo, SIGTERM);
  int code = -1;
  EXPECT_TRUE(platform::waitProgram(demo, 10000, code));
  EXPECT_EQ(code, 0);

  platform::Image img;
  ASSERT_TRUE(fmwin::decodeBmp(shot, img));
  ASSERT_EQ(img.width, 1040);
  ASSERT_EQ(img.height, 725);
  // x 1000 falls in cell column 76 (1000/13) and y 10 in the first cell row, beyond the header's
  // text.
  Pixel blank = at(img, 1000, 10);  // row 1 after the header text: blue
  EXPECT_EQ(blank.r, 0);
  EXPECT_EQ(blank.g, 0);
  EXPECT_EQ(blank.b, 255);
  // Bands are whole cell rows of 29 pixels: [0, 29) is the first row, [58, 87) the third; the
  // yellow check spans two rows because that text wraps.
  EXPECT_TRUE(bandHas(img, 0, 29, {255, 255, 255}));          // white header letters
  EXPECT_TRUE(bandHas(img, 2 * 29, 3 * 29, {255, 0, 0}));     // "cor 4" in red
  EXPECT_TRUE(bandHas(img, 2 * 29, 4 * 29, {255, 255, 0}));   // "cor 14" in yellow (wrapped)
}

// Turns each event into a short tag (kind letter plus code, then "+s", "+c", "+a" in that fixed
// order), so a case's expectation is a plain vector of strings.
struct Collect : platform::InputSink {
  std::vector<std::string> got;
  void onInput(const platform::InputEvent& e) override {
    std::string s;
    switch (e.kind) {
      case platform::InputEvent::Kind::Char: s = "C" + std::to_string(e.ch); break;
      case platform::InputEvent::Kind::KeyDown: s = "K" + std::to_string(static_cast<int>(e.vkey)); break;
      case platform::InputEvent::Kind::KeyUp: s = "U" + std::to_string(static_cast<int>(e.vkey)); break;
      case platform::InputEvent::Kind::MouseLeft: s = "ML"; break;
      case platform::InputEvent::Kind::WheelDown: s = "WD"; break;
      case platform::InputEvent::Kind::Close: s = "Close"; break;
      default: s = "?"; break;
    }
    if (e.mods.shift) s += "+s";
    if (e.mods.ctrl) s += "+c";
    if (e.mods.alt) s += "+a";
    got.push_back(s);
  }
};

SDL_Event keyEvent(SDL_Keycode k, Uint16 mod, bool down = true) {
  // Zero-initialised so every field not set below is zero.
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = k;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event textEvent(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // Copies at most size-1 bytes; the last byte stays zero from the initialiser, so the text is
  // always terminated.
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  return e;
}

// What the window reports for keys: characters the text input does not give
// (Enter, Backspace, Tab, Esc, Ctrl+letter), keys for the translation table,
// text converted to Windows-1252, and no text doubled by Alt codes.
TEST_F(WindowSurface, KeyboardEvents) {
  setenv("DISPLAY", name.c_str(), 1);
  auto window = platform::makeWindowBackend();
  platform::ConsoleConfig cfg;
  cfg.titleUtf8 = "teclas";
  ASSERT_TRUE(window->open(cfg));
  Collect sink;
  // Drains the events that opening the window produces, waiting 50 ms each time, so the cases
  // below see only their own events.
  while (window->pollEvents(sink, 50)) {
  }
  sink.got.clear();
  // All letter keys share this one VKey value, so the letter cases use it.
  const int letter = static_cast<int>(platform::VKey::Letter);
  struct Case {
    const char* name;
    SDL_Event ev;
    std::vector<std::string> want;
  } cases[] = {
      {"Enter", keyEvent(SDLK_RETURN, 0), {"C13"}},
      {"Ctrl+Enter", keyEvent(SDLK_RETURN, KMOD_LCTRL), {"C13+c"}},
      {"Ctrl+Backspace", keyEvent(SDLK_BACKSPACE, KMOD_LCTRL), {"C8+c"}},
      {"Tab", keyEvent(SDLK_TAB, 0), {"C9"}},
      {"Esc", keyEvent(SDLK_ESCAPE, 0), {"C27"}},
      {"F1", keyEvent(SDLK_F1, 0), {"K1"}},
      {"Ctrl+Pause is Ctrl+Break", keyEvent(SDLK_PAUSE, KMOD_LCTRL), {"K23+c"}},
      {"keypad 8 without NumLock", keyEvent(SDLK_KP_8, 0), {"K19"}},
      {"Ctrl+C", keyEvent(SDLK_c, KMOD_LCTRL), {"K" + std::to_string(letter) + "+c", "C3+c"}},
      {"Ctrl+\\", keyEvent(SDLK_BACKSLASH, KMOD_LCTRL), {"C28+c"}},
      {"Ctrl+[", keyEvent(SDLK_LEFTBRACKET, KMOD_RCTRL), {"C27+c"}},
      {"Alt+X", keyEvent(SDLK_x, KMOD_LALT), {"K" + std::to_string(letter) + "+a"}},
      {"AltGr+Q is no Alt", keyEvent(SDLK_q, KMOD_RALT), {"K" + std::to_string(letter)}},
      {"letter up", keyEvent(SDLK_s, 0, false), {"U" + std::to_string(letter)}},
      {"text; an emoji has no Windows-1252 form and is left out",
       textEvent("a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"),
       {"C97", "C231", "C128"}},
  };
  // Each case pushes one event and polls with no wait, so only what that event produced is
  // collected; Ctrl+C yields two entries, the key and then character 3.
  for (const Case& c : cases) {
    sink.got.clear();
    SDL_Event ev = c.ev;
    SDL_PushEvent(&ev);
    window->pollEvents(sink, 0);
    EXPECT_EQ(sink.got, c.want) << c.name;
  }
  // SDL_QUIT must come back as a single Close event.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  sink.got.clear();
  window->pollEvents(sink, 0);
  EXPECT_EQ(sink.got, std::vector<std::string>{"Close"});
  window->close();
  setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
}

// The chord keyboard in the window: Ctrl+Shift+F11 turns it on, and F, D
// pressed together and released type "b" into rolvista's search prompt,
// spoken like any typed letter.
TEST_F(WindowSurface, BrailleChordsTypeIntoTheSearchPrompt) {
  std::string xdotool = platform::findProgram("xdotool");
  // Unlike xwininfo, xdotool is required: the test fails rather than skipping.
  ASSERT_FALSE(xdotool.empty()) << "xdotool is a test dependency";
  const std::string log = settings.root() + "/fala.log";
  // The user settings point the speech log at a file, where each spoken line can be checked.
  testenv::writeFile(settings.userIni(), "[FALMIRA]\r\nREGISTROFALA=" + log + "\r\n");
  setenv("DISPLAY", name.c_str(), 1);
  setenv("FALMIRA_INTERFACE", "JANELA", 1);
  platform::SpawnOptions o;
  o.stdoutFile = settings.root() + "/out";
  pid_t program = platform::spawnProgram({testenv::buildDir() + "/rolvista"}, o);
  setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
  ASSERT_GT(program, 0);
  // Needs the newline after the text, so "letra: 9" does not match a logged "letra: 98".
  auto heard = [&](const std::string& line) { return testenv::readFile(log).find(line + "\n") != std::string::npos; };
  // Runs xdotool with the given arguments, waits up to 20 s, and is true only if it exits with
  // code 0.
  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), xdotool);
    int code = -1;
    pid_t p = platform::spawnProgram(args);
    return platform::waitProgram(p, 20000, code) && code == 0;
  };
  // The prompt being spoken shows the program is ready for keys before any are sent.
  EXPECT_TRUE(testenv::waitUntil([&] { return heard("texto: Qual sua busca: "); }));
  EXPECT_TRUE(xdo({"search", "--sync", "--name", "Rolvista", "windowfocus", "--sync"}));
  EXPECT_TRUE(xdo({"key", "ctrl+shift+F11"}));
  // Both keys go down before either comes up, so they form one chord.
  EXPECT_TRUE(xdo({"keydown", "f", "keydown", "d", "keyup", "f", "keyup", "d"}));
  EXPECT_TRUE(testenv::waitUntil([&] { return heard("letra: 98"); })) << testenv::readFile(log);
  // j and l form one chord; f, pressed and released alone, is a second.
  EXPECT_TRUE(xdo({"keydown", "j", "keydown", "l", "keyup", "j", "keyup", "l", "keydown", "f", "keyup", "f"}));
  // Plain chords: dots 4-6 type "{" and dot 1 "a".
  EXPECT_TRUE(testenv::waitUntil([&] { return heard("letra: 97"); })) << testenv::readFile(log);
  EXPECT_TRUE(heard("letra: 123"));
  // Only a timely exit is checked here, not the exit code.
  kill(program, SIGTERM);
  int code = -1;
  EXPECT_TRUE(platform::waitProgram(program, 10000, code));
}

}  // namespace
