// The engine selector: the speech layer talks to one speech engine, chosen by
// its kind (TIPOSAPI): 3 the Ondila adapter, 4 SAPI 4, 54 SAPI 5.4, any other
// value SAPI 5. On Linux these are espeak-ng, speech-dispatcher and the
// Ondila synthesizer; an engine that is not there answers false to start, and
// the built-in voice speaks.
#pragma once

#include <string>
#include <vector>

namespace fmsapi {

bool engineStart(int voice, int rate, int pitch, int kind);
void engineFinish();
void engineSpeak(const std::string& text);
bool engineIsSpeaking(bool queuedOnly);
void engineStop();
int engineKind();

// What an engine offers. Engines register themselves for their kind class.
struct Engine {
  bool (*start)(int voice, int rate, int pitch) = nullptr;
  void (*finish)() = nullptr;
  void (*speak)(const std::string& text) = nullptr;
  bool (*isSpeaking)(bool queuedOnly) = nullptr;
  void (*stop)() = nullptr;
};
enum class EngineClass { Ondila, Sapi4, Sapi5, Sapi54 };
EngineClass classOfKind(int kind);
void registerEngine(EngineClass engineClass, const Engine& engine);

// The order in which SERVFALA/VOZ counts an engine's voices: those for
// Brazilian Portuguese first, then the others in the engine's own order.
// Answers indexes into `languages` (one language code per voice).
std::vector<size_t> voiceOrder(const std::vector<std::string>& languages);

}  // namespace fmsapi
