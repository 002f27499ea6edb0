// The console: an 80x25 grid of Windows-1252 characters and colour attributes,
// the text cursor and region, the key queue and the event pumps every waiting
// loop of the programs relies on. Coordinates given to callers are 1-based and
// relative to the current region; the cursor and region are stored 0-based.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console_backend.h"

namespace fmwin {

constexpr int screenColumns = 80;
constexpr int screenRows = 25;

// Two-byte key codes (after a 0 byte in the queue).
namespace key {
constexpr uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67,
                  F10 = 68, F11 = 69, F12 = 70, Home = 71, Up = 72, PageUp = 73, Left = 75,
                  Right = 77, End = 79, Down = 80, PageDown = 81, Insert = 82, Delete = 83,
                  CtrlLeft = 115, CtrlRight = 116, CtrlEnd = 117, CtrlPageDown = 118,
                  CtrlHome = 119, CtrlPageUp = 132, CtrlUp = 113, CtrlDown = 114,
                  ShiftInsert = 254, CtrlInsert = 255, CtrlF1 = 94, CtrlF4 = 97, CtrlF8 = 101,
                  CtrlF9 = 102, CtrlF11 = 104, CtrlF5 = 98, ShiftTab = 15, AltQ = 16, AltW = 17, AltE = 18;
constexpr uint8_t Enter = 13, Esc = 27, Backspace = 8, Tab = 9, CtrlEnter = 10,
                  CtrlBackspace = 127;
// The character Ctrl and a letter make (Ctrl+A is 1).
constexpr uint8_t ctrl(char letter) { return static_cast<uint8_t>(letter & 0x1F); }
}  // namespace key

// Lifecycle ---------------------------------------------------------------
void openConsole();          // module start-up; idempotent
void ensureConsoleWindow();  // creates the surface on first use
[[noreturn]] void closeConsole();
// The exit status closeConsole ends the process with (0 unless set), so a
// command-line run that failed does not report success.
void setExitCode(int code);
// Called once when typed keys were lost because the key queue was full, as
// soon as the program has read the keys it kept and waits for the next one.
// Without a handler the surface beeps.
void setLostKeysHandler(void (*handler)());
// Installs a backend (tests, fala). Before the console exists it is the
// surface it will be created on; afterwards the current surface is closed and
// the console starts afresh on the new one (cells, cursor, keys, settings
// read again) at its next use.
void useBackend(std::unique_ptr<platform::ConsoleBackend> backend);
platform::ConsoleBackend* backend();
// The interface asked for: FALMIRA_INTERFACE when set, else VIDEO/INTERFACE;
// "JANELA", "TERMINAL", "NENHUMA" or "" (automatic: headless when standard
// input is a pipe or a file, else the window when a display is available,
// else the terminal when standard input and output are one, else headless).
// A surface that cannot open gives way to the automatic choice.
std::string interfaceSetting();
// Called by closeConsole before the process exits (speech shut-down and the
// like); handlers run in reverse order of registration.
void atClose(void (*handler)());
// Told (Windows-1252 text) each time the surface becomes too small for the
// console; a warning that came before a handler is told when one is set.
void setSizeWarningHandler(void (*handler)(const std::string& text));

// Screen -------------------------------------------------------------------
void clearScreen();
void clearToEndOfLine();
void gotoXY(int x, int y);
int whereX();
int whereY();
void setWindowRegion(int x1, int y1, int x2, int y2);
void textColor(uint8_t c);
void textBackground(uint8_t c);
uint8_t textAttr();
void setTextAttr(uint8_t attr);
void setWindowTitle(std::string_view text);
std::string windowTitle();
void writeConsoleChars(const uint8_t* bytes, uint16_t count);
void writeConsoleChar(uint8_t byte);
// The standard output stream: text written at the cursor, then keyPressed().
void write(std::string_view text);
void writeLn(std::string_view text = {});
int readConsoleLine(char* buffer, uint16_t size);
uint8_t screenCharAt(int x, int y);
uint8_t screenAttrAt(int x, int y);
// Region bounds, 0-based inclusive screen cells.
int regionMinX();
int regionMinY();
int regionMaxX();
int regionMaxY();
uint8_t colourMap(int logical);
platform::Rgb screenRgb(uint8_t logical);

// Keys ---------------------------------------------------------------------
uint8_t readKey();
// Waits as readKey does until a key is queued, and leaves it there.
void waitForKey();
bool keyPressed();
void pumpMessages();
void pumpWindowMessages();
void delay(uint16_t ms);
// Waits up to ms for any event (key, wake-up) without busy looping, then pumps.
void waitMessage(int ms);
// Puts bytes on the key queue as a producer would; false when they did not fit
// (the whole key is dropped).
bool queueKey(const uint8_t* bytes, int count);
int keyCount();
void clearKeyQueue();
// Takes the first queued one-byte key equal to `key` out of the queue, keeping
// the keys before and after it; true when there was one. Lets a wait act on
// its cancel key while the other keys stay queued for the caller.
bool takeKey(uint8_t key);
// Modifier snapshot of the key last taken from the queue.
platform::Modifiers lastKeyModifiers();
// The code queued after 0 for a PC key (F1-F12, the editing and arrow keys)
// with Ctrl or Shift held as given; 0 for any other key.
uint8_t pcKeyCode(platform::VKey key, bool ctrl, bool shift);
// Hook for the braille display (empty until a display opens): echoRow is
// told of every screen row drawn and of the row the cursor moves to (0-based
// screen row); flush runs before every wait, so the display is written once
// for a burst of output.
struct BrailleHooks {
  void (*echoRow)(int row) = nullptr;
  void (*flush)() = nullptr;
};
void setBrailleHooks(const BrailleHooks& hooks);
// A descriptor the console's waits also watch (a braille display's keys);
// ready runs on the program's thread when it is readable. -1 removes it.
void watchDescriptor(int fd, void (*ready)());

// The chord keyboard: F D S J K L and Space typed together as one braille
// character. 0 off, 1 plain chords, 2 with number and capital signs.
int brailleKeyboardMode();
// Switches with the mode's tones. Turning it on where key releases cannot be
// seen (most terminals) says so and leaves it off.
void setBrailleKeyboardMode(int mode);
// Key byte: the upper-case letter, or ' ' for Space. Down: true when it is a
// chord key. Up: true when the chord keyboard took the release.
bool brailleChordKeyDown(uint8_t key);
bool brailleChordKeyUp(uint8_t key, bool ctrl);
// Asks the surface for key releases, which chords need (or stops asking);
// false when it cannot report them.
bool askKeyReleases(bool on);

// Tones --------------------------------------------------------------------
// Provided by the wave output (audio is its concern); declared here because
// they are console operations for their callers.
void soundTone(uint16_t frequency);
void stopTone();

// Clipboard ----------------------------------------------------------------
void setClipboardText(std::string_view text);
std::string getClipboardText(int size);
void getClipboardText(char* buffer, int size);

// Date and time --------------------------------------------------------------
void getDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek);
void getTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths);

// Image overlay --------------------------------------------------------------
bool loadConsoleImage(const std::string& path);
void showConsoleImage(int x, int y);
void clearConsoleImage();

// Pixel metrics of a cell (magnifier); 0 without pixels.
int cellWidth();
int cellHeight();

// Parsers behind the settings and the overlay, for tests and tools.
// TABCORES value -> colour map (entries not given keep what map holds).
void parseColourTable(const std::string& value, uint8_t map[16]);
// A BMP file -> top-down BGRA pixels; false for files it cannot draw.
bool decodeBmp(const std::string& path, platform::Image& out);

}  // namespace fmwin
