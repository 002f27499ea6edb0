// The script-file loader on files of any content: it never fails on a file
// the store can hold, and every line of the file, and only those, is stored
// under its number, without its line end.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "roteira/roteira.h"

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/fuzz-carregaroteiro-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  path = std::string(dir) + "/roteiro.rot";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  roteira::resetInterpreter();
  std::string error;
  bool loaded = roteira::loadScriptFile(path, error);
  if (lines > static_cast<size_t>(roteira::maxScriptLines)) {
    if (loaded) __builtin_trap();
    return 0;
  }
  if (!loaded || static_cast<size_t>(roteira::state().lineCount) != lines) __builtin_trap();
  for (size_t i = 1; i <= lines; ++i) {
    const std::string& line = roteira::state().lines[i];
    if (line.find('\n') != std::string::npos) __builtin_trap();
    if (!line.empty() && line.back() == '\r' && i < lines) __builtin_trap();
  }
  return 0;
}
