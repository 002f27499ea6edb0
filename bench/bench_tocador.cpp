// The spoken player's answer to a key: the wall time from the key reaching
// the player screen to its answer being spoken, through the real mpv's IPC
// (paused on a local clip made by ffmpeg, null outputs). Goal: p99 under
// 100 ms per key; mpv's own reply is part of the time measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "console/fmwin.h"
#include "platform/memory_backend.h"
#include "platform/process.h"
#include "rolvista/rv_tocador_internal.h"
#include "tests/support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string makeClip(const std::string& dir) {
  std::string ffmpeg = platform::findProgram("ffmpeg");
  if (ffmpeg.empty()) return {};
  std::string out = dir + "/clip.mkv";
  platform::SpawnOptions o;
  o.stdoutFile = dir + "/ffmpeg.log";
  pid_t pid = platform::spawnProgram({ffmpeg, "-nostdin", "-f", "lavfi", "-i", "sine=frequency=440:duration=120",
                                      "-c:a", "aac", "-y", out},
                                     o);
  int code = -1;
  return pid > 0 && platform::waitProgram(pid, 60000, code) && code == 0 ? out : std::string();
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Each iteration is one pair of keys that undo each other (key1, key2).
void runKeys(benchmark::State& state, uint8_t key1, uint8_t ext1, uint8_t key2, uint8_t ext2) {
  testenv::ScratchSettings settings;
  ::setenv("XDG_RUNTIME_DIR", settings.root().c_str(), 1);
  fmwin::useBackend(std::make_unique<platform::MemoryBackend>());
  fmwin::ensureConsoleWindow();
  std::string clip = makeClip(settings.root());
  std::string mpv = platform::findProgram("mpv");
  if (clip.empty() || mpv.empty()) {
    state.SkipWithError("mpv or ffmpeg is not installed");
    return;
  }
  rv_tocador::Session s;
  s.link = "https://www.youtube.com/watch?v=bench";
  if (!rv_tocador::startPlayer(s, {mpv, clip, "--no-config", "--ao=null", "--vo=null", "--pause", "--idle=no"})) {
    state.SkipWithError("the player did not start");
    return;
  }
  rv_mpvipc::Json duration;
  for (int i = 0; i < 500 && !s.ipc.request(rv_mpvipc::Json::array({"get_property", "duration"}), duration); ++i)
    fmwin::waitMessage(20);
  std::vector<double> perKey;
  for (auto _ : state) {
    for (auto [key, ext] : {std::pair{key1, ext1}, std::pair{key2, ext2}}) {
      auto start = Clock::now();
      rv_tocador::handleKey(s, key, ext);
      perKey.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  rv_tocador::stopPlayer(s);
  ::unsetenv("XDG_RUNTIME_DIR");
  state.counters["keys"] = static_cast<double>(perKey.size());
  state.counters["p50_ms"] = pct(perKey, 0.50);
  state.counters["p99_ms"] = pct(perKey, 0.99);
  state.counters["max_ms"] = pct(perKey, 1.0);
}

void BM_VolumeUpDown(benchmark::State& state) { runKeys(state, 0, fmwin::key::Up, 0, fmwin::key::Down); }
void BM_SeekRightLeft(benchmark::State& state) { runKeys(state, 0, fmwin::key::Right, 0, fmwin::key::Left); }
void BM_SpeedFasterSlower(benchmark::State& state) { runKeys(state, ']', 0, '[', 0); }
void BM_PositionTwice(benchmark::State& state) { runKeys(state, 'T', 0, 'T', 0); }

BENCHMARK(BM_VolumeUpDown)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekRightLeft)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeedFasterSlower)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PositionTwice)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
