// executeLine on random lines: conditions, expressions, readers, SEJA, lists,
// text commands and the control statements, with no keyboard, console output
// or file system commands. Each input is a small script whose lines are
// stored and then executed one by one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/fmwin.h"
#include "roteira/roteira.h"
#include "roteira/roteira_values.h"

namespace {

constexpr int maxLines = 64;
// SUBSTITUI with an empty old text multiplies a value's length by the new
// text's length plus one, so values are kept small enough that one more line
// cannot grow them beyond a few megabytes.
constexpr size_t maxStoredText = 4096;

bool pureCommand(std::string_view w) {
  static const char* const allowed[] = {
      "SE", "SENAO", "SEN\xC3O", "ENQUANTO", "REPETE", "FIM", "CHAMA", "RETORNA", "DESVIA",
      "TERMINA", "CMD", "SEJA", "CHECA", "LISTA", "SOMA", "SUBTRAI", "MULTIPLICA", "DIVIDE",
      "CONCATENA", "COPIA", "DELETA", "SUBSTITUI", "ANSIPARAUTF8", "UTF8PARAANSI", "HTTP",
      "CODBASE64", "DECODBASE64", "REMOVEQUOTED", "ADQUOTED"};
  for (const char* a : allowed) {
    if (w == a) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
  // Messages of failing statements go to the console, copied to standard
  // output; keep the fuzzer's output readable.
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, 1);
  roteira::resetInterpreter();
  roteira::state().commandAllowed = pureCommand;
  // A key left waiting silences speech at once, so the messages of failing
  // statements cost no speaking time; no allowed command reads keys.
  const uint8_t key = 'z';
  fmwin::queueKey(&key, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  roteira::clearVariableStore();
  auto& s = roteira::state();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int count = 0;
  while (!input.empty() && count < maxLines) {
    size_t end = input.find('\n');
    roteira::addScriptLine(std::string(input.substr(0, end)), ++count);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  s.callDepth = 0;
  s.stopRequested = false;
  for (int n = 1; n <= count; ++n) {
    s.currentLine = n;
    roteira::executeLine(s.lines[n], false);
    if (s.currentLine < 0 || s.currentLine > s.lineCount + 1 || s.callDepth < 0 ||
        s.callDepth > roteira::maxCallDepth) {
      std::abort();
    }
    if (roteira::storedTextSize() > maxStoredText) break;
  }
  s.lineCount = 0;
  return 0;
}
