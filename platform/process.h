// Starting outside programs: always an argument vector, never a shell.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct SpawnOptions {
  // Hidden: standard streams on /dev/null (unless redirected below) and a
  // session of its own, so the child never touches the console's terminal.
  bool hidden = true;
  // Detached: nobody waits for the child; it is reaped by init.
  bool detached = false;
  std::string stdoutFile;  // when set, standard output (and error) go to this file
  std::string stdinFile;
  std::string workDir;
  // Looked in first for a program named without a "/" (the family directory).
  std::string familyDir;
  // "NAME=VALUE" entries that replace or join the inherited environment.
  std::vector<std::string> environment;
  // When set, standard output and error go to a pipe whose read end
  // (close-on-exec) is stored here; -1 when the program did not start.
  int* outputPipe = nullptr;
  // When set (with outputPipe), standard error goes to a pipe of its own,
  // whose read end is stored here.
  int* errorPipe = nullptr;
  // When set, standard input comes from a pipe whose write end is stored here.
  int* inputPipe = nullptr;
  // A terminal descriptor (with hidden off): the child gets a process group
  // of its own, made that terminal's foreground group before the program
  // starts, so the terminal's keys and signals go to it.
  int foregroundTerminal = -1;
};

// The program's full path: as given when it contains "/", else the copy in
// familyDir (when given), else the first match on PATH; empty when not found.
std::string findProgram(const std::string& name, const std::string& familyDir = {});
// Starts argv[0] with argv; returns the child's pid or -1.
pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});
// Waits up to timeoutMs (<0: forever) for the child; true when it ended, with
// its exit code (128 + signal when killed).
bool waitProgram(pid_t pid, int timeoutMs, int& exitCode);
bool programRunning(pid_t pid);
// Whether any process whose program file name is `name` runs (from /proc).
bool processNamedRunning(const std::string& name);
// Whether any process runs whose executable's file name, or whole path, is
// `name`, compared without regard to case (from /proc; zombies do not count).
bool executableRunning(const std::string& name);
// Ends a child of ours: SIGTERM, then SIGKILL when it is still there after
// graceMs; reaps it. Returns its exit code as waitProgram gives it.
int endProgram(pid_t pid, int graceMs = 2000);

// A program that talks with us through its standard input, output and error,
// each on a pipe of ours that never blocks. It runs hidden, in a session of
// its own without a terminal, and stays our child until it is reaped.
class PipedProgram {
 public:
  PipedProgram() = default;
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;
  // Closes our ends of the pipes (the program is left running).
  ~PipedProgram();

  // Starts argv (a program named without "/" is looked for in familyDir,
  // then on PATH) in workDir (empty: ours); a program already held is
  // released first. False when it could not start.
  bool start(const std::vector<std::string>& argv, const std::string& familyDir = {},
             const std::string& workDir = {});
  // Lets go of the program without ending it: our ends of its pipes are
  // closed, so it reads the end of its input and its further writes fail.
  // It is reaped once it ends (reapReleasedPrograms).
  void release();
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Reaps the program when it has ended; true while it runs.
  bool running();

  enum class WriteResult { Done, Full, Closed };
  // Writes from data at `written` as much as the pipe takes now (never
  // SIGPIPE); Closed when nobody reads the pipe any more or there is none.
  WriteResult write(const std::string& data, size_t& written);
  // Waits up to timeoutMs for room in the input pipe.
  void waitWritable(int timeoutMs);
  // What the program has written so far, up to `max` bytes, without waiting.
  std::string readOutput(size_t max) { return readAvailable(out_, max); }
  std::string readError(size_t max) { return readAvailable(err_, max); }

 private:
  std::string readAvailable(int& fd, size_t max);
  void closePipes();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

// Reaps the programs let go by PipedProgram::release that have ended since.
void reapReleasedPrograms();

}  // namespace platform

namespace platform {

// Runs a filter program: `input` goes to its standard input, its standard
// output is collected into `output` (standard error is dropped). False when
// it cannot start, does not end within timeoutMs, or exits with a non-zero
// code; `output` then holds what it wrote.
bool runFilter(const std::vector<std::string>& argv, const std::string& input, std::string& output,
               int timeoutMs);

}  // namespace platform
