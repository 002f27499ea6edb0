/*
 * Checks the platform process helpers. spawnProgram starts a program from an argument vector, with
 * options for an output file, a working directory and detaching, and returns -1 when the program
 * cannot start. waitProgram and programRunning follow a child by its pid. findProgram turns a name
 * into a path, searching a given directory before the usual search path.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "gtest/gtest.h"
#include "console/FmCrt_console.h"
#include "platform/process.h"
#include "tests/support/test_env.h"

namespace {

TEST(Process, RunsWithAnArgumentVectorAndCapturesOutput) {
  testenv::ScratchSettings env;
  std::string out = env.root() + "/saida.txt";
  platform::SpawnOptions o;
  o.stdoutFile = out;
  // Metacharacters reach the program as plain text: no shell sees them.
  pid_t pid = platform::spawnProgram({"echo", "a;b", "$(x)", "*"}, o);
  ASSERT_GT(pid, 0);
  int code = -1;
  // A 5000 ms limit is enough here because echo ends at once; a false answer means it timed out.
  ASSERT_TRUE(platform::waitProgram(pid, 5000, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testenv::readFile(out), "a;b $(x) *\n");
}

TEST(Process, ProgramsThatCannotStartAreReported) {
  testenv::ScratchSettings env;
  std::string notProgram = env.root() + "/texto";
  testenv::writeFile(notProgram, "\x01\x02 nada executavel");
  ::chmod(notProgram.c_str(), 0755);
  // Four failure cases are checked: a missing name, a file marked executable whose content cannot
  // run, the same file in detached mode, and a working directory that does not exist.
  EXPECT_EQ(platform::spawnProgram({"programa-que-nao-existe-xyz"}), -1);
  EXPECT_EQ(platform::spawnProgram({notProgram}), -1);
  platform::SpawnOptions detached;
  detached.detached = true;
  EXPECT_EQ(platform::spawnProgram({notProgram}, detached), -1);
  platform::SpawnOptions badDir;
  badDir.workDir = env.root() + "/nao-existe";
  EXPECT_EQ(platform::spawnProgram({"true"}, badDir), -1);
}

TEST(Process, ChildrenDoNotKeepTheParentsDescriptors) {
  int fds[2];
  // The pipe is made without close-on-exec, so a child started without closing descriptors would
  // keep the write end open.
  ASSERT_EQ(::pipe(fds), 0);  // deliberately inheritable
  for (bool detached : {false, true}) {
    platform::SpawnOptions o;
    o.detached = detached;
    pid_t pid = platform::spawnProgram({"sleep", "3"}, o);
    ASSERT_GT(pid, 0);
    if (!detached) {
      int code;
      // A timeout of 0 only polls, so it must fail while `sleep 3` is still running.
      EXPECT_FALSE(platform::waitProgram(pid, 0, code));
      EXPECT_TRUE(platform::programRunning(pid));
    }
  }
  EXPECT_TRUE(platform::processNamedRunning("sleep"));
  ::close(fds[1]);
  // With our end closed, end of file comes at once unless a child holds a copy.
  pollfd p{fds[0], POLLIN, 0};
  // If any sleep child still held fds[1], poll would wait the full 2000 ms and report nothing.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);
  ::close(fds[0]);
}

TEST(Process, FindsProgramsInTheFamilyDirectoryFirst) {
  testenv::ScratchSettings env;
  std::string family = env.root() + "/familia";
  testenv::writeFile(family + "/true", "#!/bin/true\n");
  ::chmod((family + "/true").c_str(), 0755);
  // PGMFALMIRA in the user file is what FmCrt::familyDirectory answers, so the scratch true script
  // is found there first.
  testenv::writeFile(env.userIni(), "[FALMIRA]\r\nPGMFALMIRA=" + family + "\r\n");
  EXPECT_EQ(platform::findProgram("true", FmCrt::familyDirectory()), family + "/true");
  // Without a directory to try first, the search-path copy of true is found instead.
  EXPECT_NE(platform::findProgram("true"), family + "/true");
  EXPECT_TRUE(platform::findProgram("ls").ends_with("/ls"));
  EXPECT_EQ(platform::findProgram(""), "");
  EXPECT_EQ(platform::findProgram("/nao/existe"), "");
}

}  // namespace
