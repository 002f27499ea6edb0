// rvbusca [--auto] [--porta N] [--ocioso SEGUNDOS] [--tempo-ytdlp SEGUNDOS]
// rvbusca --atualizar: updates the family's yt-dlp and ends.
// --auto: started by rolvista; ends by itself after 30 minutes without a
// request. --ocioso sets that idle time (in seconds) for any start.
// --tempo-ytdlp: how long one yt-dlp run may take (100 s by default).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/FmCrt_console.h"
#include "net/fmytdlp.h"
#include "net/fmytdlpopcoes.h"
#include "platform/command_line.h"
#include "platform/console_signals.h"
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

const platform::ProgramDescription kProgram{
    "rvbusca",
    "Uso: rvbusca [--auto] [--porta N] [--ocioso SEGUNDOS] [--tempo-ytdlp SEGUNDOS]\n"
    "     rvbusca --atualizar\n"
    "O serviço de busca da família: responde em 127.0.0.1 às buscas do rolvista,\n"
    "com o yt-dlp. O rolvista o inicia quando precisa.\n"
    "\n"
    "Opções:\n"
    "  --auto                   termina sozinho após 30 minutos sem pedidos\n"
    "  --porta N                escuta na porta N (RVBUSCA/PORTA, 8765 se vazia)\n"
    "  --ocioso SEGUNDOS        termina após tanto tempo sem pedidos\n"
    "  --tempo-ytdlp SEGUNDOS   limite de cada execução do yt-dlp (100)\n"
    "  --atualizar              atualiza o yt-dlp da família e termina\n"
    "  --help                   mostra esta ajuda e termina\n"
    "  --version                mostra a versão e termina\n"
    "\n"
    "Pedidos: GET /rvbusca/?q=TEXTO&limite=N e GET /rvbusca/detalhes?id=ID.\n"
    "Mais em \"man rvbusca\".\n",
    {{"--auto"}, {"--porta", true}, {"--ocioso", true}, {"--tempo-ytdlp", true}, {"--atualizar"}}};

int usage() {
  std::fprintf(stderr, "uso: rvbusca [--auto] [--porta N] [--ocioso SEGUNDOS] [--tempo-ytdlp SEGUNDOS]\n");
  return 2;
}

// The background update rolvista starts: no console, no sound; the outcome
// goes to standard error and the exit code.
int updateQuietly() {
  fmwin::useBackend(std::make_unique<platform::MemoryBackend>());
  // SIGTERM, SIGINT and SIGHUP become a request the transfer hears, so it
  // stops and takes its temporary files with it.
  platform::consoleSignals::install();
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
  platform::CommandLine line;
  if (int code = platform::readCommandLine(argc, argv, kProgram, line); code >= 0) return code;
  if (!line.words.empty()) return usage();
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
  if (line.has("--atualizar")) return line.options.size() == 1 ? updateQuietly() : usage();
  for (const auto& [name, value] : line.options) {
    if (name == "--auto") {
      if (config.idleSeconds == 0) config.idleSeconds = 30 * 60;
    } else if (name == "--porta") {
      if (!wholeNumber(value.c_str(), 1, 65535, config.port)) return usage();
    } else if (name == "--ocioso") {
      if (!wholeNumber(value.c_str(), 1, 365 * 86400, config.idleSeconds)) return usage();
    } else if (name == "--tempo-ytdlp") {
      if (!wholeNumber(value.c_str(), 1, 86400, config.backendSeconds)) return usage();
      config.waitSeconds = std::max(config.waitSeconds, config.backendSeconds + 10);
    }
  }
  config.backend = fmytdlp::ytdlpPath;
  config.options = fmytdlp::runOptions;
  if (config.backend().empty())
    std::fprintf(stderr, "rvbusca: yt-dlp não encontrado; as buscas vão falhar\n");
  return rvbusca::serve(config);
}
