// rvbusca [--auto] [--porta N] [--ocioso SEGUNDOS] [--tempo-ytdlp SEGUNDOS]
// rvbusca --atualizar: updates the family's yt-dlp and ends.
// --auto: started by rolvista; ends by itself after 30 minutes without a
// request. --ocioso sets that idle time (in seconds) for any start.
// --tempo-ytdlp: how long one yt-dlp run may take (100 s by default).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console/FmCrt_console.h"
#include "net/fmytdlp.h"
#include "platform/memory_backend.h"
#include "console/fmwin.h"
#include "rvbusca/rvbusca.h"

namespace {

bool wholeNumber(const char* text, int low, int high, int& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (*end != '\0' || n < low || n > high) return false;
  value = static_cast<int>(n);
  return true;
}

int usage() {
  std::fprintf(stderr, "uso: rvbusca [--auto] [--porta N] [--ocioso SEGUNDOS] [--tempo-ytdlp SEGUNDOS]\n");
  return 2;
}

// The background update rolvista starts: no console, no sound; the outcome
// goes to standard error and the exit code.
int updateQuietly() {
  fmwin::useBackend(std::make_unique<platform::MemoryBackend>());
  std::string reason, path;
  if (!fmytdlp::updateYtdlp(0, reason, &path)) {
    std::fprintf(stderr, "rvbusca: não consegui atualizar o yt-dlp: %s\n", rvbusca::logSafe(reason).c_str());
    return 1;
  }
  std::fprintf(stderr, "rvbusca: yt-dlp atualizado em %s\n", rvbusca::logSafe(path).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Started by rolvista, the service may inherit descriptors it has no use
  // for (a pipe someone waits on to close, a device); it outlives its starter,
  // so it lets go of them all.
  ::close_range(3, ~0u, 0);
  rvbusca::Config config;
  std::string portSetting = FmCrt::readSetting("RVBUSCA", "PORTA");
  if (!portSetting.empty() && !wholeNumber(portSetting.c_str(), 1, 65535, config.port)) {
    std::fprintf(stderr, "rvbusca: RVBUSCA/PORTA inválida (%s); usando %d\n", rvbusca::logSafe(portSetting).c_str(),
                 rvbusca::kDefaultPort);
    config.port = rvbusca::kDefaultPort;
  }
  if (argc == 2 && std::strcmp(argv[1], "--atualizar") == 0) return updateQuietly();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--auto") == 0) {
      if (config.idleSeconds == 0) config.idleSeconds = 30 * 60;
    } else if (std::strcmp(argv[i], "--porta") == 0 && i + 1 < argc) {
      if (!wholeNumber(argv[++i], 1, 65535, config.port)) return usage();
    } else if (std::strcmp(argv[i], "--ocioso") == 0 && i + 1 < argc) {
      if (!wholeNumber(argv[++i], 1, 365 * 86400, config.idleSeconds)) return usage();
    } else if (std::strcmp(argv[i], "--tempo-ytdlp") == 0 && i + 1 < argc) {
      if (!wholeNumber(argv[++i], 1, 86400, config.backendSeconds)) return usage();
      config.waitSeconds = std::max(config.waitSeconds, config.backendSeconds + 10);
    } else {
      return usage();
    }
  }
  config.backend = fmytdlp::ytdlpPath;
  if (config.backend().empty())
    std::fprintf(stderr, "rvbusca: yt-dlp não encontrado; as buscas vão falhar\n");
  return rvbusca::serve(config);
}
