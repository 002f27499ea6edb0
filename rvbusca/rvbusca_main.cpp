// rvbusca [--auto] [--porta N] [--ocioso SEGUNDOS]
// --auto: started by rolvista; ends by itself after 30 minutes without a
// request. --ocioso sets that idle time (in seconds) for any start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/FmCrt_console.h"
#include "platform/process.h"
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
  std::fprintf(stderr, "uso: rvbusca [--auto] [--porta N] [--ocioso SEGUNDOS]\n");
  return 2;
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
    std::fprintf(stderr, "rvbusca: RVBUSCA/PORTA inválida (%s); usando %d\n", portSetting.c_str(),
                 rvbusca::kDefaultPort);
    config.port = rvbusca::kDefaultPort;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--auto") == 0) {
      if (config.idleSeconds == 0) config.idleSeconds = 30 * 60;
    } else if (std::strcmp(argv[i], "--porta") == 0 && i + 1 < argc) {
      if (!wholeNumber(argv[++i], 1, 65535, config.port)) return usage();
    } else if (std::strcmp(argv[i], "--ocioso") == 0 && i + 1 < argc) {
      if (!wholeNumber(argv[++i], 1, 365 * 86400, config.idleSeconds)) return usage();
    } else {
      return usage();
    }
  }
  std::string backend = FmCrt::readSetting("RVBUSCA", "YTDLP");
  config.ytdlp = platform::findProgram(backend.empty() ? "yt-dlp" : backend, FmCrt::familyDirectory());
  if (config.ytdlp.empty())
    std::fprintf(stderr, "rvbusca: yt-dlp não encontrado; as buscas vão falhar\n");
  return rvbusca::serve(config);
}
