#include "tradutor/fmquorel.h"

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "ondila/uttsOndila.h"
#include "platform/console_backend.h"

namespace fmquorel {

namespace {

// Wakes whatever waits on the console, so the speech layer looks again.
void wakeSpeechLayer() {
  if (platform::ConsoleBackend* b = fmwin::backend()) b->wake();
}

struct Settings {
  std::string database;
  std::string dir;
  std::string base;
};

// The data files live in the family directory's ondilatts/ unless DIR says
// otherwise; the MBROLA voice folder never holds them on this system.
Settings readSettings() {
  Settings s;
  s.database = FmCrt::readSettingOrDefault("ONDILATTS", "MBROLA_DB", "br4");
  s.dir = FmCrt::readSetting("ONDILATTS", "DIR");
  if (s.dir.empty()) s.dir = FmCrt::familyDirectory() + "/ondilatts/";
  if (s.dir.back() != '/') s.dir += '/';
  s.base = FmCrt::readSettingOrDefault("ONDILATTS", "BASE", "portug");
  return s;
}

}  // namespace

bool ondilaEngineStart(int /*voice*/, int rate, int pitch) {
  const Settings s = readSettings();
  const std::string files = s.dir + s.base;
  ondila::ondilaSetOutputFile("");
  const bool ok = ondila::ondilaOpen(s.database, files + ".nrl", files + ".exc", files + ".abr", files + ".pro",
                                     files + ".dfn");
  ondila::ondilaSetProsody((pitch + 11) / 11.0, 0.8 - rate / 15.0);
  return ok;
}

void ondilaEngineSpeak(const std::string& text) {
  ondila::ondilaSpeak(text);
  wakeSpeechLayer();
}

bool ondilaEngineIsSpeaking(bool /*queuedOnly*/) {
  bool speaking = ondila::ondilaIsSpeaking();
  if (fmwin::keyPressed()) {
    ondilaEngineStop();
    speaking = false;
  }
  wakeSpeechLayer();
  return speaking;
}

void ondilaEngineStop() {
  ondila::ondilaStop();
  wakeSpeechLayer();
}

void ondilaEngineFinish() {
  while (ondilaEngineIsSpeaking(false)) fmwin::delay(500);
  ondilaEngineStop();
  ondila::ondilaClose();
}

fmsapi::Engine engine() {
  fmsapi::Engine e;
  e.start = ondilaEngineStart;
  e.finish = ondilaEngineFinish;
  e.speak = ondilaEngineSpeak;
  e.isSpeaking = ondilaEngineIsSpeaking;
  e.stop = ondilaEngineStop;
  return e;
}

}  // namespace fmquorel
