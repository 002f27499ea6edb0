/*
 * Reads the voice test text from the source tree and times espeak-ng writing it to a WAV file. It
 * then puts that time, and the ratio to a given time, into a benchmark's counters.
 * compareWithEspeak calls espeakSeconds once, so its espeak_s figure comes from a single run.
 */
#include "bench/espeak_comparison.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/process.h"
#include "tests/support/test_env.h"

namespace benchvoice {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sourceFolder() {
  // When FALMIRA_SOURCE is set, the folder comes from testenv::sourceDir(); otherwise it comes
  // from the compile-time FALMIRA_SOURCE_DIR.
  return std::getenv("FALMIRA_SOURCE") != nullptr ? testenv::sourceDir() : FALMIRA_SOURCE_DIR;
}

std::string testTextUtf8() { return slurp(sourceFolder() + "/tests/fixtures/texto_voz.txt"); }

double espeakSeconds(const std::string& utf8, const std::string& out) {
  const std::string espeak = platform::findProgram("espeak-ng");
  if (espeak.empty()) return -1;
  const auto t0 = std::chrono::steady_clock::now();
  int code = -1;
  const pid_t pid = platform::spawnProgram({espeak, "-v", "pt-br", "-w", out, utf8});
  // The wait has no time limit (-1). A failed spawn, a failed wait and a non-zero exit all give
  // -1.
  if (pid <= 0 || !platform::waitProgram(pid, -1, code) || code != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void compareWithEspeak(benchmark::State& state, double ours, const std::string& utf8,
                       const std::string& folder) {
  const double theirs = espeakSeconds(utf8, folder + "/espeak.wav");
  // When espeak-ng is missing or fails, no counter is added. Otherwise, 2.0 s for espeak-ng
  // against 0.1 s of ours gives x_faster 20.
  if (theirs <= 0) return;
  state.counters["espeak_s"] = theirs;
  state.counters["x_faster"] = theirs / ours;
}

}  // namespace benchvoice
