// The search's two hot paths: parsing a full page table (1001 results, goal
// at most 1 ms) and the local service answering the second page of a query
// it has cached (goal at most 5 ms per request, connection included).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/FmCrt_console.h"
#include "platform/process.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_main.h"
#include "tests/rvbusca/rvbusca_runner.h"
#include "tests/support/test_env.h"

namespace {

std::string fullAnswer() {
  std::string a = "<n>";
  for (int k = 1; k <= 1001; ++k) {
    std::string s = std::to_string(k);
    a += "Um título de vídeo bem comprido, número " + s +
         " 🎵 ao vivo\\abcdefg" + s + "\\1:02:" + std::to_string(10 + k % 50) +
         "\\Canal de música " + s + "\\" + "1.234.567 visualizações" +
         "\\há 3 anos<n>";
  }
  return a + "<n>";
}

void BM_ParseResults1001(benchmark::State& state) {
  testenv::ScratchSettings settings;
  std::string answer = fullAnswer();
  rv_main::pageSize = 1001;
  rv_main::currentPage = 1;
  rv_main::pageStart = 1;
  for (auto _ : state) {
    int n = rv_busca::parseResults(answer);
    if (n != 1001) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(rv_busca::listLines[1000].data());
  }
}
BENCHMARK(BM_ParseResults1001)->Unit(benchmark::kMicrosecond);

void BM_RvbuscaCachedSecondPage(benchmark::State& state) {
  testenv::ScratchSettings settings;
  FmCrt::writeSetting("RVBUSCA", "YTDLP", testenv::fakeYtdlpPath());
  ::setenv("FAKE_YTDLP_TOTAL", "1001", 1);
  testenv::RvbuscaRunner service;
  if (!service.ready()) {
    state.SkipWithError("rvbusca did not start");
    return;
  }
  testenv::HttpReply first = testenv::httpGet(service.port(), "/rvbusca/?q=gatos&limite=60");
  if (first.status != 200) state.SkipWithError("first request failed");
  for (auto _ : state) {
    testenv::HttpReply r = testenv::httpGet(service.port(), "/rvbusca/?q=gatos&limite=60");
    if (r.status != 200 || r.body.size() < 1000) state.SkipWithError("bad answer");
    benchmark::DoNotOptimize(r.body.data());
  }
}
BENCHMARK(BM_RvbuscaCachedSecondPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The service and the fake yt-dlp are found from the build folder: <build>/bench/..
  if (!std::getenv("FALMIRA_BUILD_DIR")) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) ::setenv("FALMIRA_BUILD_DIR", exe.parent_path().parent_path().c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
