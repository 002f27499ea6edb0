// Placeholder speech layer: writes, never speaks. Replaced by the real layer.
#include "tradutor/FmCrt.h"

#include "console/fmwin.h"
#include "tradutor/fmHora.h"

namespace FmCrt {

// Nothing in this file ever sets engineActive, so it stays false and callers always take the path
// without an engine.
bool engineActive = false;
bool speakingEnabled = true;
bool echoTypedKeys = true;
bool speakEverything = true;

namespace {
// Holds the directory given to initSpeech, which soundDirectory returns by reference; it stays
// empty until initSpeech runs.
std::string programSounds;
}
bool initSpeech(int, const std::string& dir) {
  programSounds = dir;
  return true;
}
const std::string& soundDirectory() { return programSounds; }
void finishSpeech() {}
void configureSpeech(int, bool, int, int, int, int) {}
void speakText(std::string_view) {}
// The write functions only put the text on the console and speak nothing. writeNumberAndSpeak
// writes the decimal digits the same way.
void writeAndSpeak(std::string_view text) { fmwin::write(text); }
void writeLnAndSpeak(std::string_view text) { fmwin::writeLn(text); }
void writeNumberAndSpeak(long n) { writeAndSpeak(std::to_string(n)); }
void speakChar(uint8_t) {}
void spellText(std::string_view) {}
void speakRecorded(const std::string&) {}
// It always returns false, so callers never find a recording.
bool recordedExists(const std::string&) { return false; }
void speakPause(int) {}
void playClick() {}
void playBeep() {}
void playDialTones(std::string_view) {}
void speakBatteryStatus() {}
bool isSpeaking() { return false; }
void waitPendingSpeech() {}
void stopSpeech() {}
uint8_t readKeyWithEcho() { return fmwin::readKey(); }
// When the first readKey gives 0, a second readKey supplies extended; any other key leaves
// extended at 0.
void readKeyEchoClock(uint8_t& key, uint8_t& extended) {
  key = fmwin::readKey();
  extended = 0;
  if (key == 0) { extended = fmwin::readKey(); }
}
void flushKeyboard() { fmwin::clearKeyQueue(); }
// Both upper-case helpers return the text unchanged here.
std::string upperCaseLatin1(std::string_view t) { return std::string(t); }
std::string upperCaseNoAccents(std::string_view t) { return std::string(t); }
void makeWaveHeader(uint8_t*, uint32_t, uint32_t, uint16_t, uint16_t) {}
void playWaveBufferAndWait(const std::vector<uint8_t>&) {}
void openWithAssociatedProgram(const std::string&) {}

}  // namespace FmCrt

namespace fmHora {
void speakTime() {}
void speakDate() {}
}  // namespace fmHora
