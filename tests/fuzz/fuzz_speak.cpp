// Any text given to the built-in voice: numbers, runs of letters, marks,
// repeated symbols and control characters are spoken without a crash or an
// overrun. Sound goes to a file written without pacing, so pauses cost nothing.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/fmwin.h"
#include "platform/audio.h"
#include "platform/console_backend.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmwav.h"

namespace {

std::string scratch;

void removeScratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

bool setUp() {
  char dir[] = "/tmp/falmira-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return false;
  std::string root = dir;
  scratch = root;
  std::atexit(removeScratch);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("FALMIRA_SYSCONFDIR", (root + "/etc").c_str(), 1);
  fmwin::useBackend(platform::makeMemoryBackend());
  fmwav::useOutput(platform::makeCaptureOutput("/dev/null", false));
  FmCrt::setSoundDirectories(root + "/sons", root + "/letras");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = setUp();
  if (!ready || size > 2000) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  FmCrt::speakText(text);
  FmCrt::spellText(text.substr(0, 50));
  return 0;
}
