#include "tradutor/fmsapi.h"

#include <array>

#include "console/fmwin.h"

namespace fmsapi {

namespace {

int storedKind = 5;

std::array<Engine, 4>& engines() {
  static std::array<Engine, 4> table{};
  return table;
}

const Engine& current() { return engines()[static_cast<size_t>(classOfKind(storedKind))]; }

}  // namespace

EngineClass classOfKind(int kind) {
  switch (kind) {
    case 3: return EngineClass::Ondila;
    case 4: return EngineClass::Sapi4;
    case 54: return EngineClass::Sapi54;
    default: return EngineClass::Sapi5;
  }
}

void registerEngine(EngineClass engineClass, const Engine& engine) {
  engines()[static_cast<size_t>(engineClass)] = engine;
}

int engineKind() { return storedKind; }

bool engineStart(int voice, int rate, int pitch, int kind) {
  storedKind = kind;
  const Engine& e = current();
  bool ok = e.start != nullptr && e.start(voice, rate, pitch);
  if (ok) {
    // Some engines greet on opening; let that end before the first text.
    while (engineIsSpeaking(true)) fmwin::delay(50);
  }
  return ok;
}

void engineFinish() {
  if (current().finish != nullptr) current().finish();
}

void engineSpeak(const std::string& text) {
  if (current().speak != nullptr) current().speak(text);
}

bool engineIsSpeaking(bool queuedOnly) {
  fmwin::pumpMessages();
  return current().isSpeaking != nullptr && current().isSpeaking(queuedOnly);
}

void engineStop() {
  if (current().stop != nullptr) current().stop();
}

}  // namespace fmsapi
