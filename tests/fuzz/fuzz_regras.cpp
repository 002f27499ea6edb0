// The diphone translator on any input: the first byte chooses what the rest
// is. 0: text through the shipped rules and exceptions; 1: a rules file, then
// a fixed text; 2: an exceptions file, then a fixed text; 3: a phonetic string
// spoken with the generated diphone database (into memory, nothing played).
// Nothing may read or write outside its buffers, recurse without end or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "console/FmCrt_console.h"
#include "tradutor/fmdifone.h"
#include "tradutor/fmregras.h"

namespace {

std::string scratch;
std::string diphones;
bool opened = false;

void discard(const uint8_t*, size_t, void*) {}

void loadShipped() {
  fmregras::loadPhoneticRules(diphones + "regras.rgr");
  fmregras::loadPhoneticExceptions(diphones + "portug.exc");
}

void writeScratch(const std::string& name, const std::string& bytes) {
  std::ofstream(scratch + name, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_regras-XXXXXX";
  scratch = std::string(mkdtemp(tmpl)) + "/";
  setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
  setenv("FALMIRA_SYSCONFDIR", scratch.c_str(), 1);
  diphones = std::string(FALMIRA_BUILD_DIR_PATH) + "/som/difones/";
  FmCrt::writeSetting("TRADUTOR", "dirLetras", std::string(FALMIRA_BUILD_DIR_PATH) + "/som/letras");
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", diphones);
  opened = fmdifone::diphoneOpen() == 0;
  fmdifone::setSoundSink(discard, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string sample = "Olá, mundo! Vídeos do YouTube, ação e coração em 2024.";
  switch (data[0] % 4) {
    case 0:
      loadShipped();
      fmregras::textToPhonetic(rest);
      break;
    case 1:
      writeScratch("r.rgr", rest);
      fmregras::loadPhoneticRules(scratch + "r.rgr");
      fmregras::loadPhoneticExceptions(diphones + "portug.exc");
      fmregras::textToPhonetic(sample + rest.substr(0, 64));
      break;
    case 2:
      writeScratch("e.exc", rest);
      fmregras::loadPhoneticRules(diphones + "regras.rgr");
      fmregras::loadPhoneticExceptions(scratch + "e.exc");
      fmregras::textToPhonetic(sample + rest.substr(0, 64));
      break;
    default:
      if (opened) fmdifone::diphoneSpeak(rest);
      break;
  }
  return 0;
}
