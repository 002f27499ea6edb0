// The braille chord keyboard of the console: the keys F D S J K L (dots 1 to
// 6) and Space pressed together and typed as one character on release.
#include <cstdint>

#include "console/fmFocus80.h"
#include "console/fmwin.h"
#include "platform/text1252.h"
#include "tradutor/FmCrt_speech.h"

namespace fmwin {

namespace {

int mode = 0;
uint8_t chord = 0;     // dots pressed since the last completed chord; 64 = Space
uint8_t keysDown = 0;  // chord keys still held
bool capitalNext = false;
bool capsLock = false;
bool numberMode = false;

uint8_t bitOf(uint8_t key) {
  switch (key) {
    case 'F': return 1;
    case 'D': return 2;
    case 'S': return 4;
    case 'J': return 8;
    case 'K': return 16;
    case 'L': return 32;
    case ' ': return 64;
    default: return 0;
  }
}

void clearSigns() { numberMode = capitalNext = capsLock = false; }

void tone(uint16_t frequency) {
  soundTone(frequency);
  delay(200);
  stopTone();
}

// The number and capital signs of mode 2. False when the sign itself was
// typed (nothing reaches the queue).
bool applySigns(uint8_t& c) {
  if (c == '\'') c = '.';
  else if (c == 0xFB) c = '@';
  if (numberMode) {
    if (c >= 'a' && c <= 'i') c = static_cast<uint8_t>('1' + (c - 'a'));
    else if (c == 'j') c = '0';
    else if (c == '~') numberMode = false;
  }
  if ((capitalNext || capsLock) && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
  if (c == '#') {
    numberMode = true;
    return false;
  }
  if (c == '{') {
    if (capitalNext) capsLock = true;
    capitalNext = true;
    return false;
  }
  capitalNext = false;
  return true;
}

}  // namespace

int brailleKeyboardMode() { return mode; }

void setBrailleKeyboardMode(int newMode) {
  if (newMode < 0) newMode = 0;
  if (newMode > 2) newMode = 1;
  if (newMode != 0 && !askKeyReleases(true)) {
    FmCrt::speakText(platform::utf8ToAnsi("Teclado braille não disponível aqui: as teclas soltas não são informadas."));
    newMode = 0;
  }
  // The mode is stored before its tones: keys pressed while they sound
  // already belong to it.
  const int oldMode = mode;
  mode = newMode;
  if (newMode == 0) {
    if (oldMode != 0) askKeyReleases(false);
    chord = keysDown = 0;
    clearSigns();
    if (oldMode != 0) tone(100);
  } else {
    tone(800);
    tone(newMode == 1 ? 1600 : 400);
  }
}

bool brailleChordKeyDown(uint8_t key) {
  uint8_t bit = bitOf(key);
  chord |= bit;
  keysDown |= bit;
  return bit != 0;
}

bool brailleChordKeyUp(uint8_t key, bool ctrl) {
  if (ctrl || !(key == ' ' || (key >= 'A' && key <= 'Z'))) {
    clearSigns();
    return false;
  }
  keysDown &= static_cast<uint8_t>(~bitOf(key));
  if (keysDown != 0) return true;
  uint8_t c;
  bool type = true;
  if (chord & 64) {
    clearSigns();
    c = (chord & 63) == 0 ? ' ' : static_cast<uint8_t>(fmFocus80::chordCharacter(chord & 63, false) & 31);
  } else {
    c = fmFocus80::chordCharacter(chord & 63, false);
    if (mode == 2) type = applySigns(c);
  }
  chord = 0;
  if (type) queueKey(&c, 1);
  return true;
}

}  // namespace fmwin
