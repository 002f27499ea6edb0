// The tests' private desktop: Xvfb, openbox, a session bus and the
// accessibility bus come up, the GTK fixture window takes typed text and
// reports it, and everything started is gone afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/desktop_session.h"
#include "tests/support/test_env.h"

namespace {

TEST(DesktopSession, RunsTheFixtureAndEndsEverythingItStarted) {
  testenv::ScratchSettings settings;
  std::vector<pid_t> started;
  {
    testenv::DesktopSession desktop(settings.root());
    ASSERT_TRUE(desktop.ready()) << desktop.problem();
    EXPECT_EQ(desktop.busAddress().rfind("unix:", 0), 0u) << desktop.busAddress();
    EXPECT_FALSE(desktop.accessibilityBus().empty());
    testenv::GtkFixture window(desktop, settings.root());
    ASSERT_TRUE(window.ready()) << testenv::readFile(settings.root() + "/janela_gtk.log");
    EXPECT_EQ(window.value("titulo"), "Falmira Teste Janela");
    EXPECT_EQ(window.value("foco"), "Nome");
    EXPECT_EQ(window.value("marcada"), "1");

    int code = -1;
    pid_t typing = desktop.start({platform::findProgram("xdotool"), "type", "--delay", "20", "ok"});
    ASSERT_TRUE(platform::waitProgram(typing, 20000, code));
    EXPECT_TRUE(window.waitFor("texto", "ok")) << window.value("texto");
    started = desktop.processes();
  }
  // Xvfb, openbox, two bus daemons, the launcher and the accessibility registry.
  EXPECT_GE(started.size(), 5u);
  for (pid_t pid : started)
    EXPECT_TRUE(testenv::waitUntil([&] { return ::kill(pid, 0) != 0; }, 10000)) << pid;
}

}  // namespace
