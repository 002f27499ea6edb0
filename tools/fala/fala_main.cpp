// fala: the family's command-line speaker.
//   fala TEXTO...               speaks the text with the configured voice
//   fala --fonetico TEXTO...    prints the text's phonetic string
//   fala --wav ARQUIVO TEXTO... writes what the voice says to a WAV file
// It never opens a window: the console is the headless one.
#include <cstdio>
#include <string>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmFocus80.h"
#include "console/fmwin.h"
#include "platform/audio.h"
#include "platform/console_backend.h"
#include "platform/text1252.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmregras.h"
#include "tradutor/fmwav.h"

namespace {

int usage() {
  std::fputs(
      "uso: fala TEXTO...\n"
      "     fala --fonetico TEXTO...\n"
      "     fala --wav ARQUIVO TEXTO...\n",
      stderr);
  return 2;
}

// The words of the command line as one Windows-1252 text.
std::string joined(const std::vector<std::string>& args, size_t from) {
  std::string text;
  for (size_t i = from; i < args.size(); ++i) {
    if (i > from) text += ' ';
    text += args[i];
  }
  return platform::utf8ToAnsi(text);
}

std::string withSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

int phonetic(const std::string& text) {
  std::string dir = FmCrt::readSetting("TRADUTOR", "DIRDIFONES");
  if (dir.empty()) dir = withSlash(FmCrt::familyDirectory()) + "som/difones";
  dir = withSlash(dir);
  if (!fmregras::loadPhoneticRules(dir + "regras.rgr") ||
      !fmregras::loadPhoneticExceptions(dir + "portug.exc")) {
    std::fprintf(stderr, "fala: n\xC3\xA3o foi poss\xC3\xADvel ler %sregras.rgr e %sportug.exc\n",
                 dir.c_str(), dir.c_str());
    return 1;
  }
  std::string out = platform::ansiToUtf8(fmregras::textToPhonetic(text));
  std::fputs(out.c_str(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int speak(const std::string& text) {
  FmCrt::initSpeech(0, "");
  FmCrt::speakText(text);
  FmCrt::finishSpeech();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 2) return usage();
  fmwin::useBackend(platform::makeHeadlessBackend());
  // It only speaks: a braille display stays with the screen reader.
  fmFocus80::leaveBrailleDisplayAlone();
  if (args[1] == "--fonetico") return phonetic(joined(args, 2));
  if (args[1] == "--wav") {
    if (args.size() < 3) return usage();
    // Straight into the file, as fast as the voice is made.
    auto output = platform::makeCaptureOutput(args[2], false);
    const platform::AudioOutput* file = output.get();  // fmwav keeps it to the end
    // The file exists, a valid WAV, even when nothing is said.
    if (!output->open(platform::AudioFormat{platform::captureRate, 16, 1}) || output->failed()) {
      std::fprintf(stderr, "fala: n\xC3\xA3o foi poss\xC3\xADvel criar %s\n", args[2].c_str());
      return 1;
    }
    fmwav::useOutput(std::move(output));
    speak(joined(args, 3));
    if (file->failed()) {
      std::fprintf(stderr, "fala: n\xC3\xA3o foi poss\xC3\xADvel gravar %s\n", args[2].c_str());
      return 1;
    }
    return 0;
  }
  if (args[1] == "--") return speak(joined(args, 2));
  return speak(joined(args, 1));
}
