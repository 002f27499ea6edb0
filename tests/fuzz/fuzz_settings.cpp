// The settings file of any content: reading never fails, a value written
// reads back as written (on one line, without the blanks and tabs around
// it), and a key of another section keeps its value.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "console/FmCrt_console.h"

namespace {

std::string folder;

std::string trimmedValue(std::string v) {
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  size_t b = v.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return v.substr(b, v.find_last_not_of(" \t") - b + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/fuzz-settings-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  folder = dir;
  ::setenv("XDG_CONFIG_HOME", dir, 1);
  ::setenv("FALMIRA_SYSCONFDIR", (folder + "/etc").c_str(), 1);
  ::mkdir((folder + "/Falmira").c_str(), 0700);
  return 0;
}

// The input is the file, then after a zero byte the value to write (none: a
// fixed one). "@" forms are left out of the value: reading resolves them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t zero = input.find('\0');
  std::string file = input.substr(0, zero);
  std::string value = zero == std::string::npos ? "valor" : input.substr(zero + 1, 200);
  for (char& c : value)
    if (c == '@' || c == '\0') c = '_';
  {
    std::ofstream out(folder + "/Falmira/Falmira.ini", std::ios::binary | std::ios::trunc);
    out << file;
  }
  FmCrt::readSetting("FALMIRA", "PGMFALMIRA");
  const std::string other = FmCrt::readSetting("OUTRA", "CHAVE");
  FmCrt::writeSetting("ROLVISTA", "FUZZ", value);
  if (FmCrt::readSetting("ROLVISTA", "FUZZ") != trimmedValue(value)) __builtin_trap();
  if (FmCrt::readSetting("OUTRA", "CHAVE") != other) __builtin_trap();
  return 0;
}
