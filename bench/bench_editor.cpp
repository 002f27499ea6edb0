// Keystrokes through the line editor on the in-memory console: the CPU time
// from a key reaching the program to the editor waiting for the next one
// (the field redrawn, the echo started). Goal: p99 at most 5 ms per key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/memory_backend.h"
#include "tradutor/FmCrt_speech.h"
#include "tests/support/test_env.h"

namespace {

using platform::InputEvent;
using platform::Modifiers;
using platform::VKey;

double wallMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

InputEvent charKey(uint8_t c, Modifiers m = {}) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::Char;
  ev.ch = c;
  ev.mods = m;
  return ev;
}

InputEvent extKey(VKey k, Modifiers m = {}) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::KeyDown;
  ev.vkey = k;
  ev.mods = m;
  return ev;
}

// A typing session: words typed, the cursor moved about, corrections, and
// selections, the text kept well inside its 200 characters.
std::vector<InputEvent> session(int count) {
  const Modifiers shift{true, false, false}, ctrl{false, true, false};
  const char* words[] = {"videos ", "de ", "musica ", "brasileira ", "ao ", "vivo ", "1984 "};
  std::vector<InputEvent> keys;
  int w = 0;
  while (static_cast<int>(keys.size()) < count) {
    for (int i = 0; i < 4; ++i, ++w)
      for (const char* p = words[w % 7]; *p; ++p) keys.push_back(charKey(static_cast<uint8_t>(*p)));
    for (int i = 0; i < 6; ++i) keys.push_back(extKey(VKey::Left));
    keys.push_back(extKey(VKey::Left, ctrl));
    keys.push_back(extKey(VKey::Right, shift));
    keys.push_back(extKey(VKey::Right, shift));
    keys.push_back(extKey(VKey::Right, ctrl));
    keys.push_back(extKey(VKey::Home));
    keys.push_back(extKey(VKey::Delete));
    keys.push_back(extKey(VKey::End));
    for (int i = 0; i < 12; ++i) keys.push_back(charKey(8));
    keys.push_back(charKey(8, ctrl));  // Ctrl+Backspace
  }
  keys.resize(static_cast<size_t>(count));
  keys.push_back(charKey(13));
  return keys;
}

void BM_EditLineKeystrokes(benchmark::State& state) {
  testenv::ScratchSettings settings;
  // The echo goes the whole way: the family's letters (when the voice data is
  // built) played into a capture file, as a device would play them.
  const std::string family = FmCrt::programDirectory() + "/..";
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family);
  FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "arquivo:" + settings.root() + "/eco.wav");
  FmCrt::initSpeech(0, family + "/som/rolvista");
  state.counters["letters"] = FmCrt::recordedExists("_97") ? 1 : 0;
  auto backend = std::make_unique<platform::MemoryBackend>();
  platform::MemoryBackend* mem = backend.get();
  fmwin::useBackend(std::move(backend));
  fmwin::ensureConsoleWindow();
  const int kKeys = 10000;
  const std::vector<InputEvent> keys = session(kKeys);
  std::vector<double> perKey, wallPerKey;
  for (auto _ : state) {
    perKey.clear();
    wallPerKey.clear();
    size_t next = 0;
    double delivered = 0, deliveredWall = 0;
    mem->onStarve = [&] {
      double now = threadCpuMs(), nowWall = wallMs();
      if (next > 0) {
        perKey.push_back(now - delivered);
        wallPerKey.push_back(nowWall - deliveredWall);
      }
      if (next < keys.size()) mem->inject(keys[next++]);
      delivered = threadCpuMs();
      deliveredWall = wallMs();
    };
    fmwin::gotoXY(1, 2);
    fmwin::write("Qual sua busca: ");
    std::string query;
    FmCrt::editLine(query, fmwin::whereX(), fmwin::whereY(), 200, 80, true);
    benchmark::DoNotOptimize(query);
  }
  mem->onStarve = nullptr;
  std::sort(perKey.begin(), perKey.end());
  std::sort(wallPerKey.begin(), wallPerKey.end());
  auto pctOf = [](const std::vector<double>& v, double p) {
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
  };
  auto pct = [&](double p) { return pctOf(perKey, p); };
  state.counters["wall_p50_ms"] = pctOf(wallPerKey, 0.50);
  state.counters["wall_p99_ms"] = pctOf(wallPerKey, 0.99);
  state.counters["keys"] = static_cast<double>(perKey.size());
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = perKey.empty() ? 0.0 : perKey.back();
}

BENCHMARK(BM_EditLineKeystrokes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
