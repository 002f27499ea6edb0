// The Base64 file commands on files of any content: decoding gives what a
// plain decoder gives (characters outside the alphabet skipped, the first
// "=" ends), across the blocks the command reads; any file encoded and
// decoded again comes back unchanged.
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "roteira/roteira.h"
#include "roteira/roteira_commands.h"

namespace {

std::string dir;

std::string reference(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t d = alphabet.find(c);
    if (d == std::string::npos) continue;
    bits = (bits << 6) | static_cast<uint32_t>(d);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

void write(const std::string& name, const std::string& data) {
  std::ofstream out(dir + name, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string read(const std::string& name) {
  std::ifstream in(dir + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool run(bool (*command)(std::string&), const std::string& from, const std::string& to) {
  std::string args = "\"" + dir + from + "\" \"" + dir + to + "\"";
  return command(args);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The commands look for a request to end between waits: no console for it.
  ::setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
  char scratch[] = "/tmp/fuzz-decodarqbase64-XXXXXX";
  if (!::mkdtemp(scratch)) std::abort();
  dir = std::string(scratch) + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  write("entrada", input);
  if (!run(roteira::commandDecodArqBase64, "entrada", "decodificado")) __builtin_trap();
  if (read("decodificado") != reference(input)) __builtin_trap();
  if (!run(roteira::commandCodArqBase64, "entrada", "base64")) __builtin_trap();
  if (!run(roteira::commandDecodArqBase64, "base64", "volta")) __builtin_trap();
  if (read("volta") != input) __builtin_trap();
  return 0;
}
