// The braille display: the console row the user is on, in Portuguese braille,
// and the display's keys typed into the console's key queue.
#pragma once

#include <cstdint>
#include <string>

#include "platform/braille.h"

namespace fmFocus80 {

// Opens the display when a braille service gives one (one attempt, at
// console creation); false leaves the console without braille, silently.
bool openBrailleDisplay();
// For a program that shows nothing of its own (the command-line speaker): the
// display stays with the screen reader, and openBrailleDisplay opens nothing.
void leaveBrailleDisplayAlone();
// Keys of the display reach the key queue while on.
void enableBrailleKeys(bool on);
bool brailleEcho();
int brailleCells();
// Shows a console row (its 80 characters) on the display.
void writeBrailleLine(const std::string& text);
// A key message of the display: event 1 (keys, data = key bits << 8, or 3
// when all were released) or 3 (scroll controls); any other event types "?".
// Gives the character to queue, or 0 and the code of a two-byte key; both 0
// when nothing is typed yet.
void brailleDisplayKeys(int event, uint32_t data, uint8_t& character, uint8_t& code);
// A key read from the display: the character to queue, or 0 and the code of
// a two-byte key; both 0 when nothing is typed yet.
void displayKey(const platform::braille::Key& key, uint8_t& character, uint8_t& code);
void closeBrailleDisplay();

// The character of a chord of dots 1-6 (bit i-1 = dot i); the display's own
// keys read dots 3 as "." and dots 1-5-6 as "@".
uint8_t chordCharacter(int dots, bool display);

}  // namespace fmFocus80
