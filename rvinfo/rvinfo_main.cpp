// rvinfo LINK FILE: fetches a video's watch page and writes its details to
// FILE (Windows-1252, CR LF). Nothing is spoken in a normal run; a script
// failure is reported like any Roteira run.
#include <string>

#include "console/fmwin.h"
#include "platform/text1252.h"
#include "roteira/roteira.h"
#include "rvinfo/rvinfo_script.h"
#include "tradutor/FmCrt_speech.h"

int main(int argc, char** argv) {
  roteira::resetInterpreter();
  for (int i = 1; i < argc; ++i) roteira::state().parameters.push_back(platform::utf8ToAnsi(argv[i]));
  roteira::startInterpreter("rvinfo");
  int number = 0;
  for (const std::string& line : rvinfo::builtInScript()) roteira::addScriptLine(line, ++number);
  roteira::runAndReport();
  FmCrt::waitPendingSpeech();
  fmwin::closeConsole();
}
