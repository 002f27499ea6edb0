// Ondila against espeak-ng on the 700-word test text.
//
// BM_OndilaToFile: the whole text through Ondila's stages and our diphone
// renderer into a wave file, paragraph by paragraph as the speech layer would
// hand it over. It reports, in the same run, how many times faster it is than
// espeak-ng writing the same text (espeak-ng -v pt-br -w; goal: at least 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/espeak_comparison.h"
#include "console/FmCrt_console.h"
#include "ondila/uttsOndila.h"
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

}  // namespace

BENCHMARK_MAIN();
