// How fast a key silences speech: a long text plays with the built-in voice
// into the capture device (paced like a sound card); a key arrives through the
// console at a fixed moment; the time from its arrival to the end of the sound
// in the capture file is the latency (goal: at most 20 ms). The SDL device
// adds its own buffer on top (about 10 ms: 128 frames at 11025 Hz). The same
// for espeak-ng (kind 4, goal 20 ms) and, for speech-dispatcher (kind 5, goal
// 50 ms), the time from the key to the daemon's cancel event, with the times
// to the cancel sent and to the daemon's answer beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/audio.h"
#include "platform/console_backend.h"
#include "tests/support/private_speechd.h"
#include "tests/support/test_env.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmSapi5.h"
#include "tradutor/fmsapi4.h"
#include "tradutor/fmwav.h"

namespace {

using Clock = std::chrono::steady_clock;

// A console surface whose only input is one key, arriving at a set time.
class ScheduledKeyBackend final : public platform::ConsoleBackend {
 public:
  Clock::time_point keyAt = Clock::time_point::max();
  Clock::time_point delivered{};
  bool sent = false;

  const char* name() const override { return "agendada"; }
  bool open(const platform::ConsoleConfig&) override { return true; }
  void close() override {}
  void drawRun(int, int, int, const uint8_t*, const uint8_t*, const platform::Rgb*) override {}
  void redrawAll(const uint8_t*, const uint8_t*, const platform::Rgb*) override {}
  void setTitle(const std::string&) override {}
  void setClipboard(const std::string&) override {}
  bool getClipboard(std::string&) override { return false; }
  bool pollEvents(platform::InputSink& sink, int timeoutMs) override {
    auto now = Clock::now();
    if (!sent && timeoutMs > 0) {
      auto until = std::min(keyAt, now + std::chrono::milliseconds(timeoutMs));
      if (until > now) std::this_thread::sleep_until(until);
      now = Clock::now();
    } else if (timeoutMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    }
    if (sent || now < keyAt) return false;
    sent = true;
    delivered = Clock::now();
    platform::InputEvent ev;
    ev.kind = platform::InputEvent::Kind::Char;
    ev.ch = 'x';
    sink.onInput(ev);
    return true;
  }
};

// The capture device, noting when it was told to drop what it still held:
// from then on the file gets no more sound.
class TimedCapture final : public platform::AudioOutput {
 public:
  TimedCapture(std::unique_ptr<platform::AudioOutput> inner, Clock::time_point* cleared)
      : inner_(std::move(inner)), cleared_(cleared) {}
  bool open(const platform::AudioFormat& f) override { return inner_->open(f); }
  void close() override { inner_->close(); }
  bool isOpen() const override { return inner_->isOpen(); }
  platform::AudioFormat openFormat() const override { return inner_->openFormat(); }
  bool queue(const uint8_t* d, size_t n) override { return inner_->queue(d, n); }
  size_t queuedBytes() override { return inner_->queuedBytes(); }
  void clear() override {
    bool had = inner_->queuedBytes() > 0;
    inner_->clear();
    if (had && *cleared_ == Clock::time_point{}) *cleared_ = Clock::now();
  }

 private:
  std::unique_ptr<platform::AudioOutput> inner_;
  Clock::time_point* cleared_;
};

std::string wave(size_t samples, uint8_t level) {
  std::string data;
  for (size_t i = 0; i < samples; ++i) data += static_cast<char>(i % 20 < 10 ? level : 256 - level);
  uint8_t h[44];
  FmCrt::makeWaveHeader(h, static_cast<uint32_t>(data.size()), 11025, 8, 1);
  return std::string(reinterpret_cast<char*>(h), 44) + data;
}

void BM_KeyToSilence(benchmark::State& state) {
  testenv::ScratchSettings settings;
  std::string letters = settings.root() + "/letras/";
  std::filesystem::create_directories(letters);
  // Every digit spelled as a 0.3 s recording: a long text of digits and dashes.
  for (int c = 0; c < 256; ++c) {
    testenv::writeFile(letters + "_" + std::to_string(c) + ".wav", wave(3300, 200));
  }
  testenv::writeFile(letters + "_unknown.wav", wave(3300, 200));
  FmCrt::setSoundDirectories(settings.root(), letters);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "1-2-3-4-5-6-7-8-9 ";

  auto* backend = new ScheduledKeyBackend;
  fmwin::useBackend(std::unique_ptr<platform::ConsoleBackend>(backend));
  double worst = 0;
  int run = 0;
  for (auto _ : state) {
    std::string path = settings.root() + "/captura" + std::to_string(run++) + ".wav";
    Clock::time_point silenced{};
    fmwav::useOutput(
        std::make_unique<TimedCapture>(platform::makeCaptureOutput(path, true), &silenced));
    fmwin::clearKeyQueue();
    backend->sent = false;
    backend->keyAt = Clock::now() + std::chrono::milliseconds(700);
    FmCrt::speakText(text);
    fmwav::useOutput(nullptr);  // closes the capture: what played is written
    if (silenced == Clock::time_point{}) {
      state.SkipWithError("o som terminou sem ser interrompido");
      break;
    }
    double latency = std::chrono::duration<double>(silenced - backend->keyAt).count();
    worst = std::max(worst, latency);
    state.SetIterationTime(std::max(latency, 0.0));
  }
  state.counters["pior_ms"] = worst * 1000;
}

BENCHMARK(BM_KeyToSilence)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The same with the family's own voice (letters, words and diphones of the
// build folder): the key may arrive while a run of letters is being made.
void BM_KeyToSilenceBuiltInVoice(benchmark::State& state) {
  testenv::ScratchSettings settings;
  const std::string family = testenv::buildDir();
  if (!std::filesystem::exists(family + "/som/difones/DIFONES2.IND")) {
    state.SkipWithError("sem dados de voz na pasta da fam\xC3\xADlia");
    return;
  }
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family);
  std::string text;
  for (int i = 0; i < 30; ++i) {
    text += "O rato roeu a roupa do rei de Roma, e a rainha com raiva resolveu remendar. ";
  }
  auto* backend = new ScheduledKeyBackend;
  fmwin::useBackend(std::unique_ptr<platform::ConsoleBackend>(backend));
  FmCrt::initSpeech(3, "");
  double worst = 0;
  int run = 0;
  for (auto _ : state) {
    std::string path = settings.root() + "/voz" + std::to_string(run++) + ".wav";
    Clock::time_point silenced{};
    fmwav::useOutput(
        std::make_unique<TimedCapture>(platform::makeCaptureOutput(path, true), &silenced));
    fmwin::clearKeyQueue();
    backend->sent = false;
    backend->keyAt = Clock::now() + std::chrono::milliseconds(900 + 137 * run);
    FmCrt::speakText(text);
    fmwav::useOutput(nullptr);
    if (silenced == Clock::time_point{}) silenced = Clock::now();  // nothing was queued
    double latency = std::chrono::duration<double>(silenced - backend->keyAt).count();
    worst = std::max(worst, latency);
    state.SetIterationTime(std::max(latency, 0.0));
  }
  state.counters["pior_ms"] = worst * 1000;
}

BENCHMARK(BM_KeyToSilenceBuiltInVoice)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

std::string longSentences() {
  std::string text;
  for (int i = 0; i < 30; ++i) {
    text += "O rato roeu a roupa do rei de Roma, e a rainha com raiva resolveu remendar. ";
  }
  return text;
}

void BM_KeyToSilenceEspeak(benchmark::State& state) {
  testenv::ScratchSettings settings;
  auto* backend = new ScheduledKeyBackend;
  fmwin::useBackend(std::unique_ptr<platform::ConsoleBackend>(backend));
  const std::string text = longSentences();
  double worst = 0;
  int run = 0;
  for (auto _ : state) {
    std::string path = settings.root() + "/espeak" + std::to_string(run++) + ".wav";
    Clock::time_point silenced{};
    fmwav::useOutput(
        std::make_unique<TimedCapture>(platform::makeCaptureOutput(path, true), &silenced));
    if (!fmsapi4::sapi4Start(1, 0, 0)) {
      state.SkipWithError("espeak-ng n\xC3\xA3o abriu");
      break;
    }
    fmwin::clearKeyQueue();
    backend->sent = false;
    backend->keyAt = Clock::now() + std::chrono::milliseconds(900 + 137 * run);
    fmsapi4::sapi4Speak(text);
    fmwav::useOutput(nullptr);
    if (silenced == Clock::time_point{}) {
      state.SkipWithError("o som terminou sem ser interrompido");
      break;
    }
    double latency = std::chrono::duration<double>(silenced - backend->keyAt).count();
    worst = std::max(worst, latency);
    state.SetIterationTime(std::max(latency, 0.0));
  }
  fmsapi4::sapi4Finish();
  state.counters["pior_ms"] = worst * 1000;
}

BENCHMARK(BM_KeyToSilenceEspeak)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// speech-dispatcher on a daemon of the benchmark's own; the program waits for
// the text as the speech layer does, and the key arrives during the speech.
void BM_KeyToCancelSpeechDispatcher(benchmark::State& state) {
  testenv::ScratchSettings settings;
  // Unpaced: the time is the daemon's own, not a test pipe's. Argument 0: the
  // module started through fmmodulo, as the README sets it up; 1: as
  // speech-dispatcher installs it, with the system's pipe.
  testenv::PrivateSpeechd daemon(settings.root() + "/speechd", false,
                                 state.range(0) == 0 ? testenv::PrivateSpeechd::Module::ThroughFmmodulo
                                                     : testenv::PrivateSpeechd::Module::AsInstalled);
  if (!daemon.ready()) {
    state.SkipWithError("speech-dispatcher n\xC3\xA3o iniciou");
    return;
  }
  ::setenv("SPEECHD_ADDRESS", daemon.address().c_str(), 1);
  const std::string family = testenv::buildDir();
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family);
  FmCrt::writeSetting("TRADUTOR", "SAPI", "Sim");
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "5");
  auto* backend = new ScheduledKeyBackend;
  fmwin::useBackend(std::unique_ptr<platform::ConsoleBackend>(backend));
  FmCrt::initSpeech(3, "");
  if (!FmCrt::engineActive) {
    state.SkipWithError("sem conex\xC3\xA3o com o speech-dispatcher");
    return;
  }
  const std::string text = longSentences();
  double worst = 0, worstAnswer = 0, worstSent = 0;
  for (auto _ : state) {
    fmwin::clearKeyQueue();
    backend->sent = false;
    backend->keyAt = Clock::time_point::max();
    FmCrt::speakText(text);
    auto begun = [] {
      auto p = fmSapi5::progress();
      return p.lastSent > 0 && p.lastBegun >= p.lastSent;
    };
    auto until = Clock::now() + std::chrono::seconds(30);
    while (!begun() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    backend->keyAt = Clock::now() + std::chrono::milliseconds(300);
    FmCrt::waitPendingSpeech();  // the key stops it: the cancel has been sent
    const double sent = std::chrono::duration<double>(Clock::now() - backend->delivered).count();
    fmSapi5::awaitCancelAnswer();
    const double answered = std::chrono::duration<double>(Clock::now() - backend->delivered).count();
    auto cancelled = [] {
      auto p = fmSapi5::progress();
      return p.lastCancelled >= p.lastSent;
    };
    until = Clock::now() + std::chrono::seconds(5);
    while (!cancelled() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!cancelled()) {
      state.SkipWithError("o daemon n\xC3\xA3o avisou o cancelamento");
      break;
    }
    double latency = std::chrono::duration<double>(Clock::now() - backend->delivered).count();
    worst = std::max(worst, latency);
    worstAnswer = std::max(worstAnswer, answered);
    worstSent = std::max(worstSent, sent);
    state.SetIterationTime(latency);
  }
  fmwin::clearKeyQueue();
  FmCrt::finishSpeech();
  ::unsetenv("SPEECHD_ADDRESS");
  state.counters["pior_ms"] = worst * 1000;               // to the cancel event
  state.counters["pior_resposta_ms"] = worstAnswer * 1000;  // to the daemon's answer
  state.counters["pior_envio_ms"] = worstSent * 1000;       // to the cancel sent, the key acted upon
}

BENCHMARK(BM_KeyToCancelSpeechDispatcher)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
