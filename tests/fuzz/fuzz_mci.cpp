// Multimedia command strings of any content, one a line, on the dummy audio
// driver: the replies are texts and nothing crashes or hangs. The files are
// those of a scratch folder (a short wave file, "a.wav"); a line that names a
// path elsewhere is left out, so no device or pipe is ever opened as a file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/mci.h"

namespace {

void writeShortWave(const std::string& path) {
  const uint32_t samples = 800;
  std::string h = "RIFF";
  auto put = [&h](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(36 + samples * 2, 4);
  h += "WAVEfmt ";
  put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(16000, 4), put(2, 2), put(16, 2);
  h += "data";
  put(samples * 2, 4);
  h.append(samples * 2, '\0');
  std::ofstream(path, std::ios::binary | std::ios::trunc) << h;
}


std::string scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_mci-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) std::abort();
  scratch = dir;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  writeShortWave(scratch + "/a.wav");
  return 0;
}

// The commands run in the scratch folder; the fuzzer's own folder (where it
// reads its corpus) is given back afterwards.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || chdir(scratch.c_str()) != 0) std::abort();
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line, reply;
  for (int n = 0; std::getline(lines, line) && n < 64; ++n) {
    if (line.find('/') != std::string::npos || line.find("..") != std::string::npos) continue;
    platform::mciSendString(line, reply);
  }
  platform::mciSendString("close all", reply);
  if (fchdir(home) != 0) std::abort();
  close(home);
  return 0;
}
