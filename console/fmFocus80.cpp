#include "console/fmFocus80.h"

#include <vector>

#include "console/fmbrunif.h"
#include "console/fmwin.h"
#include "platform/braille.h"

namespace fmFocus80 {

namespace {

// Chord of dots 1-6 -> character (bit i-1 = dot i).
constexpr uint8_t kChordTable[64] = {
    ' ',  'a', ',',  'b', '\'', 'k', ';',  'l',  '^',  'c',  'i',  'f',  0xED, 'm',  's',  'p',
    '~',  'e', ':',  'h', '*',  'o', '!',  'r',  0xAC, 'd',  'j',  'g',  0xE3, 'n',  't',  'q',
    0xFD, 0xE2, '?', 0xEA, '-', 'u', '"',  'v',  '{',  0xEE, 0xF5, 0xE0, 0xF3, 'x',  0xE8, 0xE7,
    '$',  0xFB, 0xFF, 0xFC, '}', 'z', '=',  0xE1, '_',  0xF4, 'w',  0xEF, '#',  'y',  0xFA, 0xE9,
};

bool echo = false;
bool leftAlone = false;  // leaveBrailleDisplayAlone() was called
bool keysOn = false;
uint32_t accumulator = 0;
bool pending = false;
std::vector<uint8_t> shown;

void onEchoRow(int) { pending = true; }

// Written once per burst of output, and only when the cells changed. The
// display follows the cursor: whatever else was drawn, the user reads the
// row they are on.
void flushRow() {
  if (!echo || !pending) return;
  pending = false;
  // The whole screen row of the cursor, whatever the text region.
  const int y = fmwin::whereY();
  std::string text;
  for (int x = 0; x < fmwin::screenColumns; ++x)
    text += static_cast<char>(fmwin::screenCharAt(x + 1 - fmwin::regionMinX(), y));
  writeBrailleLine(text);
}

void queueKey(uint8_t character, uint8_t code) {
  if (character != 0) {
    fmwin::queueKey(&character, 1);
  } else if (code != 0) {
    uint8_t k[2] = {0, code};
    fmwin::queueKey(k, 2);
  }
}

void onKeysReady() {
  platform::braille::Key key;
  while (keysOn && platform::braille::readKey(key)) {
    uint8_t character = 0, code = 0;
    displayKey(key, character, code);
    queueKey(character, code);
  }
  if (!platform::braille::isOpen()) {
    echo = false;
    keysOn = false;
    fmwin::watchDescriptor(-1, nullptr);
  }
}

}  // namespace

void displayKey(const platform::braille::Key& key, uint8_t& character, uint8_t& code) {
  character = 0;
  code = 0;
  using K = platform::braille::Key::Kind;
  switch (key.kind) {
    case K::Dots: {
      // The braille keys as the display reports them: pressed, then released.
      uint32_t bits = (key.dots & 0xFFu) | ((key.dots & 0x100u) ? 0x8000u : 0u);
      brailleDisplayKeys(1, bits << 8, character, code);
      brailleDisplayKeys(1, 3, character, code);
      break;
    }
    case K::LineUp: brailleDisplayKeys(3, 16, character, code); break;
    case K::LineDown: brailleDisplayKeys(3, 32, character, code); break;
    // The display's PC keys give the codes of the keyboard's.
    case K::Pc: code = fmwin::pcKeyCode(key.vkey, key.ctrl, key.shift); break;
    case K::Char: character = key.ch; break;
    case K::Route: break;  // the console has no pointer to move
  }
}

uint8_t chordCharacter(int dots, bool display) {
  dots &= 63;
  if (display && dots == 4) return '.';
  if (display && dots == (1 | 16 | 32)) return '@';
  return kChordTable[dots];
}

void leaveBrailleDisplayAlone() { leftAlone = true; }

bool openBrailleDisplay() {
  if (echo) return true;
  if (leftAlone) return false;
  if (!platform::braille::open()) return false;
  if (platform::braille::cells() <= 0) {
    platform::braille::close();
    return false;
  }
  echo = true;
  shown.clear();
  fmwin::BrailleHooks hooks;
  hooks.echoRow = onEchoRow;
  hooks.flush = flushRow;
  fmwin::setBrailleHooks(hooks);
  enableBrailleKeys(true);
  return true;
}

void enableBrailleKeys(bool on) {
  keysOn = on && echo;
  accumulator = 0;
  fmwin::watchDescriptor(keysOn ? platform::braille::keyDescriptor() : -1, keysOn ? onKeysReady : nullptr);
}

bool brailleEcho() { return echo; }
int brailleCells() { return echo ? platform::braille::cells() : -1; }

void writeBrailleLine(const std::string& text) {
  if (!echo) return;
  const int cells = platform::braille::cells();
  std::string braille = fmbrunif::textToBraille(text);
  while (static_cast<int>(braille.size()) <= cells) braille.append(10, ' ');
  std::vector<uint8_t> dots(static_cast<size_t>(cells));
  for (int i = 0; i < cells; ++i) dots[i] = fmbrunif::brailleCell(static_cast<uint8_t>(braille[i]));
  if (dots == shown) return;
  shown = dots;
  if (!platform::braille::writeDots(dots)) {
    echo = false;
    keysOn = false;
    fmwin::watchDescriptor(-1, nullptr);
  }
}

void brailleDisplayKeys(int event, uint32_t data, uint8_t& character, uint8_t& code) {
  character = 0;
  code = 0;
  if (event != 1 && event != 3) {
    character = '?';
    return;
  }
  if (event == 3) {
    if (data == 16 || data == 64) code = 72;
    else if (data == 32 || data == 128) code = 80;
    return;
  }
  if (data == 261 || data == 6405) {
    code = 72;
    return;
  }
  if (data == 2309 || data == 4357) {
    code = 80;
    return;
  }
  if (data != 3) {
    accumulator |= data >> 8;
    return;
  }
  // All keys released: the chord is complete.
  uint32_t acc = accumulator;
  accumulator = 0;
  if ((acc & 0xFFFF) == 0) return;
  if (acc == 64) character = 8;
  else if (acc == 128) character = 13;
  else if (acc == 192) character = 27;
  else if (acc == 32768) character = ' ';
  else if (acc & 0x100) code = 71;
  else if (acc & 0x200) code = 79;
  else if (acc & 0x8000) character = chordCharacter(static_cast<int>(acc & 63), true) & 31;
  else {
    // Dots 1-6 give the table's character; dot 7 with them makes a letter a
    // capital, as in eight-dot braille; dot 8 adds nothing.
    uint8_t c = chordCharacter(static_cast<int>(acc & 63), true);
    if ((acc & 64) && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    else if ((acc & 64) && c >= 0xE0 && c != 0xF7 && c != 0xFF) c = static_cast<uint8_t>(c - 32);
    character = c;
  }
}

void closeBrailleDisplay() {
  enableBrailleKeys(false);
  echo = false;
  fmwin::setBrailleHooks({});
  platform::braille::close();
}

}  // namespace fmFocus80
