// The Ondila adapter: the engine of kind 3, over the Ondila synthesizer, with
// its own settings (section ONDILATTS: MBROLA_DB, DIR, BASE).
#pragma once

#include <string>

#include "tradutor/fmsapi.h"

namespace fmquorel {

bool ondilaEngineStart(int voice, int rate, int pitch);
void ondilaEngineFinish();
void ondilaEngineSpeak(const std::string& text);
bool ondilaEngineIsSpeaking(bool queuedOnly);
void ondilaEngineStop();

fmsapi::Engine engine();

}  // namespace fmquorel
