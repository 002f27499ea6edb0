// The console: cells, cursor and region, the writing primitive, colours from
// the settings file, the key queue and its translation, the pumps every wait
// of the programs goes through, clipboard, date and time, the image overlay.
// The surface itself (window, terminal, standard streams, memory) is a
// platform::ConsoleBackend chosen when the console is first needed.
#include "console/fmwin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmFocus80.h"
#include "platform/text1252.h"

namespace fmwin {

namespace {

using platform::InputEvent;
using platform::Modifiers;
using platform::Rgb;
using platform::VKey;

// Each screen cell has one byte in chars and one in attrs, stored row by row: the cell at screen
// column x and row y (both zero-based) is at index y * screenColumns + x, which every cell access
// below computes.
constexpr int kCells = screenColumns * screenRows;
// Capacity of the key queue in bytes. An extended key uses two bytes (a 0 and then its code), so
// the queue holds at most 32 of them.
constexpr int kQueueSize = 64;
// rawSetting cuts every setting value to this length, and openConsole cuts the program path used
// as the title to it as well.
constexpr size_t kSettingBuffer = 79;  // what an 80-byte profile buffer holds

// Screen colours indexed by a colourMap entry. screenRgb never indexes this table with an entry
// above 15; it returns black for those instead.
constexpr Rgb kScreenRgb[16] = {
    {0, 0, 0},       {0, 0, 255},     {0, 255, 0},     {0, 255, 255},
    {255, 0, 0},     {142, 0, 142},   {68, 34, 34},    {192, 192, 192},
    {40, 40, 40},    {128, 128, 255}, {128, 255, 128}, {128, 255, 255},
    {255, 128, 128}, {255, 128, 255}, {255, 255, 0},   {255, 255, 255}};

// PC key codes: normal and with Ctrl, indexed by VKey.
struct KeyCodes {
  VKey key;
  uint8_t normal;
  uint8_t ctrl;
};
// pcKeyCode searches this table from the start. The ctrl column is used whenever Ctrl is held.
// Shift only changes Insert, which then gives 254. queueCode puts a 0 byte in front of the chosen
// code.
constexpr KeyCodes kKeyTable[] = {
    {VKey::F1, 59, 94},         {VKey::F2, 60, 95},       {VKey::F3, 61, 96},
    {VKey::F4, 62, 97},         {VKey::F5, 63, 98},       {VKey::F6, 64, 99},
    {VKey::F7, 65, 100},        {VKey::F8, 66, 101},      {VKey::F9, 67, 102},
    {VKey::F10, 68, 103},       {VKey::F11, 69, 104},     {VKey::F12, 70, 105},
    {VKey::Insert, 82, 255},    {VKey::Delete, 83, 83},   {VKey::Home, 71, 119},
    {VKey::End, 79, 117},       {VKey::PageUp, 73, 132},  {VKey::PageDown, 81, 118},
    {VKey::Up, 72, 113},        {VKey::Down, 80, 114},    {VKey::Left, 75, 115},
    {VKey::Right, 77, 116},
};
// Indexed by an uppercase letter minus 'A'. onKeyDown only looks up 'A'..'Z', so the index stays
// between 0 and 25.
constexpr uint8_t kAltLetter[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Indexed by a digit character minus '0'. The resulting code is queued as an extended key with the
// Alt modifiers.
constexpr uint8_t kAltDigit[10] = {129, 120, 121, 122, 123, 124, 125, 126, 127, 128};

// Zero-based cell coordinates. The cursor is relative to regionMin, while regionMin and regionMax
// are absolute screen positions with inclusive bounds.
struct Point {
  int x = 0;
  int y = 0;
};

// Holds all state of the one console in the process, reached through con(). chars and attrs always
// cover the whole screen. The region only limits where writing, clearing and scrolling act.
struct Console {
  std::unique_ptr<platform::ConsoleBackend> backend;
  // Set by openConsole, which runs once. The title is taken from the program path, and
  // exitProcedure is registered with atexit.
  bool opened = false;
  // True while a backend is open and the cells have been reset. useBackend, closeConsole and
  // exitProcedure clear it, and the next ensureConsoleWindow then creates the console again.
  bool created = false;
  bool focused = true;
  // True only while waitForKey waits. Focus changes in Sink::onInput show or hide the caret only
  // during that wait.
  bool reading = false;
  // When true, the Cancel key calls closeConsole. exitProcedure clears it.
  bool breakCheck = true;
  // Set on the first closeConsole. It keeps the close handlers from running twice and makes
  // exitProcedure do nothing when std::exit runs it.
  bool closing = false;
  bool caretShown = false;
  Point cursor;
  Point regionMin;
  Point regionMax{screenColumns - 1, screenRows - 1};
  uint8_t chars[kCells];
  uint8_t attrs[kCells];
  // The high nibble is the background and the low nibble the foreground, the same split that
  // textColor and textBackground mask.
  uint8_t textAttr = 7;
  // Maps each logical colour to a screen colour. It comes from TABCORES and may hold values above
  // 15, which draw as black.
  uint8_t colourMap[16];
  // The RGB of each logical colour. updatePalette fills it when the console is created, and every
  // draw call receives it.
  Rgb palette[16];
  // When false, textColor and textBackground change nothing. setTextAttr still writes the
  // attribute directly.
  bool coloursAllowed = true;
  bool slowScroll = false;
  bool maximized = false;
  // Font parameters a program may preset before the console is created.
  std::string fontFace;
  // A font value of 0 means not set. readConsoleSettings only fills values that are still 0, so a
  // value a program preset is kept.
  int fontHeight = 0;
  int fontWidth = 0;
  int fontWeight = 0;
  // keyQueue and keyMods are parallel arrays. Their first keyCount entries are pending, and the
  // front is at index 0.
  uint8_t keyQueue[kQueueSize];
  Modifiers keyMods[kQueueSize];
  int keyCount = 0;
  // Pasted text waits here and enters the key queue as it drains, so a paste
  // longer than the queue loses nothing.
  std::deque<uint8_t> pasted;
  // Where the copy of the output stream (headless) stands: the screen cell
  // after its last text, and whether that text ended a line.
  int streamX = 0, streamY = 0;
  // Compared with the cursor by copyToStream and writeConsoleChars to decide whether the copied
  // text needs a line of its own.
  bool streamLineStart = true;
  // The modifiers of the key that readKey returned last, as reported by lastKeyModifiers.
  Modifiers lastMods;
  Modifiers eventMods;  // modifiers of the event being translated
  // Set when focus arrives while a mouse button is held. onMouse then drops the next mouse event.
  bool swallowClick = false;
  std::string title;  // Windows-1252
  BrailleHooks hooks;
  int settingsBrailleMode = 0;  // BRAILLE/MODO, applied once the surface is open
  // A descriptor checked on every wait. watchReady is called whenever a zero-timeout poll finds it
  // readable.
  int watchFd = -1;
  void (*watchReady)() = nullptr;
  bool backendWatches = false;  // the backend's own wait sees watchFd
  std::vector<void (*)()> closeHandlers;
  // The decoded picture is kept here while hasImage is true. The backend receives a pointer to it,
  // so it must stay in place until clearConsoleImage or the next load.
  platform::Image image;
  bool hasImage = false;
  int imageX = 0;
  int imageY = 0;
  // Keys were lost to a full queue: told once the program has caught up with
  // the keys it kept (a sound while they are handled would be cut at once).
  bool lostPending = false;
  // Called by waitForKey in place of a beep once keys were lost.
  void (*lostHandler)() = nullptr;
};

// Every function reaches the console state through here. The first call builds it with the default
// member values.
Console& con() {
  // Lives for the whole process, exit included: handlers running at exit and
  // a close requested from inside a backend's event wait still find it.
  static Console* c = new Console;
  return *c;
}

// Receives the backend's events during pollEvents and passes each kind to its translation function
// below.
class Sink : public platform::InputSink {
 public:
  void onInput(const InputEvent& ev) override;
};
// One static sink, handed to every pollEvents call.
Sink& sink() {
  static Sink s;
  return s;
}

// The bounds are inclusive, hence the +1. The full screen gives screenColumns.
int regionWidth() { return con().regionMax.x - con().regionMin.x + 1; }
int regionHeight() { return con().regionMax.y - con().regionMin.y + 1; }

// Goes through colourMap by way of screenRgb, so it must run after readConsoleSettings for
// TABCORES to take effect.
void updatePalette() {
  Console& c = con();
  for (int i = 0; i < 16; ++i) c.palette[i] = screenRgb(static_cast<uint8_t>(i));
}

using FmCrt::trimBlanks;

// Reads the raw value (def when the key is absent) and cuts it to kSettingBuffer bytes.
std::string rawSetting(const std::string& file, const char* section, const char* key,
                       const char* def) {
  std::string v = FmCrt::readRawSetting(section, key, def, file);
  if (v.size() > kSettingBuffer) v.resize(kSettingBuffer);
  return v;
}

// Whole-number setting; false when the text is not a plain integer.
bool parseInt(const std::string& text, int& value) { return FmCrt::parseWholeNumber(text, value); }

// First resets every field the settings control, so creating the console again after useBackend
// starts from the defaults. Font values a program preset are not reset. When CORLETRA is absent
// its default "15" gives foreground 15; the 7 above is used only when the text is not a plain
// integer.
void readConsoleSettings() {
  Console& c = con();
  std::string file = FmCrt::settingsFile();
  c.coloursAllowed = true;
  c.slowScroll = false;
  c.maximized = false;
  c.settingsBrailleMode = 0;
  int background = 0, foreground = 7;

  // Reset to identity first: logical colours after the point where TABCORES stops keep their own
  // screen colour.
  for (int i = 0; i < 16; ++i) c.colourMap[i] = static_cast<uint8_t>(i);
  parseColourTable(rawSetting(file, "VIDEO", "TABCORES", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"),
                   c.colourMap);
  if (FmCrt::isYes(rawSetting(file, "VIDEO", "CORESFIXAS", "N"))) c.coloursAllowed = false;
  if (FmCrt::isYes(rawSetting(file, "VIDEO", "LENTO", "N"))) c.slowScroll = true;
  int v;
  if (parseInt(rawSetting(file, "VIDEO", "CORFUNDO", "0"), v)) background = v;
  if (parseInt(rawSetting(file, "VIDEO", "CORLETRA", "15"), v)) foreground = v;
  // Example: CORFUNDO 1 and CORLETRA 14 give (1 << 4) | 14 = 30. Values above 15 keep only their
  // low four bits.
  c.textAttr = static_cast<uint8_t>(((background & 15) << 4) | (foreground & 15));
  std::string modo = rawSetting(file, "BRAILLE", "MODO", "0");
  // Only the first character counts, masked to two bits: "2" gives 0x32 & 3 = 2.
  if (!modo.empty()) c.settingsBrailleMode = static_cast<uint8_t>(modo[0]) & 3;
  // "Lucida Console" is the family's historical default face: here it means
  // the default monospace font, which the backend picks.
  if (c.fontFace.empty()) {
    std::string face = rawSetting(file, "VIDEO", "FONTE", "");
    if (face != "Lucida Console") c.fontFace = face;
  }
  // Values that are not numbers, or not positive, are ignored. Widths above 200 are cut to 200.
  if (c.fontWidth == 0 && parseInt(rawSetting(file, "VIDEO", "LARGURALETRA", ""), v) && v > 0)
    c.fontWidth = std::min(v, 200);
  if (c.fontHeight == 0 && parseInt(rawSetting(file, "VIDEO", "ALTURALETRA", ""), v) && v > 0)
    c.fontHeight = std::min(v, 400);
  // The weight applies when the key is present; absent, the font's regular
  // weight is used.
  if (c.fontWeight == 0 && parseInt(rawSetting(file, "VIDEO", "PESOLETRA", ""), v) && v > 0)
    c.fontWeight = std::min(v, 1000);
  // CANTOTELA is decided by its first character, like every other yes/no key
  // of the section: "SIM" (the default) maximises, "NAO" does not.
  c.maximized = FmCrt::isYes(rawSetting(file, "VIDEO", "CANTOTELA", "SIM"));
}

// Drawing ---------------------------------------------------------------------

void drawScreenSpan(int row, int from, int to) {
  // Draws columns [from, to) of one screen row. An empty span or a missing backend draws nothing.
  // The echoRow hook hears of the row before it is drawn.
  Console& c = con();
  if (to <= from || !c.backend) return;
  if (c.hooks.echoRow) c.hooks.echoRow(row);
  c.backend->drawRun(row, from, to, c.chars, c.attrs, c.palette);
}

// Span [left, right) of the cursor row, region-relative.
void drawCursorSpan(int left, int right) {
  // right is clamped because the cursor may sit one past the last column after that column was
  // written.
  Console& c = con();
  right = std::min(right, regionWidth());
  drawScreenSpan(c.regionMin.y + c.cursor.y, c.regionMin.x + left, c.regionMin.x + right);
}

void redrawAll() {
  Console& c = con();
  if (c.backend) c.backend->redrawAll(c.chars, c.attrs, c.palette);
}

// Moves the rows of the region up by one, touching only the region's columns. The last region row
// is then filled with blanks in the current attribute, and the whole screen is redrawn.
void scrollRegion() {
  Console& c = con();
  int x0 = c.regionMin.x, n = regionWidth();
  for (int y = c.regionMin.y; y < c.regionMax.y; ++y) {
    std::memcpy(c.chars + y * screenColumns + x0, c.chars + (y + 1) * screenColumns + x0, n);
    std::memcpy(c.attrs + y * screenColumns + x0, c.attrs + (y + 1) * screenColumns + x0, n);
  }
  std::memset(c.chars + c.regionMax.y * screenColumns + x0, ' ', n);
  std::memset(c.attrs + c.regionMax.y * screenColumns + x0, c.textAttr, n);
  redrawAll();
}

// The pending span of the current row is drawn before the cursor leaves it, because left and right
// only track that row. At the bottom of the region, the region scrolls and the cursor stays on its
// last row.
void newLine(int& left, int& right) {
  Console& c = con();
  drawCursorSpan(left, right);
  if (c.cursor.y + 1 >= regionHeight()) {
    c.cursor.y = regionHeight() - 1;
    scrollRegion();
  } else {
    ++c.cursor.y;
  }
}

// Tells the surface where the cursor is (a short terminal keeps its row in view).
void noteCursor() {
  Console& c = con();
  if (c.backend) c.backend->cursorAt(c.regionMin.x + c.cursor.x, c.regionMin.y + c.cursor.y);
}

// x is clamped because the cursor can stand at regionWidth. A hide is only sent when the caret is
// shown. caretShown records the last request either way.
void showCaret(bool on) {
  Console& c = con();
  if (!c.backend) return;
  if (on) {
    int x = std::min(c.regionMin.x + c.cursor.x, screenColumns - 1);
    c.backend->showCaret(true, x, c.regionMin.y + c.cursor.y);
  } else if (c.caretShown) {
    c.backend->showCaret(false, 0, 0);
  }
  c.caretShown = on;
}

// Keys --------------------------------------------------------------------------

// A typed key that does not fit is lost; pasted text only waits for room.
bool queueWithMods(const uint8_t* bytes, int count, Modifiers mods, bool typed = true) {
  // All or nothing, so a two-byte extended key is never split. Example: with 63 bytes queued, a
  // 2-byte key makes 65 > 64 and is refused. A refused typed key sets lostPending, which
  // waitForKey reports later.
  Console& c = con();
  if (count <= 0) return false;
  if (c.keyCount + count > kQueueSize) {
    if (typed) c.lostPending = true;
    return false;
  }
  for (int i = 0; i < count; ++i) {
    c.keyQueue[c.keyCount] = bytes[i];
    c.keyMods[c.keyCount] = mods;
    ++c.keyCount;
  }
  return true;
}

// Moves pasted bytes one by one until the queue is full. It runs on every read and check, so a
// long paste drains as the program takes keys.
void refillFromPaste() {
  Console& c = con();
  while (!c.pasted.empty() && queueWithMods(&c.pasted.front(), 1, Modifiers{}, false)) c.pasted.pop_front();
}

void queueCode(uint8_t code, Modifiers mods) {
  // The leading 0 marks an extended key. A reader gets 0 from readKey and then the code from the
  // next readKey, as fmleitor's readLines does.
  uint8_t k[2] = {0, code};
  queueWithMods(k, 2, mods);
}

void onKeyDown(const InputEvent& ev) {
  Console& c = con();
  Modifiers m = ev.mods;
  VKey k = ev.vkey;
  // Desktops take Ctrl+Alt+F1..F12 for themselves: Ctrl+Shift stands in.
  if (m.ctrl && m.shift && !m.alt && (k == VKey::F9 || k == VKey::F11 || k == VKey::F12)) m.alt = true;
  // Cancel ends the program only while breakCheck is on. It is never queued as a key.
  if (k == VKey::Cancel) {
    if (c.breakCheck) closeConsole();
    return;
  }
  if (m.alt) {
    if (m.ctrl && k == VKey::F12) {
      setBrailleKeyboardMode(0);
      return;
    }
    if (m.ctrl && k == VKey::F11) {
      // Cycles the braille keyboard between modes 1 and 2 (0 goes to 1, and 2 + 1 = 3 wraps to 1).
      // Ctrl+Alt+F12 above turns it off.
      int mode = brailleKeyboardMode() + 1;
      setBrailleKeyboardMode(mode >= 3 ? 1 : mode);
      return;
    }
    if (k == VKey::Letter && ev.ch >= 'A' && ev.ch <= 'Z') {
      queueCode(kAltLetter[ev.ch - 'A'], m);
      return;
    }
    if (k == VKey::Digit && ev.ch >= '0' && ev.ch <= '9') {
      queueCode(kAltDigit[ev.ch - '0'], m);
      return;
    }
  }
  // In braille mode, letters and Space without Ctrl go to the chord handler. When it takes the
  // key, no code is queued.
  if (!m.ctrl && brailleKeyboardMode() != 0 && (k == VKey::Letter || k == VKey::Space) &&
      brailleChordKeyDown(ev.ch))
    return;
  // pcKeyCode returns 0 for keys not in kKeyTable, so those queue nothing here.
  if (uint8_t code = pcKeyCode(k, m.ctrl, m.shift)) queueCode(code, m);
  // Letters, digits and the rest: their characters come as Char events.
}

void onChar(const InputEvent& ev) {
  Console& c = con();
  uint8_t ch = ev.ch;
  if (brailleKeyboardMode() != 0 &&
      (ch == ' ' || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')))
    return;  // the chords produce the characters
  // Ctrl+Backspace becomes 127 and Ctrl+Enter becomes a line feed (10), so programs can tell them
  // from plain Backspace and Enter.
  if (ev.mods.ctrl && ch == 8) ch = 127;
  else if (ev.mods.ctrl && ch == 13) ch = 10;
  // A key typed while a paste is still waiting comes after the pasted text.
  if (ev.pasted || !c.pasted.empty()) {
    c.pasted.push_back(ch);
    refillFromPaste();
    return;
  }
  queueWithMods(&ch, 1, ev.mods);
}

// Mouse buttons become keys. Left gives 13 and right gives 27. The middle button and the wheel
// give extended codes matching kKeyTable's normal codes for F9, Up and Down.
void onMouse(const InputEvent& ev) {
  Console& c = con();
  if (c.swallowClick) {
    c.swallowClick = false;  // it only brought the window forward
    return;
  }
  uint8_t b;
  switch (ev.kind) {
    case InputEvent::Kind::MouseLeft: b = 13; queueWithMods(&b, 1, ev.mods); break;
    case InputEvent::Kind::MouseRight: b = 27; queueWithMods(&b, 1, ev.mods); break;
    case InputEvent::Kind::MouseMiddle: queueCode(67, ev.mods); break;
    case InputEvent::Kind::WheelUp: queueCode(72, ev.mods); break;
    case InputEvent::Kind::WheelDown: queueCode(80, ev.mods); break;
    default: break;
  }
}

// A size warning that arrives before any handler exists is kept in pending. Only the latest one is
// kept.
struct SizeWarning {
  void (*handler)(const std::string&) = nullptr;
  std::string pending;
};
SizeWarning& sizeWarning() {
  static SizeWarning w;
  return w;
}

void tellSizeWarning(const std::string& text) {
  if (text.empty()) return;
  SizeWarning& w = sizeWarning();
  if (w.handler) w.handler(text);
  else w.pending = text;
}

// Key releases matter only to the braille chord logic. Close goes straight to closeConsole, which
// does not return.
void Sink::onInput(const InputEvent& ev) {
  Console& c = con();
  using K = InputEvent::Kind;
  switch (ev.kind) {
    case K::KeyDown: onKeyDown(ev); break;
    case K::KeyUp:
      if (brailleKeyboardMode() != 0)
        brailleChordKeyUp(ev.vkey == VKey::Letter || ev.vkey == VKey::Space ? ev.ch : 0, ev.mods.ctrl);
      break;
    case K::Char: onChar(ev); break;
    case K::MouseLeft:
    case K::MouseRight:
    case K::MouseMiddle:
    case K::WheelUp:
    case K::WheelDown: onMouse(ev); break;
    case K::FocusGained:
      c.focused = true;
      // The click that brought the window forward must not arrive as an Enter or Esc key.
      if (ev.mouseHeld) c.swallowClick = true;
      if (c.reading) showCaret(true);
      break;
    case K::FocusLost:
      c.focused = false;
      c.swallowClick = false;
      if (c.reading) showCaret(false);
      break;
    case K::TooSmall: tellSizeWarning(platform::utf8ToAnsi(con().backend->sizeWarning())); break;
    case K::Close: closeConsole();
  }
}

// Interface choice ----------------------------------------------------------------

bool stdinIsPipeOrFile() {
  struct stat st;
  if (fstat(0, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode);
}

// Either variable counts when it is set and not empty.
bool displayAvailable() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (d && *d) || (w && *w);
}

using Factory = std::unique_ptr<platform::ConsoleBackend> (*)();

// Tries each factory in order, and the first backend that opens is kept. If none opens, a headless
// backend is made and used without checking its open result.
std::unique_ptr<platform::ConsoleBackend> openFirst(const std::vector<Factory>& order,
                                                    const platform::ConsoleConfig& cfg) {
  for (Factory f : order) {
    auto b = f();
    if (b && b->open(cfg)) return b;
  }
  auto b = platform::makeHeadlessBackend();
  b->open(cfg);
  return b;
}

// With piped or file input, only headless is tried. Otherwise the order is a window when a display
// exists, then a terminal when stdin and stdout are both terminals, then headless.
std::vector<Factory> automaticOrder() {
  if (stdinIsPipeOrFile()) return {platform::makeHeadlessBackend};
  std::vector<Factory> order;
  if (displayAvailable()) order.push_back(platform::makeWindowBackend);
  if (isatty(0) && isatty(1)) order.push_back(platform::makeTerminalBackend);
  order.push_back(platform::makeHeadlessBackend);
  return order;
}

// NENHUMA forces headless. JANELA or TERMINAL puts that backend in front of the automatic order.
// Any other value, empty included, uses the automatic order alone.
std::unique_ptr<platform::ConsoleBackend> chooseBackend(const platform::ConsoleConfig& cfg) {
  std::string choice = interfaceSetting();
  std::vector<Factory> order;
  if (choice == "NENHUMA") {
    order = {platform::makeHeadlessBackend};
  } else {
    if (choice == "JANELA") order.push_back(platform::makeWindowBackend);
    if (choice == "TERMINAL") order.push_back(platform::makeTerminalBackend);
    for (Factory f : automaticOrder()) order.push_back(f);
  }
  return openFirst(order, cfg);
}

// Exit procedure: the program ended without closeConsole (a plain exit or the
// end of main) while the console still exists.
void exitProcedure() {
  Console& c = con();
  if (!c.created || c.closing || !c.backend) return;
  c.breakCheck = false;
  c.title = "Programa terminado";
  c.backend->setTitle(c.title);
  c.backend->present();
  c.backend->close();
  c.created = false;
}

std::string programPath() {
  char buf[4096];
  // readlink does not terminate the buffer, so the returned length gives the string's size. A
  // failure gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// BMP ---------------------------------------------------------------------------------

constexpr int64_t kMaxImageSide = 8192;
// Output is four bytes per pixel, so this limit keeps a decoded picture at most 4096 * 4096 * 4 =
// 67,108,864 bytes.
constexpr int64_t kMaxImagePixels = 4096LL * 4096;

uint32_t le32(const uint8_t* p) {
  // p[3] is widened to unsigned before shifting, so bit 31 is set without a signed shift.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads exactly n bytes at an absolute offset. A seek error or a short read both give false.
bool readAt(FILE* f, long offset, uint8_t* dst, size_t n) {
  if (std::fseek(f, offset, SEEK_SET) != 0) return false;
  return std::fread(dst, 1, n, f) == n;
}

// Counts the zero bits below the mask, for example 0x03E0 gives 5.
int maskShift(uint32_t mask) {
  if (!mask) return 0;
  int s = 0;
  while (!(mask & 1)) mask >>= 1, ++s;
  return s;
}
// Scales a colour field to 0..255. Example: with mask 0x7C00 the shift is 10 and max is 31; a
// field of 16 gives 16 * 255 / 31 = 131.
uint8_t maskValue(uint32_t px, uint32_t mask) {
  if (!mask) return 0;
  uint32_t v = (px & mask) >> maskShift(mask);
  uint32_t max = mask >> maskShift(mask);
  return static_cast<uint8_t>(max ? v * 255 / max : 0);
}

}  // namespace

// TABCORES: up to 16 comma-separated screen colours for the logical colours
// 0..15. Parsing stops at the 16th entry, when no comma is left, or after an
// entry that is not a plain number (its leading digits are stored first).
void parseColourTable(const std::string& value, uint8_t map[16]) {
  // The added comma lets the last entry be found like the others. Leading digits stop growing the
  // number once it reaches 1000, so it cannot overflow, and it is then capped at 255. Example: "3,
  // 7x, 9" stores 3 and 7, then stops.
  std::string rest = value + ",";
  for (int i = 0; i < 16; ++i) {
    rest = trimBlanks(rest);
    size_t comma = rest.find(',');
    if (comma == std::string::npos) break;
    std::string entry = trimBlanks(rest.substr(0, comma));
    rest.erase(0, comma + 1);
    size_t digits = 0;
    long n = 0;
    while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') {
      if (n < 1000) n = n * 10 + (entry[digits] - '0');
      ++digits;
    }
    map[i] = static_cast<uint8_t>(std::min<long>(n, 255));  // above 15 draws as black
    if (digits == 0 || digits != entry.size()) break;
  }
}

// Reads an uncompressed or bit-field BMP with the 40-byte info header into out as rows from the
// top, four bytes per pixel in BGRA order, with alpha always 255. On false, out may be partly
// unchanged. The file is closed on every path by the local Closer.
bool decodeBmp(const std::string& path, platform::Image& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  struct stat st;
  // Only a regular file is accepted, so its size from fstat can bound every offset read below.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int64_t fileSize = st.st_size;
  uint8_t h[54];
  if (fileSize < 54 || !readAt(f, 0, h, sizeof h)) return false;
  if (le32(h + 14) != 40) return false;
  const int64_t pixelOffset = le32(h + 10);
  const int64_t width = static_cast<int32_t>(le32(h + 18));
  int64_t height = static_cast<int32_t>(le32(h + 22));
  const int bits = le16(h + 28);
  const uint32_t compression = le32(h + 30);
  const uint32_t used = le32(h + 46);
  // Negative heights are top-down pictures.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  // Sizes are checked in 64 bits before any allocation, so width * height cannot overflow.
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height > kMaxImagePixels)
    return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  uint32_t masks[3] = {0, 0, 0};
  // With bit fields, the three masks follow the 54-byte header. Uncompressed 16-bit pixels use the
  // fixed 5-5-5 masks instead.
  if (compression == 3 && (bits == 16 || bits == 32)) {
    uint8_t m[12];
    if (!readAt(f, 54, m, sizeof m)) return false;
    for (int i = 0; i < 3; ++i) masks[i] = le32(m + 4 * i);
  } else if (compression != 0) {
    return false;  // run-length and embedded formats are not drawn
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  }
  Rgb palette[256] = {};
  int paletteSize = 0;
  if (bits <= 8) {
    int64_t maxColours = 1LL << bits;
    // A palette count of 0, or one above 2^bits, means the full 2^bits entries. Each entry is four
    // bytes stored blue, green, red.
    paletteSize = static_cast<int>(used == 0 || used > maxColours ? maxColours : used);
    std::vector<uint8_t> p(static_cast<size_t>(paletteSize) * 4);
    if (!readAt(f, 54, p.data(), p.size())) return false;
    for (int i = 0; i < paletteSize; ++i) palette[i] = {p[4 * i + 2], p[4 * i + 1], p[4 * i]};
  }
  // Rows are padded to four bytes. Example: width 3 at 24 bits gives (72 + 31) / 32 = 3 words, a
  // 12-byte stride.
  const int64_t stride = ((width * bits + 31) / 32) * 4;
  const int64_t size = stride * height;
  // The whole pixel block must lie inside the file, checked by subtraction so the sum cannot
  // overflow.
  if (pixelOffset < 54 || pixelOffset > fileSize || size > fileSize - pixelOffset) return false;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (!readAt(f, static_cast<long>(pixelOffset), data.data(), data.size())) return false;

  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.bgra.assign(static_cast<size_t>(width * height * 4), '\0');
  for (int64_t y = 0; y < height; ++y) {
    // Stored rows run from the bottom unless the height was negative, so row y of the output reads
    // stored row height - 1 - y.
    const uint8_t* row = data.data() + (topDown ? y : height - 1 - y) * stride;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.bgra.data()) + y * width * 4;
    for (int64_t x = 0; x < width; ++x) {
      Rgb px{0, 0, 0};
      if (bits <= 8) {
        int64_t bitPos = x * bits;
        // Sub-byte pixels are taken from the high bits first. Example: at 4 bits, x = 0 shifts by
        // 4 (high nibble) and x = 1 by 0 (low nibble).
        int idx = (row[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1 << bits) - 1);
        // An index past the palette leaves the pixel black.
        if (idx < paletteSize) px = palette[idx];
      } else if (bits == 24) {
        px = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
      } else if (bits == 32 && compression == 0) {
        // Uncompressed 32-bit pixels ignore their fourth byte, since alpha is always written as
        // 255.
        px = {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]};
      } else {
        uint32_t v = bits == 16 ? le16(row + x * 2) : le32(row + x * 4);
        px = {maskValue(v, masks[0]), maskValue(v, masks[1]), maskValue(v, masks[2])};
      }
      dst[x * 4] = px.b;
      dst[x * 4 + 1] = px.g;
      dst[x * 4 + 2] = px.r;
      dst[x * 4 + 3] = 255;
    }
  }
  return true;
}

// Lifecycle ---------------------------------------------------------------------------

void openConsole() {
  // Runs once. It sets the identity colour map and the title, and registers exitProcedure. It does
  // not open any backend.
  Console& c = con();
  if (c.opened) return;
  c.opened = true;
  for (int i = 0; i < 16; ++i) c.colourMap[i] = static_cast<uint8_t>(i);
  std::string path = platform::utf8ToAnsi(programPath());
  if (path.size() > kSettingBuffer) path.resize(kSettingBuffer);
  c.title = path;
  std::atexit(exitProcedure);
}

void ensureConsoleWindow() {
  // Every screen call goes through here. The first time, and again after useBackend clears
  // created, it reads the settings, builds the palette, opens a backend, and resets cells, region
  // and cursor. A backend given through useBackend that fails to open is replaced by a headless
  // one.
  Console& c = con();
  openConsole();
  if (c.created) return;
  readConsoleSettings();
  updatePalette();
  platform::ConsoleConfig cfg;
  cfg.columns = screenColumns;
  cfg.rows = screenRows;
  cfg.fontFace = c.fontFace;
  cfg.fontHeight = c.fontHeight;
  cfg.fontWidth = c.fontWidth;
  cfg.fontWeight = c.fontWeight;
  cfg.maximized = c.maximized;
  cfg.titleUtf8 = platform::ansiToUtf8(c.title);
  if (c.backend) {
    if (!c.backend->open(cfg)) c.backend = openFirst({}, cfg);
  } else {
    c.backend = chooseBackend(cfg);
  }
  std::memset(c.chars, ' ', sizeof c.chars);
  std::memset(c.attrs, c.textAttr, sizeof c.attrs);
  c.regionMin = {0, 0};
  c.regionMax = {screenColumns - 1, screenRows - 1};
  c.cursor = {0, 0};
  c.focused = c.backend->focused();
  c.created = true;
  redrawAll();
  c.backend->present();
  // The braille mode from the settings is applied only now, because it needs the open surface.
  if (c.settingsBrailleMode != 0) setBrailleKeyboardMode(c.settingsBrailleMode);
  fmFocus80::openBrailleDisplay();
}

namespace {
// Passed to std::exit by closeConsole. It stays 0 until setExitCode changes it.
int exitCode = 0;
}  // namespace

void setExitCode(int code) { exitCode = code; }

void setLostKeysHandler(void (*handler)()) { con().lostHandler = handler; }

void closeConsole() {
  // Close handlers run once, the latest registered first. The function never returns: it ends the
  // process with exitCode even when called from inside an event wait.
  Console& c = con();
  if (!c.closing) {
    c.closing = true;
    while (!c.closeHandlers.empty()) {
      auto h = c.closeHandlers.back();
      c.closeHandlers.pop_back();
      h();
    }
  }
  if (c.reading) showCaret(false);
  c.keyCount = 0;
  if (c.backend && c.created) {
    c.backend->present();
    c.backend->close();
  }
  c.created = false;
  std::exit(exitCode);
}

void useBackend(std::unique_ptr<platform::ConsoleBackend> backend) {
  // Closes the current surface and installs the new one. The next ensureConsoleWindow opens it
  // with fresh settings. Font presets and the image are cleared, so a program must preset fonts
  // again after this call.
  Console& c = con();
  openConsole();
  if (c.backend && c.created) c.backend->close();
  c.backend = std::move(backend);
  c.created = false;
  c.reading = false;
  c.caretShown = false;
  c.keyCount = 0;
  c.lastMods = {};
  c.swallowClick = false;
  c.breakCheck = true;
  c.fontFace.clear();
  c.fontHeight = c.fontWidth = c.fontWeight = 0;
  c.hasImage = false;
  c.image = {};
  c.imageX = c.imageY = 0;
}

platform::ConsoleBackend* backend() { return con().backend.get(); }

std::string interfaceSetting() {
  // The environment variable wins when it is not empty. ASCII letters are upper-cased, so "janela"
  // matches JANELA in chooseBackend.
  const char* env = std::getenv("FALMIRA_INTERFACE");
  std::string v = env && *env ? env : FmCrt::readRawSetting("VIDEO", "INTERFACE", "", FmCrt::settingsFile());
  v = trimBlanks(v);
  for (char& ch : v)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return v;
}

void setSizeWarningHandler(void (*handler)(const std::string& text)) {
  // A warning that arrived before any handler is delivered at once and then dropped.
  SizeWarning& w = sizeWarning();
  w.handler = handler;
  if (handler && !w.pending.empty()) {
    std::string text = std::move(w.pending);
    w.pending.clear();
    handler(text);
  }
}

void atClose(void (*handler)()) {
  if (handler) con().closeHandlers.push_back(handler);
}

// Screen ------------------------------------------------------------------------------

void clearScreen() {
  ensureConsoleWindow();
  Console& c = con();
  int n = regionWidth();
  for (int y = c.regionMin.y; y <= c.regionMax.y; ++y) {
    std::memset(c.chars + y * screenColumns + c.regionMin.x, ' ', n);
    std::memset(c.attrs + y * screenColumns + c.regionMin.x, c.textAttr, n);
  }
  c.cursor = {0, 0};
  noteCursor();
  redrawAll();
}

void clearToEndOfLine() {
  ensureConsoleWindow();
  Console& c = con();
  int w = regionWidth();
  // With the cursor past the last column there is nothing left to clear.
  if (c.cursor.x >= w) return;
  int row = c.regionMin.y + c.cursor.y;
  int from = c.regionMin.x + c.cursor.x, to = c.regionMin.x + w;
  std::memset(c.chars + row * screenColumns + from, ' ', to - from);
  std::memset(c.attrs + row * screenColumns + from, c.textAttr, to - from);
  drawScreenSpan(row, from, to);
}

// Takes 1-based, region-relative coordinates clamped into the region, so gotoXY(0, 0) lands on (1,
// 1). The echoRow hook hears of the new row.
void gotoXY(int x, int y) {
  ensureConsoleWindow();
  Console& c = con();
  c.cursor.x = std::clamp(x, 1, regionWidth()) - 1;
  c.cursor.y = std::clamp(y, 1, regionHeight()) - 1;
  noteCursor();
  if (c.hooks.echoRow) c.hooks.echoRow(c.regionMin.y + c.cursor.y);
}

int whereX() {
  ensureConsoleWindow();
  return con().cursor.x + 1;
}

int whereY() {
  ensureConsoleWindow();
  return con().cursor.y + 1;
}

// Rectangles outside the screen or upside down are clamped into it, so the
// region never reaches beyond the cell arrays.
void setWindowRegion(int x1, int y1, int x2, int y2) {
  // Example: setWindowRegion(10, 5, 3, 2) becomes the single cell at column 10, row 5, since x2
  // and y2 are clamped up to x1 and y1.
  ensureConsoleWindow();
  Console& c = con();
  x1 = std::clamp(x1, 1, screenColumns);
  y1 = std::clamp(y1, 1, screenRows);
  x2 = std::clamp(x2, x1, screenColumns);
  y2 = std::clamp(y2, y1, screenRows);
  c.regionMin = {x1 - 1, y1 - 1};
  c.regionMax = {x2 - 1, y2 - 1};
  c.cursor = {0, 0};
  noteCursor();
}

// The colour calls create the console first: its creation sets textAttr from
// the settings, which would otherwise undo an earlier call.
void textColor(uint8_t color) {
  ensureConsoleWindow();
  Console& c = con();
  if (c.coloursAllowed) c.textAttr = static_cast<uint8_t>((c.textAttr & 0xF0) | (color & 0x0F));
}

void textBackground(uint8_t color) {
  ensureConsoleWindow();
  Console& c = con();
  if (c.coloursAllowed) c.textAttr = static_cast<uint8_t>((c.textAttr & 0x0F) | ((color & 0x0F) << 4));
}

uint8_t textAttr() {
  ensureConsoleWindow();
  return con().textAttr;
}
// Writes the whole attribute, even when CORESFIXAS disabled colour changes.
void setTextAttr(uint8_t attr) {
  ensureConsoleWindow();
  con().textAttr = attr;
}

// The title is trimmed. One longer than 140 characters keeps 140 and gets "..." added. It is
// stored in Windows-1252 and sent to the backend as UTF-8.
void setWindowTitle(std::string_view text) {
  ensureConsoleWindow();
  Console& c = con();
  std::string t = trimBlanks(std::string(text));
  if (t.size() > 140) t = t.substr(0, 140) + "...";
  c.title = t;
  c.backend->setTitle(platform::ansiToUtf8(t));
}

// Does not create the console. Before openConsole it returns an empty title.
std::string windowTitle() { return con().title; }

// True when the text only draws again what its cells already show (a list
// redrawn on every key): the stream copy leaves it out.
bool drawsTheSameCells(const uint8_t* bytes, int count) {
  // Control bytes and text running past the region width always count as a change.
  Console& c = con();
  if (c.cursor.x + count > regionWidth()) return false;
  for (int i = 0; i < count; ++i) {
    int cell = (c.regionMin.y + c.cursor.y) * screenColumns + c.regionMin.x + c.cursor.x + i;
    if (bytes[i] < 32 || c.chars[cell] != bytes[i]) return false;
  }
  return true;
}

// The stream copy gets the text as written, on a line of its own when the
// cursor moved away from where the last text ended.
void copyToStream(const uint8_t* bytes, int count) {
  // Starts a new line on the stream when the last text did not end a line and the cursor has
  // moved, unless the new text itself starts with CR or LF. Callers pass count > 0, since the last
  // byte is read.
  Console& c = con();
  bool lineEnd = bytes[0] == 13 || bytes[0] == 10;
  if (!c.streamLineStart && !lineEnd &&
      (c.regionMin.x + c.cursor.x != c.streamX || c.regionMin.y + c.cursor.y != c.streamY)) {
    static const uint8_t crlf[2] = {13, 10};
    c.backend->writeText(crlf, 2);
  }
  c.backend->writeText(bytes, count);
  c.streamLineStart = bytes[count - 1] == 13 || bytes[count - 1] == 10;
}

void writeConsoleChars(const uint8_t* bytes, uint16_t count) {
  // Interprets CR, LF, Backspace and Bell, and ignores other control bytes. left and right track
  // the changed span of the current row, which is drawn at each line change and at the end. A zero
  // count still creates the console.
  ensureConsoleWindow();
  Console& c = con();
  if (count == 0) return;
  // Text that goes on where the stream copy stopped is always copied: a blank
  // typed over a blank cell is still part of the line.
  const bool continues = !c.streamLineStart && c.regionMin.x + c.cursor.x == c.streamX &&
                         c.regionMin.y + c.cursor.y == c.streamY;
  const bool copied = continues || !drawsTheSameCells(bytes, count);
  if (copied) copyToStream(bytes, count);
  const int width = regionWidth();
  int left = c.cursor.x, right = c.cursor.x;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (b >= 32) {
      // Wrapping waits for the next printable byte. Example: in an 80-column region, 80 bytes
      // leave cursor.x at 80, and only the 81st byte moves to the next row (scrolling at the
      // bottom).
      if (c.cursor.x >= width) {
        c.cursor.x = 0;
        newLine(left, right);
        left = right = 0;
      }
      int cell = (c.regionMin.y + c.cursor.y) * screenColumns + c.regionMin.x + c.cursor.x;
      c.chars[cell] = b;
      c.attrs[cell] = c.textAttr;
      left = std::min(left, c.cursor.x);
      ++c.cursor.x;
      right = std::max(right, c.cursor.x);
    } else if (b == 13) {
      c.cursor.x = 0;
      left = std::min(left, 0);
    } else if (b == 10) {
      newLine(left, right);
      c.cursor.x = 0;
      left = right = 0;
    } else if (b == 8) {
      // Backspace blanks the cell before the cursor and never goes past column 0 or onto the row
      // above.
      if (c.cursor.x > 0) {
        --c.cursor.x;
        int cell = (c.regionMin.y + c.cursor.y) * screenColumns + c.regionMin.x + c.cursor.x;
        c.chars[cell] = ' ';
        c.attrs[cell] = c.textAttr;
        left = std::min(left, c.cursor.x);
        right = std::max(right, c.cursor.x + 1);
      }
    } else if (b == 7) {
      c.backend->beep();
    }
  }
  if (copied) {
    // The stream position only moves when this text was copied, so a skipped redraw does not break
    // the continuity test.
    c.streamX = c.regionMin.x + c.cursor.x;
    c.streamY = c.regionMin.y + c.cursor.y;
  }
  drawCursorSpan(left, right);
  noteCursor();
}

void writeConsoleChar(uint8_t byte) { writeConsoleChars(&byte, 1); }

void write(std::string_view text) {
  while (!text.empty()) {
    // Sent in chunks of at most 65535 bytes because writeConsoleChars takes a uint16_t count. The
    // keyPressed call afterwards handles pending events during long output.
    size_t n = std::min<size_t>(text.size(), 65535);
    writeConsoleChars(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(n));
    text.remove_prefix(n);
  }
  keyPressed();
}

void writeLn(std::string_view text) {
  ensureConsoleWindow();
  while (!text.empty()) {
    size_t n = std::min<size_t>(text.size(), 65535);
    writeConsoleChars(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(n));
    text.remove_prefix(n);
  }
  static const uint8_t crlf[2] = {13, 10};
  writeConsoleChars(crlf, 2);
  keyPressed();
}

// Echoes typed bytes and handles Backspace, keeping at most size - 2 characters. Then it adds CR
// and LF as far as they fit and returns the byte count. Example: size 10 allows 8 characters, and
// a full line returns 10.
int readConsoleLine(char* buffer, uint16_t size) {
  int count = 0;
  const int limit = static_cast<int>(size) - 2;
  for (;;) {
    uint8_t k = readKey();
    if (k == 13) break;
    if (k == 8) {
      if (count > 0) {
        --count;
        writeConsoleChar(8);
      }
    } else if (k >= 32 && count < limit) {
      buffer[count++] = static_cast<char>(k);
      writeConsoleChar(k);
    }
  }
  // The line end is stored only as far as the buffer holds it.
  if (count < size) buffer[count++] = 13;
  if (count < size) buffer[count++] = 10;
  static const uint8_t crlf[2] = {13, 10};
  writeConsoleChars(crlf, 2);
  return count;
}

uint8_t screenCharAt(int x, int y) {
  ensureConsoleWindow();
  Console& c = con();
  int sx = c.regionMin.x + x - 1, sy = c.regionMin.y + y - 1;
  // Coordinates are relative to the region, but only the screen bounds are checked. A cell outside
  // the screen gives 0.
  if (sx < 0 || sy < 0 || sx >= screenColumns || sy >= screenRows) return 0;
  return c.chars[sy * screenColumns + sx];
}

uint8_t screenAttrAt(int x, int y) {
  ensureConsoleWindow();
  Console& c = con();
  int sx = c.regionMin.x + x - 1, sy = c.regionMin.y + y - 1;
  if (sx < 0 || sy < 0 || sx >= screenColumns || sy >= screenRows) return 0;
  return c.attrs[sy * screenColumns + sx];
}

int regionMinX() { return con().regionMin.x; }
int regionMinY() { return con().regionMin.y; }
int regionMaxX() { return con().regionMax.x; }
int regionMaxY() { return con().regionMax.y; }

// Opens the console first so the map holds at least the identity before the settings are read.
uint8_t colourMap(int logical) {
  Console& c = con();
  if (!c.opened) openConsole();
  return c.colourMap[logical & 15];
}

Rgb screenRgb(uint8_t logical) {
  uint8_t m = colourMap(logical);
  return m > 15 ? Rgb{0, 0, 0} : kScreenRgb[m];
}

// Keys ----------------------------------------------------------------------------------

namespace {

// Waits for the backend's events and the watched descriptor. A backend that
// cannot wait on the descriptor waits in slices short enough for a braille
// key to feel immediate.
void waitBackend(int ms) {
  // Flushes the braille hook, then waits for backend events. A descriptor the backend cannot watch
  // is polled after every wait, with waits cut to 25 ms slices. Example: ms -1 waits at most 25 ms
  // per call while such a descriptor is watched.
  Console& c = con();
  if (c.hooks.flush) c.hooks.flush();
  int wait = ms;
  constexpr int kSliceMs = 25;
  if (c.watchFd >= 0 && !c.backendWatches && ms != 0) wait = ms < 0 ? kSliceMs : std::min(ms, kSliceMs);
  c.backend->pollEvents(sink(), wait);
  if (c.watchFd < 0 || !c.watchReady) return;
  pollfd p{c.watchFd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) c.watchReady();
}

}  // namespace

// Returns at once when keys are queued. Lost keys are reported once, before any blocking, and the
// handler may itself queue keys. The caret shows only while the window has focus.
void waitForKey() {
  ensureConsoleWindow();
  Console& c = con();
  refillFromPaste();
  if (c.keyCount > 0) return;
  if (c.lostPending) {
    c.lostPending = false;
    if (c.lostHandler) c.lostHandler();
    else c.backend->beep();
    if (c.keyCount > 0) return;
  }
  c.reading = true;
  if (c.focused) showCaret(true);
  while (c.keyCount == 0) {
    c.backend->present();
    waitBackend(-1);
  }
  showCaret(false);
  c.reading = false;
}

uint8_t readKey() {
  waitForKey();
  Console& c = con();
  // The front byte leaves the queue and both arrays shift down by one. Pasted text then tops the
  // queue up.
  uint8_t k = c.keyQueue[0];
  c.lastMods = c.keyMods[0];
  --c.keyCount;
  std::memmove(c.keyQueue, c.keyQueue + 1, c.keyCount);
  std::memmove(c.keyMods, c.keyMods + 1, c.keyCount * sizeof(Modifiers));
  refillFromPaste();
  return k;
}

// Handles pending events without blocking before it counts the keys, so it also keeps the surface
// updated.
bool keyPressed() {
  ensureConsoleWindow();
  pumpMessages();
  refillFromPaste();
  return con().keyCount > 0;
}

void pumpMessages() {
  Console& c = con();
  // Does nothing before the console is created.
  if (!c.created) return;
  c.backend->present();
  waitBackend(0);
}

void pumpWindowMessages() { pumpMessages(); }

// Keeps handling events until the deadline. Before the console exists it only sleeps.
void delay(uint16_t ms) {
  Console& c = con();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  if (!c.created) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  c.backend->present();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    waitBackend(static_cast<int>(left));
  }
  pumpMessages();
}

void waitMessage(int ms) {
  Console& c = con();
  if (!c.created) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  c.backend->present();
  // A negative ms waits up to the largest int in milliseconds.
  waitBackend(ms < 0 ? 0x7FFFFFFF : ms);
}

// Wakes the backend so a wait in another call returns and sees the keys.
bool queueKey(const uint8_t* bytes, int count) {
  bool ok = queueWithMods(bytes, count, Modifiers{});
  if (ok && con().backend) con().backend->wake();
  return ok;
}

int keyCount() { return con().keyCount; }
void clearKeyQueue() {
  con().keyCount = 0;
  // Also drops pasted text still waiting, or it would refill the queue.
  con().pasted.clear();
}

bool takeKey(uint8_t key) {
  Console& c = con();
  // Steps over extended pairs two bytes at a time, so the code half of an extended key is never
  // matched. Example: in [0, 72, 'a'], taking 72 fails, while taking 'a' finds it at index 2. Key
  // 0 is never taken.
  for (int i = 0; i < c.keyCount; i += c.keyQueue[i] == 0 ? 2 : 1) {
    if (c.keyQueue[i] != key || key == 0) continue;
    --c.keyCount;
    std::memmove(c.keyQueue + i, c.keyQueue + i + 1, c.keyCount - i);
    std::memmove(c.keyMods + i, c.keyMods + i + 1, (c.keyCount - i) * sizeof(Modifiers));
    return true;
  }
  return false;
}

// Returns 0 for keys not in kKeyTable.
uint8_t pcKeyCode(VKey key, bool ctrl, bool shift) {
  for (const KeyCodes& kc : kKeyTable) {
    if (kc.key == key) return ctrl ? kc.ctrl : (shift && key == VKey::Insert) ? 254 : kc.normal;
  }
  return 0;
}

Modifiers lastKeyModifiers() { return con().lastMods; }

void setBrailleHooks(const BrailleHooks& hooks) { con().hooks = hooks; }

bool askKeyReleases(bool on) {
  ensureConsoleWindow();
  return con().backend->wantKeyReleases(on);
}

void watchDescriptor(int fd, void (*ready)()) {
  Console& c = con();
  c.watchFd = fd;
  // A negative descriptor clears the callback. The backend is asked whether its own wait can
  // include the descriptor.
  c.watchReady = fd >= 0 ? ready : nullptr;
  c.backendWatches = c.backend && c.backend->watchDescriptor(fd);
}

// Clipboard -------------------------------------------------------------------------------

void setClipboardText(std::string_view text) {
  ensureConsoleWindow();
  // The text is cut at its first NUL before conversion to UTF-8.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  con().backend->setClipboard(platform::ansiToUtf8(text));
}

// size counts room for a terminator, so at most size - 1 bytes are returned. Example: size 1
// always gives an empty string.
std::string getClipboardText(int size) {
  if (size <= 0) return {};
  ensureConsoleWindow();
  std::string utf8;
  if (!con().backend->getClipboard(utf8)) return {};
  std::string text = platform::utf8ToAnsi(utf8);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (text.size() > static_cast<size_t>(size - 1)) text.resize(static_cast<size_t>(size - 1));
  return text;
}

// The terminator always fits, since the text is at most size - 1 bytes.
void getClipboardText(char* buffer, int size) {
  if (size <= 0 || !buffer) return;
  std::string text = getClipboardText(size);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

// Date and time -------------------------------------------------------------------------

void getDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  year = static_cast<uint16_t>(tm.tm_year + 1900);
  month = static_cast<uint16_t>(tm.tm_mon + 1);
  day = static_cast<uint16_t>(tm.tm_mday);
  // tm_wday counts from 0 for Sunday.
  dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
}

void getTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  hour = static_cast<uint16_t>(tm.tm_hour);
  minute = static_cast<uint16_t>(tm.tm_min);
  second = static_cast<uint16_t>(tm.tm_sec);
  // Nanoseconds divided by 10,000,000 give hundredths, from 0 to 99.
  hundredths = static_cast<uint16_t>(ts.tv_nsec / 1000000 / 10);
}

// Image overlay ---------------------------------------------------------------------------

bool loadConsoleImage(const std::string& path) {
  // A failed decode leaves the current image untouched. A new image starts at position 0, 0.
  ensureConsoleWindow();
  platform::Image img;
  if (!decodeBmp(path, img)) return false;
  Console& c = con();
  c.image = std::move(img);
  c.hasImage = true;
  c.imageX = c.imageY = 0;
  c.backend->setImage(&c.image, 0, 0);
  return true;
}

// Only moves an image already loaded.
void showConsoleImage(int x, int y) {
  ensureConsoleWindow();
  Console& c = con();
  if (!c.hasImage) return;
  c.imageX = x;
  c.imageY = y;
  c.backend->setImage(&c.image, x, y);
  c.backend->present();
}

// Redraws the cells, then handles events so the overlay's removal shows at once.
void clearConsoleImage() {
  ensureConsoleWindow();
  Console& c = con();
  c.hasImage = false;
  c.image = {};
  c.backend->setImage(nullptr, 0, 0);
  redrawAll();
  pumpMessages();
}

// Gives 0 until the console is created.
int cellWidth() {
  Console& c = con();
  return c.created ? c.backend->cellWidth() : 0;
}

int cellHeight() {
  Console& c = con();
  return c.created ? c.backend->cellHeight() : 0;
}

}  // namespace fmwin
