/*
 * Routes each call of the speech layer to one of four engines, each a set of function pointers,
 * chosen by the kind stored at the last engineStart. The table is filled on first use from each
 * adapter's engine(), and registerEngine can overwrite a slot afterward. Every call looks up the
 * current engine again and checks its pointer, so a missing function makes a call do nothing or
 * answer false. Until engineStart runs, calls go to the SAPI 5 slot.
 */
#include "tradutor/fmsapi.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "console/fmwin.h"
#include "tradutor/FMSAPI54.h"
#include "tradutor/fmSapi5.h"
#include "tradutor/fmquorel.h"
#include "tradutor/fmsapi4.h"

namespace fmsapi {

namespace {

// Kept even when start fails, so later calls go to the engine that refused.
int storedKind = 5;

// A function-local static, filled once on first call, so adapters are asked for their engines only
// when needed.
std::array<Engine, 4>& engines() {
  static std::array<Engine, 4> table = [] {
    std::array<Engine, 4> t{};
    t[static_cast<size_t>(EngineClass::Sapi4)] = fmsapi4::engine();
    t[static_cast<size_t>(EngineClass::Sapi5)] = fmSapi5::engine();
    t[static_cast<size_t>(EngineClass::Sapi54)] = FMSAPI54::engine();
    t[static_cast<size_t>(EngineClass::Ondila)] = fmquorel::engine();
    return t;
  }();
  return table;
}

// Case-insensitive, with _ read as -: "PT_BR" and "pt-BR-x" match, but "pt" does not.
bool isBrazilianPortuguese(const std::string& language) {
  std::string l;
  for (char c : language) l += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l == "pt-br" || l.rfind("pt-br-", 0) == 0;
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

std::vector<size_t> voiceOrder(const std::vector<std::string>& languages) {
  std::vector<size_t> order(languages.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable partition keeps each group in the engine's original order.
  std::stable_partition(order.begin(), order.end(),
                        [&](size_t i) { return isBrazilianPortuguese(languages[i]); });
  return order;
}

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
  // Messages are pumped on every poll, so waiting loops like the one in engineStart keep the
  // console responsive.
  fmwin::pumpMessages();
  return current().isSpeaking != nullptr && current().isSpeaking(queuedOnly);
}

void engineStop() {
  if (current().stop != nullptr) current().stop();
}

}  // namespace fmsapi
