// The interpreter's speed on a loop of ordinary statements, and the resident
// memory of the roteira program running a short script.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "roteira/roteira.h"
#include "tests/support/test_env.h"

namespace {

// 100,000 turns of REPETE with SOMA, CONCATENA and a SE.
void BM_RepeteCemMil(benchmark::State& state) {
  const char* lines[] = {
      "seja s 0", "seja t \"\"", "seja c 0",
      "repete i 100000",
      "soma s 1",
      "concatena t \"x\"",
      "se s > 50000 soma c 1",
      "fim repete",
  };
  for (auto _ : state) {
    roteira::resetInterpreter();
    int n = 0;
    for (const char* line : lines) roteira::addScriptLine(line, ++n);
    roteira::RunResult r = roteira::runScript();
    if (r.code != 0) state.SkipWithError("the script failed");
  }
}
BENCHMARK(BM_RepeteCemMil)->Unit(benchmark::kMillisecond)->Iterations(3);

// The roteira program copies its own peak resident size (VmHWM) into a file.
void BM_RoteiraMemoria(benchmark::State& state) {
  testenv::ScratchSettings settings;
  const std::string dir = settings.root();
  testenv::writeFile(dir + "/memoria.rot",
                     "seja x params\r\nseja o palavra 2 x\r\nabre #1 o &\r\n"
                     "abre #2 \"/proc/self/status\"\r\nle #2 l\r\ncheca f\r\n"
                     "enquanto f = 0\r\nse l =* \"VmHWM\" escreve #1 l\r\nle #2 l\r\ncheca f\r\n"
                     "fim enquanto\r\nfecha #2\r\nfecha #1\r\ntermina mudo\r\n");
  double kib = 0;
  for (auto _ : state) {
    platform::SpawnOptions options;
    options.stdinFile = "/dev/null";
    pid_t pid = platform::spawnProgram(
        {testenv::buildDir() + "/roteira", dir + "/memoria.rot", dir + "/hwm.txt"}, options);
    int code = 0;
    if (pid <= 0 || !platform::waitProgram(pid, 20000, code)) state.SkipWithError("roteira did not run");
    std::istringstream line(testenv::readFile(dir + "/hwm.txt"));
    std::string key;
    line >> key >> kib;
  }
  state.counters["VmHWM_kB"] = kib;
}
BENCHMARK(BM_RoteiraMemoria)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
