// The window surface end to end: a console program on a private Xvfb display
// opens its 80x25-cell window with the caption it set, draws the cells in the
// console's colours, and ends through closeConsole on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/fmwin.h"
#include "platform/process.h"
#include "tests/support/test_env.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

template <class F>
bool waitUntil(F done, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

struct Pixel {
  int r, g, b;
};

Pixel at(const platform::Image& img, int x, int y) {
  const auto* p = reinterpret_cast<const uint8_t*>(img.bgra.data()) + (static_cast<size_t>(y) * img.width + x) * 4;
  return {p[2], p[1], p[0]};
}

// Whether a pixel of exactly this colour lies in the band of rows [y0, y1).
bool bandHas(const platform::Image& img, int y0, int y1, Pixel c) {
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < img.width; ++x) {
      Pixel p = at(img, x, y);
      if (p.r == c.r && p.g == c.g && p.b == c.b) return true;
    }
  return false;
}

TEST(WindowSurface, OpensWithCaptionCellsAndColoursAndEndsOnSigterm) {
  std::string xvfb = platform::findProgram("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  testenv::ScratchSettings settings;
  int display = 300 + getpid() % 400;
  while (exists("/tmp/.X11-unix/X" + std::to_string(display)) || exists("/tmp/.X" + std::to_string(display) + "-lock"))
    ++display;
  std::string name = ":" + std::to_string(display);
  pid_t server = platform::spawnProgram({xvfb, name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
  ASSERT_GT(server, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      int code;
      platform::waitProgram(pid, 5000, code);
    }
  } stopServer{server};
  ASSERT_TRUE(waitUntil([&] { return exists("/tmp/.X11-unix/X" + std::to_string(display)); }));

  std::string shot = settings.root() + "/janela.bmp", out = settings.root() + "/out";
  setenv("DISPLAY", name.c_str(), 1);
  setenv("FALMIRA_INTERFACE", "JANELA", 1);
  setenv("FMWIN_DEMO_SHOT", shot.c_str(), 1);
  platform::SpawnOptions o;
  o.stdoutFile = out;
  pid_t demo = platform::spawnProgram({testenv::buildDir() + "/tests/fmwin_demo"}, o);
  unsetenv("FMWIN_DEMO_SHOT");
  setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
  ASSERT_GT(demo, 0);
  bool shown = waitUntil([&] { return testenv::readFile(out).find(' ') != std::string::npos; });
  if (!shown) kill(demo, SIGKILL);
  ASSERT_TRUE(shown);
  // 1024x768 with no panels: cells of 13 x 29 pixels.
  EXPECT_EQ(testenv::readFile(out), "ok 13 29\n");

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
    EXPECT_NE(t.find("1040x725"), std::string::npos) << t;
  }

  kill(demo, SIGTERM);
  int code = -1;
  EXPECT_TRUE(platform::waitProgram(demo, 10000, code));
  EXPECT_EQ(code, 0);

  platform::Image img;
  ASSERT_TRUE(fmwin::decodeBmp(shot, img));
  ASSERT_EQ(img.width, 1040);
  ASSERT_EQ(img.height, 725);
  Pixel blank = at(img, 1000, 10);  // row 1 after the header text: blue
  EXPECT_EQ(blank.r, 0);
  EXPECT_EQ(blank.g, 0);
  EXPECT_EQ(blank.b, 255);
  EXPECT_TRUE(bandHas(img, 0, 29, {255, 255, 255}));          // white header letters
  EXPECT_TRUE(bandHas(img, 2 * 29, 3 * 29, {255, 0, 0}));     // "cor 4" in red
  EXPECT_TRUE(bandHas(img, 2 * 29, 4 * 29, {255, 255, 0}));   // "cor 14" in yellow (wrapped)
}

}  // namespace
