// A private desktop for tests that drive real windows: an Xvfb server on a
// display number it picks itself, the openbox window manager on it (EWMH), a
// D-Bus session bus of its own and the accessibility bus launched on that
// bus. Nothing of the machine's own desktop is touched; the destructor ends
// every process it started (and what they started), by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testenv {

// Polls `done` every 20 ms until it holds or `ms` milliseconds have passed.
template <class F>
bool waitUntil(F done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class DesktopSession {
 public:
  struct Options {
    bool windowManager = true;  // openbox
    bool sessionBus = true;     // dbus-daemon --session of our own
    bool accessibility = true;  // at-spi-bus-launcher on that bus (needs sessionBus)
    std::string screen = "1024x768x24";
  };

  // scratch: an existing folder for logs and the bus's files.
  explicit DesktopSession(const std::string& scratch) : DesktopSession(scratch, Options{}) {}
  DesktopSession(const std::string& scratch, const Options& options);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Whether everything asked for is up; `problem()` says what is not.
  bool ready() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  const std::string& display() const { return display_; }  // ":NNN"
  const std::string& busAddress() const { return bus_; }   // DBUS_SESSION_BUS_ADDRESS
  const std::string& accessibilityBus() const { return a11yBus_; }

  // "NAME=VALUE" entries for platform::SpawnOptions::environment: DISPLAY,
  // the session bus, the accessibility bus, the accessibility bridge on, and
  // settings kept in memory (no dconf of the user's).
  std::vector<std::string> environment() const;
  // Sets the same variables in this process (for code under test that runs
  // in-process); the destructor puts the old values back.
  void exportHere();

  // Starts a program on this desktop with environment() added; its standard
  // output and error go to outFile when given. The pid, or -1.
  pid_t start(const std::vector<std::string>& argv, const std::string& outFile = {}) const;
  // The processes of the desktop now: those it started and their descendants
  // (the accessibility bus daemon and registry); not programs given to start().
  std::vector<pid_t> processes() const;

 private:
  bool startServer(const std::string& screen);
  bool startWindowManager();
  bool startSessionBus();
  bool startAccessibility();

  std::string scratch_, display_, bus_, a11yBus_, problem_;
  std::vector<pid_t> pids_;  // in start order; ended in reverse
  std::vector<std::pair<std::string, std::string>> saved_;  // variables exportHere replaced
  bool exported_ = false;
};

// The GTK window of tests/fixtures/janela_gtk.py on a desktop: its title holds
// "Falmira Teste Janela"; it writes its state (UTF-8 "key=value" lines) to a
// file after every change.
class GtkFixture {
 public:
  GtkFixture(const DesktopSession& desktop, const std::string& scratch, const std::string& title = {});
  ~GtkFixture();
  GtkFixture(const GtkFixture&) = delete;
  GtkFixture& operator=(const GtkFixture&) = delete;

  // Whether the window is shown and has the focus (the first state written).
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // The state as last written: "titulo", "texto" (the entry), "foco" (the
  // focused widget's name), "maximizada", "minimizada", "ativa" ("1"/"0"),
  // "cliques" (presses on the window's free area), "clique" (the last one:
  // kind and root position, "simples 120 80" or "duplo 120 80"), "fechada",
  // "teclas" (keys pressed: "o,Return,shift+End,ctrl+c"), "origem" (the
  // inside's root position "x y"), "moldura" (the frame's), "area" (the free
  // area for clicks: "x y width height"); tests/fixtures/janela_gtk.py says more.
  std::string value(const std::string& key) const;
  // Polls until `key` has `expected`.
  bool waitFor(const std::string& key, const std::string& expected, int ms = 20000) const;
  // Whether the program has ended (the window closed).
  bool ended();

 private:
  std::string stateFile_;
  pid_t pid_ = -1;
  bool ready_ = false;
  int exitCode_ = -1;
};

}  // namespace testenv
