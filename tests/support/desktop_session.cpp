#include "tests/support/desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/process.h"
#include "tests/support/test_env.h"

namespace testenv {

namespace {

// Generous: two cores shared by several engineers' builds and tests.
constexpr int kStartMs = 30000;

// The first line of `path` for which `accept` holds (the file collects a
// program's standard output and error together).
template <class F>
std::string lineOf(const std::string& path, F accept) {
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line))
    if (accept(line)) return line;
  return std::string();
}

// A property of the root window of `display`, as text; empty without it.
std::string rootProperty(const std::string& display, const char* name, bool isWindow = false) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::string();
  std::string value;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 4096, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    if (isWindow && format == 32 && count > 0)
      value = std::to_string(reinterpret_cast<unsigned long*>(data)[0]);
    else if (format == 8)
      value.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  XCloseDisplay(d);
  return value;
}

// Parent pid of `pid` from /proc, or 0.
pid_t parentOf(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The processes started by `root` and by those, depth first (taken before
// anything is ended, since orphans move to another parent).
void collectDescendants(pid_t root, std::vector<pid_t>& out) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    pid_t pid = std::atoi(name.c_str());
    if (parentOf(pid) == root) {
      collectDescendants(pid, out);
      out.push_back(pid);
    }
  }
}

bool alive(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The busy machine's desktop helpers live in these places on Debian.
std::string busLauncher() {
  for (const char* p : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
    if (::access(p, X_OK) == 0) return p;
  return std::string();
}

}  // namespace

DesktopSession::DesktopSession(const std::string& scratch, const Options& options)
    : scratch_(scratch + "/desktop") {
  std::filesystem::create_directories(scratch_ + "/run");
  ::chmod((scratch_ + "/run").c_str(), 0700);
  if (!startServer(options.screen)) return;
  if (options.windowManager && !startWindowManager()) return;
  if ((options.sessionBus || options.accessibility) && !startSessionBus()) return;
  if (options.accessibility) startAccessibility();
}

bool DesktopSession::startServer(const std::string& screen) {
  const std::string xvfb = platform::findProgram("Xvfb");
  if (xvfb.empty()) {
    problem_ = "Xvfb is not installed";
    return false;
  }
  // The server picks a free display number itself and writes it to standard
  // output: no race with other tests choosing numbers at the same time. It
  // must not reset when its last client leaves (the readiness check below is
  // one): a client connecting during a reset is refused.
  const std::string out = scratch_ + "/xvfb.log";
  platform::SpawnOptions o;
  o.stdoutFile = out;
  pid_t pid = platform::spawnProgram({xvfb, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, o);
  if (pid <= 0) {
    problem_ = "Xvfb did not start";
    return false;
  }
  pids_.push_back(pid);
  auto number = [](const std::string& l) {
    return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!waitUntil([&] { return !lineOf(out, number).empty() || !platform::programRunning(pid); }, kStartMs) ||
      lineOf(out, number).empty()) {
    problem_ = "Xvfb gave no display: " + readFile(out);
    return false;
  }
  display_ = ":" + lineOf(out, number);
  if (!waitUntil([&] {
        Display* d = XOpenDisplay(display_.c_str());
        if (d) XCloseDisplay(d);
        return d != nullptr;
      }, kStartMs)) {
    problem_ = "Xvfb takes no clients on " + display_;
    return false;
  }
  return true;
}

bool DesktopSession::startWindowManager() {
  const std::string openbox = platform::findProgram("openbox");
  if (openbox.empty()) {
    problem_ = "openbox is not installed";
    return false;
  }
  // A window manager that speaks EWMH names its check window on the root.
  // On a busy machine openbox has been seen to find no display once; it is
  // given three tries.
  auto managed = [&] { return !rootProperty(display_, "_NET_SUPPORTING_WM_CHECK", true).empty(); };
  for (int attempt = 0; attempt < 3; ++attempt) {
    pid_t pid = start({openbox, "--sm-disable"}, scratch_ + "/openbox.log");
    if (pid <= 0) break;
    if (waitUntil([&] { return managed() || !platform::programRunning(pid); }, kStartMs) && managed()) {
      pids_.push_back(pid);
      return true;
    }
    platform::endProgram(pid, 3000);
  }
  problem_ = "openbox did not take " + display_ + ": " + readFile(scratch_ + "/openbox.log") +
             " Xvfb: " + readFile(scratch_ + "/xvfb.log");
  return false;
}

bool DesktopSession::startSessionBus() {
  const std::string daemon = platform::findProgram("dbus-daemon");
  if (daemon.empty()) {
    problem_ = "dbus-daemon is not installed";
    return false;
  }
  // No service directories: nothing is started behind the test's back.
  const std::string config = scratch_ + "/sessao.conf";
  writeFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <keep_umask/>\n"
            "  <listen>unix:dir=" + scratch_ + "/run</listen>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
  const std::string out = scratch_ + "/dbus.log";
  pid_t pid = start({daemon, "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, out);
  if (pid <= 0) {
    problem_ = "dbus-daemon did not start";
    return false;
  }
  pids_.push_back(pid);
  auto address = [](const std::string& l) { return l.rfind("unix:", 0) == 0; };
  if (!waitUntil([&] { return !lineOf(out, address).empty() || !platform::programRunning(pid); }, kStartMs) ||
      lineOf(out, address).empty()) {
    problem_ = "dbus-daemon gave no address: " + readFile(out);
    return false;
  }
  bus_ = lineOf(out, address);
  return true;
}

bool DesktopSession::startAccessibility() {
  const std::string launcher = busLauncher();
  if (launcher.empty()) {
    problem_ = "at-spi-bus-launcher is not installed";
    return false;
  }
  pid_t pid = start({launcher, "--launch-immediately"}, scratch_ + "/atspi.log");
  if (pid <= 0) {
    problem_ = "at-spi-bus-launcher did not start";
    return false;
  }
  pids_.push_back(pid);
  // The launcher names its bus on the root window once the bus runs.
  if (!waitUntil([&] { return !rootProperty(display_, "AT_SPI_BUS").empty(); }, kStartMs)) {
    problem_ = "the accessibility bus did not start: " + readFile(scratch_ + "/atspi.log");
    return false;
  }
  a11yBus_ = rootProperty(display_, "AT_SPI_BUS");
  return true;
}

std::vector<std::string> DesktopSession::environment() const {
  // Without the accessibility bus, programs are told not to look for it.
  std::vector<std::string> env = {"DISPLAY=" + display_, "GSETTINGS_BACKEND=memory",
                                  std::string("NO_AT_BRIDGE=") + (a11yBus_.empty() ? "1" : "0"),
                                  "XDG_RUNTIME_DIR=" + scratch_ + "/run"};
  if (!bus_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
  if (!a11yBus_.empty()) env.push_back("AT_SPI_BUS_ADDRESS=" + a11yBus_);
  return env;
}

void DesktopSession::exportHere() {
  for (const std::string& entry : environment()) {
    const std::string name = entry.substr(0, entry.find('='));
    if (!exported_) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::string(1, '=') + old : std::string());
    }
    ::setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
  }
  exported_ = true;
}

pid_t DesktopSession::start(const std::vector<std::string>& argv, const std::string& outFile) const {
  platform::SpawnOptions o;
  o.stdoutFile = outFile;
  o.environment = environment();
  return platform::spawnProgram(argv, o);
}

std::vector<pid_t> DesktopSession::processes() const {
  std::vector<pid_t> all = pids_;
  for (pid_t pid : pids_) collectDescendants(pid, all);
  return all;
}

DesktopSession::~DesktopSession() {
  // The descendants are taken first (orphans move to another parent), then
  // all end, the last started first (the buses before the server they sit on).
  std::vector<pid_t> descendants;
  for (pid_t pid : pids_) collectDescendants(pid, descendants);
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) platform::endProgram(*it, 3000);
  for (pid_t pid : descendants) ::kill(pid, SIGTERM);
  for (pid_t pid : descendants)
    if (!waitUntil([&] { return !alive(pid); }, 3000)) ::kill(pid, SIGKILL);
  for (const auto& [name, old] : saved_) {
    if (old.empty())
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), old.c_str() + 1, 1);
  }
}

GtkFixture::GtkFixture(const DesktopSession& desktop, const std::string& scratch, const std::string& title)
    : stateFile_(scratch + "/janela_gtk.estado") {
  std::vector<std::string> argv = {"/usr/bin/python3", sourceDir() + "/tests/fixtures/janela_gtk.py", stateFile_};
  if (!title.empty()) argv.push_back(title);
  pid_ = desktop.start(argv, scratch + "/janela_gtk.log");
  ready_ = pid_ > 0 && waitFor("ativa", "1", 30000);
}

GtkFixture::~GtkFixture() {
  if (pid_ > 0 && exitCode_ < 0) platform::endProgram(pid_, 3000);
}

std::string GtkFixture::value(const std::string& key) const {
  std::istringstream in(readFile(stateFile_));
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return std::string();
}

bool GtkFixture::waitFor(const std::string& key, const std::string& expected, int ms) const {
  return waitUntil([&] { return value(key) == expected; }, ms);
}

bool GtkFixture::ended() {
  if (exitCode_ >= 0) return true;
  if (pid_ <= 0) return true;
  int code = -1;
  if (platform::waitProgram(pid_, 0, code)) exitCode_ = code;
  return exitCode_ >= 0;
}

}  // namespace testenv
