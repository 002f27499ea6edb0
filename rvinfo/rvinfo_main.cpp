// rvinfo LINK FILE: fetches a video's watch page and writes its details to
// FILE (Windows-1252, CR LF). Nothing is spoken in a normal run; a script
// failure is reported like any Roteira run.
#include <string>

#include "console/fmwin.h"
#include "platform/command_line.h"
#include "platform/text1252.h"
#include "roteira/roteira.h"
#include "rvinfo/rvinfo_script.h"
#include "tradutor/FmCrt_speech.h"

namespace {

const platform::ProgramDescription kProgram{
    "rvinfo",
    "Uso: rvinfo [--] LINK ARQUIVO\n"
    "Lê a página de um vídeo (LINK, o endereço da página do vídeo) e grava os\n"
    "detalhes dele em ARQUIVO (Windows-1252, linhas com CR LF). O rolvista o\n"
    "usa para as teclas D, Ctrl+D e Ctrl+Seta direita; nada é falado numa\n"
    "execução normal.\n"
    "\n"
    "Opções:\n"
    "  --help      mostra esta ajuda e termina\n"
    "  --version   mostra a versão e termina\n"
    "\n"
    "Ambiente: XDG_CONFIG_HOME, FALMIRA_SYSCONFDIR, http_proxy, https_proxy,\n"
    "no_proxy.\n"
    "Mais em \"man rvinfo\".\n",
    {}};

}  // namespace

int main(int argc, char** argv) {
  platform::CommandLine line;
  if (int code = platform::readCommandLine(argc, argv, kProgram, line); code >= 0) return code;
  roteira::resetInterpreter();
  for (const std::string& word : line.words) roteira::state().parameters.push_back(platform::utf8ToAnsi(word));
  roteira::startInterpreter("rvinfo");
  int number = 0;
  for (const std::string& text : rvinfo::builtInScript()) roteira::addScriptLine(text, ++number);
  roteira::runAndReport();
  FmCrt::waitPendingSpeech();
  fmwin::closeConsole();
}
