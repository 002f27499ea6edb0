// The script-file loader on files of any content: it never fails on a file
// the store can hold, and every line of the file, and only those, is stored
// under its number, without its line end (LF or CR LF).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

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

// The file's lines as the loader must store them: split at LF, one CR
// before the line end (or at the end of the file) removed.
std::vector<std::string> expectedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  const std::vector<std::string> lines = expectedLines(text);
  roteira::resetInterpreter();
  std::string error;
  bool loaded = roteira::loadScriptFile(path, error);
  if (lines.size() > static_cast<size_t>(roteira::maxScriptLines)) {
    if (loaded) __builtin_trap();
    return 0;
  }
  if (!loaded || static_cast<size_t>(roteira::state().lineCount) != lines.size()) __builtin_trap();
  // Bytes above 127 may be read in another encoding; the rest as it stands.
  bool plain = true;
  for (char c : text) plain = plain && static_cast<unsigned char>(c) < 128;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = roteira::state().lines[i + 1];
    if (line.find('\n') != std::string::npos) __builtin_trap();
    if (plain && line != lines[i]) __builtin_trap();
  }
  return 0;
}
