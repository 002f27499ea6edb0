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
#include "platform/command_line.h"
#include "platform/console_backend.h"
#include "platform/text1252.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmregras.h"
#include "tradutor/fmwav.h"

namespace {

const platform::ProgramDescription kProgram{
    "fala",
    "Uso: fala [--] TEXTO...\n"
    "     fala --fonetico TEXTO...\n"
    "     fala --wav ARQUIVO TEXTO...\n"
    "Fala o texto com a voz escolhida nas definições da família (a voz própria,\n"
    "o espeak-ng, o speech-dispatcher ou o Ondila).\n"
    "\n"
    "Opções:\n"
    "  --fonetico       escreve a transcrição fonética do texto em vez de falar\n"
    "  --wav ARQUIVO    grava a fala num arquivo WAV em vez de tocar\n"
    "  --help           mostra esta ajuda e termina\n"
    "  --version        mostra a versão e termina\n"
    "  --               termina as opções (um texto que começa com \"-\")\n"
    "\n"
    "Ambiente: XDG_CONFIG_HOME, FALMIRA_SYSCONFDIR, SPEECHD_ADDRESS.\n"
    "Mais em \"man fala\".\n",
    {{"--fonetico"}, {"--wav", true}}};

int usage() {
  std::fputs(
      "uso: fala TEXTO...\n"
      "     fala --fonetico TEXTO...\n"
      "     fala --wav ARQUIVO TEXTO...\n",
      stderr);
  return 2;
}

// The words of the command line as one Windows-1252 text.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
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
  platform::CommandLine line;
  if (int code = platform::readCommandLine(argc, argv, kProgram, line); code >= 0) return code;
  if (line.options.empty() && line.words.empty()) return usage();
  if (line.has("--fonetico") && line.has("--wav")) return usage();
  fmwin::useBackend(platform::makeHeadlessBackend());
  // It only speaks: a braille display stays with the screen reader.
  fmFocus80::leaveBrailleDisplayAlone();
  const std::string text = joined(line.words);
  if (line.has("--fonetico")) return phonetic(text);
  if (!line.has("--wav")) return speak(text);
  const std::string file = line.value("--wav");
  // Straight into the file, as fast as the voice is made.
  auto output = platform::makeCaptureOutput(file, false);
  const platform::AudioOutput* capture = output.get();  // fmwav keeps it to the end
  // The file exists, a valid WAV, even when nothing is said.
  if (!output->open(platform::AudioFormat{platform::captureRate, 16, 1}) || output->failed()) {
    std::fprintf(stderr, "fala: n\xC3\xA3o foi poss\xC3\xADvel criar %s\n", file.c_str());
    return 1;
  }
  fmwav::useOutput(std::move(output));
  speak(text);
  if (capture->failed()) {
    std::fprintf(stderr, "fala: n\xC3\xA3o foi poss\xC3\xADvel gravar %s\n", file.c_str());
    return 1;
  }
  return 0;
}
