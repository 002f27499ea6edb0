// fmmodulo: starts one of speech-dispatcher's output modules with a small pipe
// back to the daemon.
//
// The daemon reads what a module writes one byte at a time, and it reports a
// stop only once it has read everything the module wrote before stopping. A
// module that synthesizes faster than it speaks keeps the pipe full, so with
// the system's 64 KiB pipe every key waits tens of milliseconds (hundreds on a
// busy machine) before the daemon says the speech was cancelled. One page of
// pipe keeps that wait to a few milliseconds; the module still runs a piece of
// sound ahead of the daemon, so speech does not starve.
//
// Used under the module's own name, as a link to this program (the build makes
// modulos/sd_espeak-ng): it runs the module of the same name from
// speech-dispatcher's module folder, with the daemon's arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef FALMIRA_SPEECHD_MODULES
#define FALMIRA_SPEECHD_MODULES "/usr/lib/speech-dispatcher-modules"
#endif

namespace {

constexpr int kPipeBytes = 4096;

bool sameFile(const std::string& a, const char* b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const std::string name = self.substr(self.find_last_of('/') + 1);
  if (name.empty() || name == "fmmodulo") {
    std::fprintf(stderr,
                 "uso: crie um link com o nome do m\xC3\xB3" "dulo (por exemplo sd_espeak-ng) para "
                 "fmmodulo e indique o link em AddModule\n");
    return 2;
  }
  const std::string module = std::string(FALMIRA_SPEECHD_MODULES) + "/" + name;
  if (sameFile(module, "/proc/self/exe")) {
    std::fprintf(stderr, "fmmodulo: %s aponta para o pr\xC3\xB3prio fmmodulo\n", module.c_str());
    return 2;
  }
  struct stat out;
  if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode)) {
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);  // a failure keeps the usual pipe
  }
  argv[0] = const_cast<char*>(module.c_str());
  ::execv(module.c_str(), argv);
  std::fprintf(stderr, "fmmodulo: n\xC3\xA3o foi poss\xC3\xADvel iniciar %s: %s\n", module.c_str(),
               std::strerror(errno));
  return 127;
}
