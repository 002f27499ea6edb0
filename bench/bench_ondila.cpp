// Ondila against espeak-ng on the 700-word test text.
//
// BM_OndilaToFile: the whole text through Ondila's stages and our diphone
// renderer into a wave file, paragraph by paragraph as the speech layer would
// hand it over. It reports, in the same run, how many times faster it is than
// espeak-ng writing the same text (espeak-ng -v pt-br -w; goal: at least 1).
//
// BM_OndilaMemoria/KB: fala --wav with Ondila chosen, on KB kilobytes of
// digits, as a whole process; reports its peak resident size (pico_kB). The
// goal is a flat peak: ten times the text, about the same memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/espeak_comparison.h"
#include "console/FmCrt_console.h"
#include "ondila/uttsOndila.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "tests/support/test_env.h"

namespace {

void BM_OndilaToFile(benchmark::State& state) {
  testenv::ScratchSettings settings;
  const std::string family = testenv::buildDir();
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family);
  const std::string utf8 = benchvoice::testTextUtf8();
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
  state.counters["audio_s"] = double(std::filesystem::file_size(out) - 44) / 32000.0;
  benchvoice::compareWithEspeak(state, total / double(state.iterations()), utf8, settings.root());
}
BENCHMARK(BM_OndilaToFile)->Unit(benchmark::kMillisecond);

void BM_OndilaMemoria(benchmark::State& state) {
  testenv::ScratchSettings settings;
  FmCrt::writeSetting("TRADUTOR", "SAPI", "Sim");
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "3");
  std::string digits;
  while (digits.size() < static_cast<size_t>(state.range(0)) * 1000) digits += "1234567890";
  double peakKiB = 0;
  for (auto _ : state) {
    platform::SpawnOptions options;
    options.stdinFile = "/dev/null";
    options.stdoutFile = "/dev/null";
    const pid_t pid = platform::spawnProgram({testenv::buildDir() + "/fala", "--wav", "/dev/null", digits}, options);
    int status = 0;
    rusage usage{};
    if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("fala did not run");
      return;
    }
    peakKiB = static_cast<double>(usage.ru_maxrss);
  }
  state.counters["pico_kB"] = peakKiB;
}
BENCHMARK(BM_OndilaMemoria)->Arg(10)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
