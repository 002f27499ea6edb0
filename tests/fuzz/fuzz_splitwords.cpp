// EXECUTA's word splitting on any text: the words it finds, each put in
// double quotes with its quotes and backslashes escaped, split back into
// the same words. A program text splits into the program and the rest.
#include <cstdint>
#include <string>
#include <vector>

#include "console/FmCrt_console.h"
#include "net/fmExec.h"

namespace {

std::string quoted(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words = fmExec::splitWords(text);
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + quoted(w);
  if (fmExec::splitWords(joined) != words) __builtin_trap();
  const std::string t = FmCrt::trimBlanks(text);
  fmExec::ProgramText program = fmExec::splitProgramText(text);
  if (!t.empty() && t[0] == '"') {
    if (program.program.find('"') != std::string::npos) __builtin_trap();
  } else if (program.program + program.options != t) {
    __builtin_trap();
  }
  return 0;
}
