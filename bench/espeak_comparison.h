// What the voice benchmarks share: where the source tree is, the 700-word test
// text, and espeak-ng writing the same text, timed in the same run as the
// voice measured against it.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace benchvoice {

std::string slurp(const std::string& path);
// The source tree, unless the environment names it (testenv::buildDir()
// finds the build folder that holds the voice data).
std::string sourceFolder();
// tests/fixtures/texto_voz.txt, as UTF-8.
std::string testTextUtf8();
// Wall time of espeak-ng -v pt-br -w OUT writing the text; -1 when espeak-ng
// is missing or fails.
double espeakSeconds(const std::string& utf8, const std::string& out);
// Adds espeak_s (espeak-ng on the same text, writing into `folder`) and
// x_faster (how many times faster `ours` seconds is) to the counters.
void compareWithEspeak(benchmark::State& state, double ours, const std::string& utf8,
                       const std::string& folder);

}  // namespace benchvoice
