/*
 * Starts, watches and ends child programs with POSIX calls and /proc. spawnProgram finds the
 * program by path, family directory or PATH, forks, and has execChild set up signals, descriptors,
 * terminal and directory before execv; a close-on-exec status pipe carries errno back, so the
 * parent learns whether exec succeeded. waitProgram, endProgram and programRunning reap or probe a
 * pid, while processNamedRunning and executableRunning scan /proc. PipedProgram drives a hidden
 * child through three non-blocking pipes and hands still-running children to releasedPrograms for
 * later reaping; runFilter feeds a child its input and collects its output under one deadline.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace platform {

namespace {

// Only a regular file this process may execute counts; a directory with execute bits does not.
bool executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// When the file cannot be opened the target keeps what it had. The dup2 copy does not inherit
// O_CLOEXEC, so it survives exec, created files get mode 0600.
void redirect(int target, const std::string& file, int flags) {
  int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::dup2(fd, target);
    ::close(fd);
  }
}

// Descriptors the program happened to hold (sockets, pipes of tests) must not
// outlive it in a child that may run much longer; only the status pipe stays
// until exec closes it.
void closeInheritedDescriptors(int keep) {
  // Closes everything from 3 up except keep. E.g. keep 7 closes 3 to 6 and 8 upward; with keep 3
  // or less only the range above it is closed.
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
  ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
}

// Makes the child its own process group and the terminal's foreground
// group; SIGTTOU would stop a background group asking for that.
void takeTerminal(int tty) {
  ::setpgid(0, 0);
  ::signal(SIGTTOU, SIG_IGN);
  ::tcsetpgrp(tty, ::getpgrp());
  ::signal(SIGTTOU, SIG_DFL);
}

// The child's ends of the pipes it is given; -1 where there is none.
struct ChildPipes {
  int input = -1, output = -1, error = -1;
};

// Runs in the forked child and does not return: it becomes the program, or writes errno to
// statusFd and exits with 127. The blocked mask and ignored signals survive exec, so both are
// reset first.
[[noreturn]] void execChild(const std::string& path, const std::vector<std::string>& argv,
                            const SpawnOptions& o, int statusFd, const ChildPipes& pipes) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTOU, SIGTTIN}) ::signal(s, SIG_DFL);
  // A hidden child gets a new session and so no controlling terminal; stderr is opened for
  // appending after stdout's truncating open, so both land in the same file in order.
  if (o.hidden) {
    ::setsid();
    redirect(0, o.stdinFile.empty() ? "/dev/null" : o.stdinFile, O_RDONLY);
    redirect(1, o.stdoutFile.empty() ? "/dev/null" : o.stdoutFile,
             o.stdoutFile.empty() ? O_WRONLY : (O_WRONLY | O_CREAT | O_TRUNC));
    redirect(2, o.stdoutFile.empty() ? "/dev/null" : o.stdoutFile, O_WRONLY | O_APPEND);
  } else {
    // A visible child keeps its inherited streams unless files are given; with an output file,
    // stderr shares stdout's descriptor.
    if (!o.stdinFile.empty()) redirect(0, o.stdinFile, O_RDONLY);
    if (!o.stdoutFile.empty()) {
      redirect(1, o.stdoutFile, O_WRONLY | O_CREAT | O_TRUNC);
      ::dup2(1, 2);
    }
    if (o.foregroundTerminal >= 0) takeTerminal(o.foregroundTerminal);
  }
  // Pipes are applied after the files, so they take over; with an output pipe but no error pipe,
  // stderr goes into the output pipe too.
  if (pipes.output >= 0) {
    ::dup2(pipes.output, 1);
    ::dup2(pipes.error >= 0 ? pipes.error : pipes.output, 2);
  }
  if (pipes.input >= 0) ::dup2(pipes.input, 0);
  // The pipe descriptors already copied to 0, 1 and 2 are closed here together with all others
  // above 2, except the status descriptor.
  closeInheritedDescriptors(statusFd);
  int err = 0;
  if (!o.workDir.empty() && ::chdir(o.workDir.c_str()) != 0) {
    err = errno;
  } else {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Entries without '=' are skipped; setenv changes the environment that execv hands on, in the
    // child only.
    for (const std::string& entry : o.environment) {
      size_t eq = entry.find('=');
      if (eq != std::string::npos) ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
    ::execv(path.c_str(), args.data());
    err = errno;
  }
  // Tell the parent why the program did not start.
  ssize_t w = ::write(statusFd, &err, sizeof err);
  (void)w;
  ::_exit(127);
}

}  // namespace

// A name holding a slash is checked as given; otherwise the family directory is tried before each
// PATH entry in order, with a fixed list when PATH is unset. Empty PATH entries are skipped, not
// taken as the current directory.
std::string findProgram(const std::string& name, const std::string& familyDir) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  if (!familyDir.empty() && executable(familyDir + "/" + name)) return familyDir + "/" + name;
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // After a trailing colon start equals p.size(); that last empty entry is skipped and the loop
  // ends at npos.
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && executable(dir + "/" + name)) return dir + "/" + name;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// Requested pipe ends are set to -1 first, so a caller finds -1 after any failure.
pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options) {
  for (int* end : {options.outputPipe, options.errorPipe, options.inputPipe})
    if (end) *end = -1;
  if (argv.empty()) return -1;
  std::string path = findProgram(argv[0], options.familyDir);
  if (path.empty()) return -1;
  // [0] read end, [1] write end; all close-on-exec, the child dup2s its own.
  int output[2] = {-1, -1}, error[2] = {-1, -1}, input[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {output, error, input})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]), p[i] = -1;
  };
  // The error pipe is made only along with an output pipe, because execChild redirects stderr to a
  // pipe only when stdout goes to one; an errorPipe alone stays -1.
  bool piped = (!options.outputPipe || ::pipe2(output, O_CLOEXEC) == 0) &&
               (!options.outputPipe || !options.errorPipe || ::pipe2(error, O_CLOEXEC) == 0) &&
               (!options.inputPipe || ::pipe2(input, O_CLOEXEC) == 0);
  // A status pipe closed by exec tells whether the program really started.
  int status[2];
  if (!piped || ::pipe2(status, O_CLOEXEC) != 0) {
    closeAll();
    return -1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(status[0]);
    ::close(status[1]);
    closeAll();
    return -1;
  }
  // With detached, the first child forks again and exits at once, with 0 when that fork worked, so
  // the program is reparented away from this process; the grandchild inherits the status pipe.
  if (pid == 0) {
    ::close(status[0]);
    if (options.detached) {
      pid_t grandchild = ::fork();
      if (grandchild != 0) ::_exit(grandchild < 0 ? 127 : 0);
    }
    execChild(path, argv, options, status[1], ChildPipes{input[0], output[1], error[1]});
  }
  // Both sides set the group, so it exists whichever runs first.
  if (!options.hidden && options.foregroundTerminal >= 0) ::setpgid(pid, pid);
  ::close(status[1]);
  // The parent drops the child's ends, so its reads see end of file once the child closes them and
  // its writes fail once the child stops reading.
  for (int* fd : {&output[1], &error[1], &input[0]})
    if (*fd >= 0) ::close(*fd), *fd = -1;
  int err = 0;
  ssize_t got;
  // Returns 0 bytes when exec closes the write end, or the errno the child writes before exiting.
  while ((got = ::read(status[0], &err, sizeof err)) < 0 && errno == EINTR) {}
  ::close(status[0]);
  bool started = got == 0;  // end of file: exec closed the pipe
  // The intermediate child is reaped, and its exit code tells whether the second fork worked; the
  // pid returned is that of this already ended intermediate.
  if (options.detached) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    started = started && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  } else if (!started) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  }
  if (!started) {
    closeAll();
    return -1;
  }
  if (options.outputPipe) *options.outputPipe = output[0];
  if (options.errorPipe) *options.errorPipe = error[0];
  if (options.inputPipe) *options.inputPipe = input[1];
  return pid;
}

// A negative timeout blocks in waitpid; otherwise it polls with WNOHANG every 5 ms until the
// deadline, and 0 makes a single check. The code is the exit status, 128 plus the signal for a
// killed program (SIGKILL gives 137), or -1 with true when waitpid fails, as for a pid that is not
// a child.
bool waitProgram(pid_t pid, int timeoutMs, int& exitCode) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == pid) {
      exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      exitCode = -1;
      return true;
    }
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until) return false;
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// An ended child is reaped and reported gone; otherwise signal 0 tests whether the pid exists,
// which is all that answers for a pid that is not our child.
bool programRunning(pid_t pid) {
  if (pid <= 0) return false;
  int st;
  if (::waitpid(pid, &st, WNOHANG) == pid) return false;
  return ::kill(pid, 0) == 0;
}

// comm holds at most 15 characters of a name, so the name is cut to 15 before an exact-case
// comparison. Zombies are skipped: the state letter follows the last ')' and a space in stat, and
// the last one is taken because the command name inside the parentheses may hold ')' itself.
bool processNamedRunning(const std::string& name) {
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
    std::string c;
    if (std::getline(comm, c) && c == name.substr(0, 15)) {
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      std::getline(stat, line);
      size_t paren = line.rfind(')');
      if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') continue;
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Same state test as in processNamedRunning; an unreadable stat gives an empty line and so false.
bool zombie(const std::string& dir) {
  std::ifstream stat(dir + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// The executable of a process: its /proc link, or, for processes of other
// users whose link cannot be read, the program its command line names.
std::string executableOf(const std::string& dir) {
  char buf[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    // The kernel appends this to the link of an executable that was removed or replaced; stripping
    // it lets such a program still match.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return path;
  }
  std::ifstream cmdline(dir + "/cmdline");
  std::string first;
  // The command line's arguments are NUL-separated; the first, argv[0], may be a bare name rather
  // than a path.
  std::getline(cmdline, first, '\0');
  return first;
}

}  // namespace

// Matches the executable's file name or its full path, ignoring ASCII case. E.g. for /usr/bin/Foo
// both foo and /usr/bin/foo match.
bool executableRunning(const std::string& name) {
  if (name.empty()) return false;
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string dir = std::string("/proc/") + e->d_name;
    std::string path = executableOf(dir);
    if (path.empty()) continue;
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the file name.
    std::string file = path.substr(path.rfind('/') + 1);
    if ((sameIgnoringCase(file, name) || sameIgnoringCase(path, name)) && !zombie(dir)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// SIGTERM first, then up to graceMs for the program to end; if it has not, SIGKILL and a blocking
// wait. E.g. a program ended by SIGTERM gives 143.
int endProgram(pid_t pid, int graceMs) {
  int code = -1;
  if (pid <= 0) return code;
  ::kill(pid, SIGTERM);
  if (waitProgram(pid, graceMs, code)) return code;
  ::kill(pid, SIGKILL);
  waitProgram(pid, -1, code);
  return code;
}

namespace {

// Programs let go while they still ran; reaped once they end.
std::vector<pid_t> releasedPrograms;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// Drops each pid reaped now or no longer our child (ECHILD); the rest wait for the next call.
void reapReleasedPrograms() {
  std::erase_if(releasedPrograms, [](pid_t pid) {
    int st;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// Any earlier child is released first. The child is hidden and asks for all three pipes, so stderr
// has its own pipe.
bool PipedProgram::start(const std::vector<std::string>& argv, const std::string& familyDir,
                         const std::string& workDir) {
  release();
  SpawnOptions o;
  o.hidden = true;
  o.familyDir = familyDir;
  o.workDir = workDir;
  o.inputPipe = &in_;
  o.outputPipe = &out_;
  o.errorPipe = &err_;
  pid_ = spawnProgram(argv, o);
  if (pid_ <= 0) {
    pid_ = -1;
    return false;
  }
  // Non-blocking ends let write report Full and readAvailable return what is there instead of
  // waiting.
  for (int fd : {in_, out_, err_}) setNonBlocking(fd);
  return true;
}

// Closing the pipes gives the child end of file on its input; the destructor does not wait for it.
PipedProgram::~PipedProgram() { closePipes(); }

void PipedProgram::closePipes() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
}

// The pipes close first so the child sees end of file; a child still running goes to
// releasedPrograms for a later reap, while one already ended was reaped by running().
void PipedProgram::release() {
  closePipes();
  if (pid_ > 0 && running()) releasedPrograms.push_back(pid_);
  pid_ = -1;
  reapReleasedPrograms();
}

// EINTR counts as running so a caller just asks again. Once the child has been reaped pid_ becomes
// 0, which running and release treat as no program.
bool PipedProgram::running() {
  if (pid_ <= 0) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  if (r < 0 && errno == EINTR) return true;
  // Ended (and now reaped): the pid may be given to another process.
  pid_ = 0;
  return false;
}

// Resumes at `written`, so after Full the caller passes the same count back to continue. Done
// means all of data went out, Full that the pipe would block, Closed that there is no input pipe
// or no reader.
PipedProgram::WriteResult PipedProgram::write(const std::string& data, size_t& written) {
  if (in_ < 0) return WriteResult::Closed;
  // A program that has closed its input raises SIGPIPE on this thread: it is
  // held back and taken, and the write just fails.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  WriteResult result = WriteResult::Done;
  while (written < data.size()) {
    ssize_t n = ::write(in_, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      result = n < 0 && errno == EAGAIN ? WriteResult::Full : WriteResult::Closed;
      break;
    }
  }
  if (result == WriteResult::Closed) {
    const timespec none = {0, 0};
    // With SIGPIPE blocked, a failed write leaves it pending; a zero-timeout sigtimedwait takes
    // each pending one so none is delivered once the mask is restored.
    while (::sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {}
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// Waits up to timeoutMs, or without limit when negative, for room in the input pipe; the outcome
// is not reported, and the caller just calls write again.
void PipedProgram::waitWritable(int timeoutMs) {
  if (in_ < 0) return;
  pollfd p = {in_, POLLOUT, 0};
  ::poll(&p, 1, timeoutMs);
}

// Reads up to max bytes in 64 KiB pieces until the pipe is empty; fd is a reference so end of file
// or an error closes it and leaves -1 for later calls, while EAGAIN only means nothing more for
// now.
std::string PipedProgram::readAvailable(int& fd, size_t max) {
  std::string text;
  while (fd >= 0 && text.size() < max) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, max - text.size()));
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // The end: the program closed it (or ended); nothing more will come.
      if (n == 0 || errno != EAGAIN) closeFd(fd);
      break;
    }
  }
  return text;
}

}  // namespace platform

namespace platform {

// Runs argv with input on its stdin, collecting stdout and discarding stderr. True only when the
// program closed its output within timeoutMs and exited with 0; e.g. one that answers but exits 1
// gives false, with output still filled.
bool runFilter(const std::vector<std::string>& argv, const std::string& input, std::string& output,
               int timeoutMs) {
  output.clear();
  if (argv.empty()) return false;
  const std::string path = findProgram(argv[0]);
  if (path.empty()) return false;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  const pid_t pid = ::fork();
  // The pipes are close-on-exec but their dup2 copies at 0 and 1 are not, so only 0, 1 and 2 reach
  // the program.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    redirect(2, "/dev/null", O_WRONLY);
    // An ignored SIGPIPE or SIGCHLD would survive exec, so both go back to default.
    for (int s : {SIGPIPE, SIGCHLD}) ::signal(s, SIG_DFL);
    closeInheritedDescriptors(2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(path.c_str(), args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  // Writing and reading alternate, so a program that answers while it still
  // reads never blocks on a full pipe. A program that ends before reading
  // everything must not end us through SIGPIPE.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  size_t written = 0;
  int writeFd = in[1];
  // Empty input closes the write end at once, so the program sees end of file immediately.
  if (input.empty()) ::close(writeFd), writeFd = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ended = false;
  while (!ended) {
    // The time left is recomputed each pass, so all waiting together stays within timeoutMs.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {writeFd, POLLOUT, 0}};
    const int n = ::poll(fds, writeFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    // Any event on the output, data or hang-up, leads to a read; 0 bytes means the program closed
    // its output, which ends the loop.
    if (fds[0].revents != 0) {
      char buffer[65536];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got > 0) output.append(buffer, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR) ended = true;
    }
    if (writeFd >= 0 && fds[1].revents != 0) {
      // An event on the write end without POLLOUT means the reader is gone, and it is taken as a
      // failed write.
      const ssize_t put = (fds[1].revents & POLLOUT) != 0
                              ? ::write(writeFd, input.data() + written, input.size() - written)
                              : -1;
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 && errno == EINTR) continue;
      // The write end closes once all input is written, giving the program end of file, or after a
      // failed write.
      if (put < 0 || written == input.size()) ::close(writeFd), writeFd = -1;
    }
  }
  if (writeFd >= 0) ::close(writeFd);
  ::close(out[0]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  int code = -1;
  // On timeout the program is killed and reaped; when its output ended it gets another timeoutMs
  // to exit and is killed if it outlasts that.
  if (!ended) ::kill(pid, SIGKILL);
  if (!waitProgram(pid, ended ? timeoutMs : -1, code)) {
    ::kill(pid, SIGKILL);
    waitProgram(pid, -1, code);
    return false;
  }
  return ended && code == 0;
}

}  // namespace platform
