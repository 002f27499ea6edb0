// The built-in voice against espeak-ng on the 700-word test text.
//
// BM_BuiltinVoice: rules and diphone synthesis of the whole text, written to a
// WAV file. BM_EspeakToFile: espeak-ng -v pt-br -w of the same text. The
// first reports, in the same run, how many times faster it is than espeak-ng
// (goal: at least 10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bench/espeak_comparison.h"
#include "console/FmCrt_console.h"
#include "platform/text1252.h"
#include "tests/support/test_env.h"
#include "tradutor/fmdifone.h"
#include "tradutor/fmregras.h"

namespace {

// Splits the text into the pieces that go to the rules one at a time. A piece is a maximal stretch
// of blanks, ASCII letters and bytes of 128 and above. Any other byte, such as a digit,
// punctuation or a line end, closes the current piece and is itself dropped. For example, "Um,
// dois 3" gives "Um" and " dois ".
std::vector<std::string> letterRuns(const std::string& text) {
  std::vector<std::string> runs;
  std::string run;
  for (const char ch : text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128) {
      run.push_back(ch);
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  // The last piece has no closing byte after it, so it is pushed here.
  if (!run.empty()) runs.push_back(run);
  return runs;
}

// Sound sink: writes each image it receives to the std::ofstream passed as context, leaving out
// the image's first 44 bytes.
void toFile(const uint8_t* image, size_t size, void* context) {
  static_cast<std::ofstream*>(context)->write(reinterpret_cast<const char*>(image + 44),
                                              std::streamsize(size - 44));
}

// Each timed iteration covers opening the output file, the rules and synthesis of every piece, and
// closing the file. Converting the text to ANSI and splitting it are done once, before timing
// starts.
void BM_BuiltinVoice(benchmark::State& state) {
  testenv::ScratchSettings settings;
  const std::string family = testenv::buildDir();
  // Both folders are written to the settings before diphoneOpen, which reads the voice data from
  // them.
  FmCrt::writeSetting("TRADUTOR", "dirLetras", family + "/som/letras");
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", family + "/som/difones");
  if (fmdifone::diphoneOpen() != 0) {
    state.SkipWithError("voice data missing in the build folder");
    return;
  }
  const std::string utf8 = benchvoice::testTextUtf8();
  const std::vector<std::string> runs = letterRuns(platform::utf8ToAnsi(utf8));
  const std::string out = settings.root() + "/voz.raw";
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    fmdifone::setSoundSink(toFile, &file);
    for (const std::string& run : runs) fmdifone::diphoneSpeak(fmregras::textToPhonetic(run));
    file.close();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // The sink is cleared before the stream it points to goes out of scope.
  fmdifone::setSoundSink(nullptr, nullptr);
  fmdifone::diphoneClose();
  // The mean seconds per iteration is the figure set against espeak-ng's single timed run.
  benchvoice::compareWithEspeak(state, total / double(state.iterations()), utf8, settings.root());
}
BENCHMARK(BM_BuiltinVoice)->Unit(benchmark::kMillisecond);

void BM_EspeakToFile(benchmark::State& state) {
  testenv::ScratchSettings settings;
  const std::string utf8 = benchvoice::testTextUtf8();
  for (auto _ : state) {
    // Only success matters here: the returned seconds are discarded, and the benchmark library
    // times each iteration itself.
    if (benchvoice::espeakSeconds(utf8, settings.root() + "/espeak.wav") < 0) {
      state.SkipWithError("espeak-ng not available");
      return;
    }
  }
}
// Fixed at three iterations, each of which launches espeak-ng on the whole text.
BENCHMARK(BM_EspeakToFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
