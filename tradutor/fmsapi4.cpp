// espeak-ng runs in its synchronous mode on the program's own thread: every
// piece of sound it makes (a tenth of a second) goes straight to the wave
// output, which waits for room in its queue while checking the keys. So a
// text is handed over as fast as the device takes it, and a pending key both
// silences the queue and ends the synthesis at the next piece.
#include "tradutor/fmsapi4.h"

#include <espeak-ng/speak_lib.h>

#include <deque>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/text1252.h"
#include "tradutor/fmwav.h"

namespace fmsapi4 {

namespace {

constexpr int pieceMs = 100;
constexpr int defaultRate = espeakRATE_NORMAL;
constexpr int defaultPitch = 50;

struct State {
  bool initialized = false;  // the library is set up once per process
  bool open = false;         // between a successful start and finish
  int sampleRate = 0;
  bool synthesizing = false;
  bool abort = false;
  // Texts handed over while a synthesis runs (something spoke from inside the
  // waits of the wave output); they follow the current one.
  std::deque<std::string> waiting;
};

State& st() {
  static State s;
  return s;
}

bool keyStops() { return fmwav::keyStopsPlayback && fmwin::keyPressed(); }

int onSound(short* samples, int count, espeak_EVENT*) {
  State& s = st();
  if (s.abort) return 1;
  if (samples != nullptr && count > 0) {
    fmwav::playEngineSound(samples, static_cast<size_t>(count), static_cast<uint32_t>(s.sampleRate));
  }
  if (keyStops()) s.abort = true;
  return s.abort ? 1 : 0;
}

// False when espeak-ng reports an error.
bool synthesize(const std::string& text) {
  for (const std::string& piece : splitAtBlanks(text, maxTextBytes)) {
    const std::string utf8 = platform::ansiToUtf8(piece);
    espeak_ERROR e = espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0,
                                  espeakCHARS_UTF8, nullptr, nullptr);
    if (e != EE_OK) return false;
    if (st().abort) break;
  }
  return true;
}

bool initialize() {
  State& s = st();
  if (!s.initialized) {
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, pieceMs, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) return false;
    s.sampleRate = rate;
    espeak_SetSynthCallback(onSound);
    s.initialized = true;
  }
  return true;
}

struct VoiceEntry {
  std::string name;
  std::string language;
};

std::vector<VoiceEntry> orderedVoices() {
  std::vector<VoiceEntry> all;
  const espeak_VOICE** list = espeak_ListVoices(nullptr);
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
    // languages: a priority byte, then the first language's name.
    const char* languages = list[i]->languages;
    std::string language = languages != nullptr && languages[0] != 0 ? languages + 1 : "";
    all.push_back({list[i]->name != nullptr ? list[i]->name : "", language});
  }
  std::vector<std::string> languages;
  for (const VoiceEntry& v : all) languages.push_back(v.language);
  std::vector<VoiceEntry> ordered;
  for (size_t i : fmsapi::voiceOrder(languages)) ordered.push_back(all[i]);
  return ordered;
}

}  // namespace

std::vector<std::string> splitAtBlanks(const std::string& text, size_t limit) {
  std::vector<std::string> pieces;
  if (limit == 0) limit = 1;
  size_t from = 0;
  while (text.size() - from > limit) {
    size_t cut = text.find_last_of(' ', from + limit);
    if (cut == std::string::npos || cut <= from) cut = from + limit;  // one long word
    pieces.push_back(text.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

std::vector<std::string> voiceNames() {
  std::vector<std::string> names;
  if (!initialize()) return names;
  for (const VoiceEntry& v : orderedVoices()) names.push_back(v.name);
  return names;
}

bool sapi4Start(int voice, int rate, int pitch) {
  State& s = st();
  s.open = false;
  if (voice == 0) voice = 1;
  if (voice < 0 || !initialize()) return false;
  std::vector<VoiceEntry> voices = orderedVoices();
  if (static_cast<size_t>(voice) > voices.size()) return false;
  if (espeak_SetVoiceByName(voices[static_cast<size_t>(voice) - 1].name.c_str()) != EE_OK) return false;
  // No sound device: the built-in voice speaks (and is as silent).
  if (fmwav::setWaveFormat(static_cast<uint32_t>(s.sampleRate), 16, 1) != 0) return false;
  espeak_SetParameter(espeakRATE, rate != 0 ? rate : defaultRate, 0);
  espeak_SetParameter(espeakPITCH, pitch != 0 ? pitch : defaultPitch, 0);
  s.open = true;
  return true;
}

void sapi4Finish() {
  sapi4Stop();
  st().open = false;
}

void sapi4Speak(const std::string& given) {
  State& s = st();
  std::string text = FmCrt::trimBlanks(given);
  if (!s.open || text.empty()) return;
  // A lone digit would be read as a key name; with a dot it is the number.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') text += '.';
  if (keyStops()) return;
  if (s.synthesizing) {
    s.waiting.push_back(text);
    return;
  }
  s.synthesizing = true;
  s.abort = false;
  bool ok = synthesize(text);
  while (ok && !s.abort && !s.waiting.empty()) {
    std::string next = std::move(s.waiting.front());
    s.waiting.pop_front();
    ok = synthesize(next);
  }
  s.synthesizing = false;
  if (!ok) sapi4Stop();
}

bool sapi4IsSpeaking(bool queuedOnly) {
  State& s = st();
  if (s.synthesizing) return true;
  return !queuedOnly && s.open && fmwav::wavePlaying();
}

void sapi4Stop() {
  State& s = st();
  if (s.synthesizing) s.abort = true;
  s.waiting.clear();
  fmwav::waveStop();
}

fmsapi::Engine engine() {
  fmsapi::Engine e;
  e.start = sapi4Start;
  e.finish = sapi4Finish;
  e.speak = sapi4Speak;
  e.isSpeaking = sapi4IsSpeaking;
  e.stop = sapi4Stop;
  return e;
}

}  // namespace fmsapi4
