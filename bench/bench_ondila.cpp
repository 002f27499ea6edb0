// Ondila against espeak-ng on the 700-word test text.
//
// BM_OndilaToFile: the whole text through Ondila's stages and our diphone
// renderer into a wave file, paragraph by paragraph as the speech layer would
// hand it over. It reports, in the same run, how many times faster it is than
// espeak-ng writing the same text (espeak-ng -v pt-br -w; goal: at least 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/FmCrt_console.h"
#include "ondila/uttsOndila.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "tests/support/test_env.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The build folder (this program lives in <build>/bench) and the source tree,
// unless the environment names them.
std::string buildFolder() {
  if (std::getenv("FALMIRA_BUILD_DIR") != nullptr) return testenv::buildDir();
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "." : exe.parent_path().parent_path().string();
}
std::string sourceFolder() {
  return std::getenv("FALMIRA_SOURCE") != nullptr ? testenv::sourceDir() : FALMIRA_SOURCE_DIR;
}

double espeakSeconds(const std::string& utf8, const std::string& out) {
  const std::string espeak = platform::findProgram("espeak-ng");
  if (espeak.empty()) return -1;
  const auto t0 = std::chrono::steady_clock::now();
  int code = -1;
  const pid_t pid = platform::spawnProgram({espeak, "-v", "pt-br", "-w", out, utf8});
  if (pid <= 0 || !platform::waitProgram(pid, -1, code) || code != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_OndilaToFile(benchmark::State& state) {
  testenv::ScratchSettings settings;
  const std::string family = buildFolder();
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family);
  const std::string utf8 = slurp(sourceFolder() + "/tests/fixtures/texto_voz.txt");
  std::vector<std::string> paragraphs;
  std::istringstream lines(platform::utf8ToAnsi(utf8));
  for (std::string line; std::getline(lines, line);) paragraphs.push_back(line);
  const std::string data = family + "/ondilatts/portug";
  const std::string out = settings.root() + "/ondila.wav";
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ondila::ondilaSetOutputFile(out);
    if (!ondila::ondilaOpen("br4", data + ".nrl", data + ".exc", data + ".abr", data + ".pro", data + ".dfn")) {
      state.SkipWithError("Ondila data missing in the build folder");
      return;
    }
    ondila::ondilaSetProsody(1.0, 0.8);
    for (const std::string& p : paragraphs) ondila::ondilaSpeak(p);
    ondila::ondilaClose();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double ours = total / double(state.iterations());
  state.counters["audio_s"] = double(std::filesystem::file_size(out) - 44) / 32000.0;
  const double theirs = espeakSeconds(utf8, settings.root() + "/espeak.wav");
  if (theirs > 0) {
    state.counters["espeak_s"] = theirs;
    state.counters["x_faster"] = theirs / ours;
  }
}
BENCHMARK(BM_OndilaToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
