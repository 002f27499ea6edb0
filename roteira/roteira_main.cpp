// roteira SCRIPT [PARAM...]: runs a Roteira script file. The parameters after
// the script's name reach the script through "PARAMS".
#include <string>

#include "console/fmwin.h"
#include "platform/command_line.h"
#include "platform/text1252.h"
#include "roteira/roteira.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"

namespace {

const platform::ProgramDescription kProgram{
    "roteira",
    "Uso: roteira [--] ROTEIRO [PARÂMETROS...]\n"
    "Executa um roteiro da linguagem Roteira. Os parâmetros depois do nome do\n"
    "roteiro chegam a ele em PARAMS, também os que começam com \"-\".\n"
    "\n"
    "Opções:\n"
    "  --help      mostra esta ajuda e termina\n"
    "  --version   mostra a versão e termina\n"
    "  --          termina as opções (um roteiro cujo nome começa com \"-\")\n"
    "\n"
    "Ambiente: FALMIRA_INTERFACE (JANELA, TERMINAL ou NENHUMA), DISPLAY,\n"
    "XDG_CONFIG_HOME, FALMIRA_SYSCONFDIR.\n"
    "Saída: 0 quando o roteiro termina bem, 1 quando não pode ser lido ou falha,\n"
    "2 sem roteiro ou com uma opção desconhecida.\n"
    "Mais em \"man roteira\".\n",
    {}};

}  // namespace

int main(int argc, char** argv) {
  platform::CommandLine line;
  // A non-negative code from readCommandLine means the program ends here with that exit code, as
  // after --help, --version or an unknown option.
  if (int code = platform::readCommandLine(argc, argv, kProgram, line); code >= 0) return code;
  roteira::resetInterpreter();
  roteira::startInterpreter("roteira");
  // Without a script name, the usage line is shown and spoken and the exit code is set to 2,
  // matching the help text's exit codes.
  if (line.words.empty()) {
    FmCrt::writeLnAndSpeak("Uso: roteira ARQUIVO [PAR\xC2METROS...]");
    fmwin::setExitCode(2);
    fmwin::closeConsole();
  }
  // Word 0 is the script's name, so PARAMS gets the words from index 1 on, each converted from
  // UTF-8 to Windows-1252.
  for (size_t i = 1; i < line.words.size(); ++i)
    roteira::state().parameters.push_back(platform::utf8ToAnsi(line.words[i]));
  std::string error;
  // If the script cannot be loaded, the loader's error text is shown and spoken and the exit code
  // is set to 1.
  if (roteira::loadScriptFile(line.words[0], error)) {
    roteira::runAndReport();
  } else {
    FmCrt::writeLnAndSpeak(platform::utf8ToAnsi(error));
    fmwin::setExitCode(1);
  }
  // Pending speech is waited for before the console closes.
  FmCrt::waitPendingSpeech();
  fmwin::closeConsole();
}
