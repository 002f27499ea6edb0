// 10,000 lines written through the console's standard output (writeLn: the
// bytes, the line end, the scroll and keyPressed), on the memory surface and
// on the terminal surface writing to /dev/null. Reported as lines per second
// (items_per_second); the goal in memory is at least 200,000.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "console/fmwin.h"
#include "platform/memory_backend.h"
#include "platform/terminal_backend.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kLines = 10000;

void writeLines(benchmark::State& state) {
  std::string line = "Resultado 0000: um video qualquer com um titulo razoavelmente longo";
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      line[10] = static_cast<char>('0' + i / 1000 % 10);
      line[13] = static_cast<char>('0' + i % 10);
      fmwin::writeLn(line);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_LinesInMemory(benchmark::State& state) {
  testenv::ScratchSettings settings;
  fmwin::useBackend(std::make_unique<platform::MemoryBackend>());
  fmwin::ensureConsoleWindow();
  writeLines(state);
}
BENCHMARK(BM_LinesInMemory)->Unit(benchmark::kMillisecond);

void BM_LinesThroughTheTerminal(benchmark::State& state) {
  testenv::ScratchSettings settings;
  int keys[2];
  if (pipe(keys) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  platform::TerminalOptions o;
  o.inFd = keys[0];  // open and silent: no keys, no end of input
  o.outFd = ::open("/dev/null", O_WRONLY);
  o.requireTty = false;
  o.trueColour = 1;
  fmwin::useBackend(platform::makeTerminalBackend(o));
  fmwin::ensureConsoleWindow();
  fmwin::textBackground(1);
  writeLines(state);
  fmwin::useBackend(std::make_unique<platform::MemoryBackend>());
  ::close(o.outFd);
  ::close(keys[0]);
  ::close(keys[1]);
}
BENCHMARK(BM_LinesThroughTheTerminal)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
