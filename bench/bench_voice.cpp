// The built-in voice against espeak-ng on the 700-word test text.
//
// BM_BuiltinVoice: rules and diphone synthesis of the whole text, written to a
// WAV file. BM_EspeakToFile: espeak-ng -v pt-br -w of the same text. The
// first reports, in the same run, how many times faster it is than espeak-ng
// (goal: at least 10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/FmCrt_console.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "tests/support/test_env.h"
#include "tradutor/fmdifone.h"
#include "tradutor/fmregras.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The build folder holding the voice data (this program lives in <build>/bench)
// and the source tree, unless the environment names them.
std::string buildFolder() {
  if (std::getenv("FALMIRA_BUILD_DIR") != nullptr) return testenv::buildDir();
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "." : exe.parent_path().parent_path().string();
}
std::string sourceFolder() {
  return std::getenv("FALMIRA_SOURCE") != nullptr ? testenv::sourceDir() : FALMIRA_SOURCE_DIR;
}

std::string textUtf8() { return slurp(sourceFolder() + "/tests/fixtures/texto_voz.txt"); }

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
  if (!run.empty()) runs.push_back(run);
  return runs;
}

void toFile(const uint8_t* image, size_t size, void* context) {
  static_cast<std::ofstream*>(context)->write(reinterpret_cast<const char*>(image + 44),
                                              std::streamsize(size - 44));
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

void BM_BuiltinVoice(benchmark::State& state) {
  testenv::ScratchSettings settings;
  const std::string family = buildFolder();
  FmCrt::writeSetting("TRADUTOR", "dirLetras", family + "/som/letras");
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", family + "/som/difones");
  if (fmdifone::diphoneOpen() != 0) {
    state.SkipWithError("voice data missing in the build folder");
    return;
  }
  const std::string utf8 = textUtf8();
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
  fmdifone::setSoundSink(nullptr, nullptr);
  fmdifone::diphoneClose();
  const double ours = total / double(state.iterations());
  const double theirs = espeakSeconds(utf8, settings.root() + "/espeak.wav");
  if (theirs > 0) {
    state.counters["espeak_s"] = theirs;
    state.counters["x_faster"] = theirs / ours;
  }
}
BENCHMARK(BM_BuiltinVoice)->Unit(benchmark::kMillisecond);

void BM_EspeakToFile(benchmark::State& state) {
  testenv::ScratchSettings settings;
  const std::string utf8 = textUtf8();
  for (auto _ : state) {
    if (espeakSeconds(utf8, settings.root() + "/espeak.wav") < 0) {
      state.SkipWithError("espeak-ng not available");
      return;
    }
  }
}
BENCHMARK(BM_EspeakToFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
