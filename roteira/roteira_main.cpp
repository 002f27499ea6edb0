// roteira SCRIPT [PARAM...]: runs a Roteira script file. The parameters after
// the script's name reach the script through "PARAMS".
#include <string>

#include "console/fmwin.h"
#include "roteira/roteira.h"
#include "platform/text1252.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"

int main(int argc, char** argv) {
  roteira::resetInterpreter();
  roteira::startInterpreter("roteira");
  if (argc < 2) {
    FmCrt::writeLnAndSpeak("Uso: roteira ARQUIVO [PAR\xC2METROS...]");
    fmwin::setExitCode(2);
    fmwin::closeConsole();
  }
  for (int i = 2; i < argc; ++i) roteira::state().parameters.push_back(platform::utf8ToAnsi(argv[i]));
  std::string error;
  if (roteira::loadScriptFile(argv[1], error)) {
    roteira::runAndReport();
  } else {
    FmCrt::writeLnAndSpeak(platform::utf8ToAnsi(error));
    fmwin::setExitCode(1);
  }
  FmCrt::waitPendingSpeech();
  fmwin::closeConsole();
}
