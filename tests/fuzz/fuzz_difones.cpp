// The built-in voice's database on any input: the first byte chooses what the
// rest is. 0: the diphone index, 1: the diphone data, 2: a recorded letter;
// the other files are the generated ones. The voice then opens and speaks a
// fixed phonetic string with diphones and the letter (into memory, nothing
// played). Nothing may read or write outside its buffers or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/FmCrt_console.h"
#include "tradutor/fmdifone.h"

namespace fs = std::filesystem;

namespace {

std::string scratch;
const char* kFiles[] = {"DIFONES2.IND", "DIFONES2.DIF", "regras.rgr", "portug.exc"};

void discard(const uint8_t*, size_t, void*) {}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder per fuzzed file: it, and links to the generated others.
void makeFolder(const std::string& name, const std::string& shipped) {
  fs::create_directories(scratch + name);
  for (const char* f : kFiles) fs::create_symlink(shipped + f, scratch + name + "/" + f);
}

void speakWith(const std::string& diphones, const std::string& letters) {
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", diphones);
  FmCrt::writeSetting("TRADUTOR", "dirLetras", letters);
  if (fmdifone::diphoneOpen() == 0) fmdifone::diphoneSpeak("[ k/A/ z/a^][ _65][ p/A~w][ /_,][ m/A~y/s][ _66]");
  fmdifone::diphoneClose();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_difones-XXXXXX";
  scratch = std::string(mkdtemp(tmpl)) + "/";
  setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
  setenv("FALMIRA_SYSCONFDIR", scratch.c_str(), 1);
  const std::string shipped = std::string(FALMIRA_BUILD_DIR_PATH) + "/som/difones/";
  makeFolder("indice", shipped);
  makeFolder("dados", shipped);
  makeFolder("letra", shipped);
  fs::create_directories(scratch + "letras");
  fs::copy_file(std::string(FALMIRA_BUILD_DIR_PATH) + "/som/letras/_66.wav", scratch + "letras/_66.wav");
  fmdifone::setSoundSink(discard, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string letters = std::string(FALMIRA_BUILD_DIR_PATH) + "/som/letras";
  switch (data[0] % 3) {
    case 0:
      fs::remove(scratch + "indice/DIFONES2.IND");
      writeFile(scratch + "indice/DIFONES2.IND", rest);
      speakWith(scratch + "indice", letters);
      break;
    case 1:
      fs::remove(scratch + "dados/DIFONES2.DIF");
      writeFile(scratch + "dados/DIFONES2.DIF", rest);
      speakWith(scratch + "dados", letters);
      break;
    default:
      writeFile(scratch + "letras/_65.wav", rest);
      speakWith(scratch + "letra", scratch + "letras");
      break;
  }
  return 0;
}
