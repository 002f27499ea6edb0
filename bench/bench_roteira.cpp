// The interpreter's speed on a loop of ordinary statements, and the resident
// memory of the roteira program running a short script.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "roteira/roteira.h"
#include "rvinfo/rvinfo_script.h"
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

// rvinfo's description step on a page whose description is `lines` empty
// lines (the JSON escape \n, two bytes each): the built-in script's own lines
// from "@obtemdescricaovideo" on, after a prelude that reads the page. Time
// grows with the description's size, not with its square.
void BM_RvinfoDescricao(benchmark::State& state) {
  testenv::ScratchSettings settings;
  const std::string dir = settings.root();
  std::string page = "<html>\"shortDescription\":\"";
  for (int64_t i = 0; i < state.range(0); ++i) page += "\\n";
  page += "fim\",\"isLive\":false</html>\n";
  testenv::writeFile(dir + "/pagina.html", page);
  std::vector<std::string> lines = {
      "seja m \"\"",
      "abre #2 \"" + dir + "/pagina.html\"",
      "le #2 w",
      "checa f",
      "enquanto f = 0",
      "concatena m w",
      "le #2 w",
      "checa f",
      "fim enquanto",
      "fecha #2",
      "abre #1 \"" + dir + "/detalhes.txt\" &",
      "chama @obtemdescricaovideo",
      "fecha #1",
      "termina mudo",
  };
  std::vector<std::string> script = rvinfo::builtInScript();
  auto from = std::find(script.begin(), script.end(), "@obtemdescricaovideo");
  auto to = std::find(from, script.end(), "retorna");
  if (to != script.end()) lines.insert(lines.end(), from, to + 1);
  for (auto _ : state) {
    roteira::resetInterpreter();
    int n = 0;
    for (const std::string& line : lines) roteira::addScriptLine(line, ++n);
    roteira::RunResult r = roteira::runScript();
    if (r.code != 0) state.SkipWithError("the script failed");
  }
  // One line per \n, the last one ("fim") included.
  if (testenv::readFile(dir + "/detalhes.txt").size() != static_cast<size_t>(state.range(0)) * 2 + 5)
    state.SkipWithError("wrong description");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RvinfoDescricao)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(500000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
