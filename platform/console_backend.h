// The surface behind the 80x25 console: a window, a terminal, standard streams,
// or plain memory for tests. fmwin owns the cells and the key translation; a
// backend only draws what it is told and reports raw input events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Keys without a character, named independently of any toolkit. fmwin maps
// them to the PC key codes of the key queue.
enum class VKey : uint8_t {
  None, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Insert, Delete, Home, End, PageUp, PageDown, Up, Down, Left, Right,
  Cancel,      // Ctrl+Break
  Letter,      // A-Z (see InputEvent::ch); translated with Alt held
  Digit,       // 0-9; translated with Alt held
  Space,
  Other,
};

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

struct InputEvent {
  enum class Kind : uint8_t {
    // vkey set; for Letter/Digit, ch is the upper-case letter or digit.
    // Letter, Digit and Space key-downs matter with Alt held and to the braille
    // chord keyboard; their characters come separately as Char events.
    KeyDown,
    Char,         // ch: a Windows-1252 character (or a control byte: 8, 9, 13, 27)
    MouseLeft, MouseRight, MouseMiddle,
    WheelUp, WheelDown,
    FocusGained,  // mouseHeld: a button was down when the focus came
    FocusLost,
    Close,        // window closed, SIGINT/SIGTERM/SIGHUP, end of input
    KeyUp,        // backends that see physical keys: for the braille chords
    TooSmall,     // the surface became smaller than the console: sizeWarning() says so
  };
  Kind kind = Kind::Char;
  VKey vkey = VKey::None;
  uint8_t ch = 0;
  Modifiers mods;
  bool mouseHeld = false;
  bool pasted = false;  // Char: part of a pasted text (not bound by the key queue's room)
};

class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void onInput(const InputEvent& ev) = 0;
};

struct Rgb {
  uint8_t r, g, b;
};

struct ConsoleConfig {
  int columns = 80;
  int rows = 25;
  std::string fontFace;  // empty: the default monospace font
  int fontHeight = 0;    // pixels, 0: backend default
  int fontWidth = 0;
  int fontWeight = 0;
  bool maximized = false;
  std::string titleUtf8;
};

// The magnifier's strip: one line of text in letters `zoom` times the cell
// size, drawn over the cells from the top of the window. `mark` (at most one
// character) is drawn in the cursor colour between `before` and `after`.
// Texts are Windows-1252.
struct MagnifierStrip {
  int zoom = 0;
  int row = 1;  // cell row the strip starts on, 1-based
  std::string before, mark, after;
  Rgb letter{}, background{}, cursor{};
};

// 32-bit top-down BGRA pixels of the image overlay.
struct Image {
  int width = 0;
  int height = 0;
  std::string bgra;
};

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  virtual const char* name() const = 0;
  virtual bool open(const ConsoleConfig& cfg) = 0;
  virtual void close() = 0;
  // Cells [from, to) of screen row `row` changed. chars and attrs are the
  // whole screen (row-major, columns x rows); chars are Windows-1252. palette
  // is the RGB of the 16 logical colours (colourMap already applied).
  // Drawing may be buffered until present().
  virtual void drawRun(int row, int from, int to, const uint8_t* chars, const uint8_t* attrs,
                       const Rgb* palette) = 0;
  // The whole screen changed (scroll, clear): redraw everything.
  virtual void redrawAll(const uint8_t* chars, const uint8_t* attrs, const Rgb* palette) = 0;
  // Makes what was drawn visible.
  virtual void present() {}
  // The bytes the program wrote, as written (Windows-1252, control bytes
  // included), for backends that copy the output stream.
  virtual void writeText(const uint8_t* bytes, int count) { (void)bytes, (void)count; }
  virtual void setTitle(const std::string& utf8) = 0;
  virtual void showCaret(bool visible, int column, int row) { (void)visible, (void)column, (void)row; }
  // The console's text cursor is on screen cell (column, row), 0-based: a
  // surface that shows only part of the screen keeps that row in view.
  virtual void cursorAt(int column, int row) { (void)column, (void)row; }
  // Waits up to timeoutMs (0: just poll, <0: forever) for input and hands every
  // pending event to the sink. Returns true when at least one event came.
  // A negative timeout means the program waits for a key (readKey): only then
  // does the headless backend consume standard input.
  virtual bool pollEvents(InputSink& sink, int timeoutMs) = 0;
  // Wakes a pollEvents that is waiting (safe from any thread and from signal handlers).
  virtual void wake() {}
  virtual void setClipboard(const std::string& utf8) = 0;
  virtual bool getClipboard(std::string& utf8) = 0;
  virtual void beep() {}
  virtual void setImage(const Image* image, int x, int y) { (void)image, (void)x, (void)y; }
  // Pixel size of one cell (magnifier); 0 when the backend has no pixels.
  virtual int cellWidth() const { return 0; }
  virtual int cellHeight() const { return 0; }
  virtual bool focused() const { return true; }
  // While the surface is smaller than the console or shows only part of it:
  // what to tell the user (UTF-8); empty when the console fits.
  virtual std::string sizeWarning() const { return {}; }
  // Writes what the surface shows to a BMP file (checks); false without pixels.
  virtual bool saveScreenshot(const std::string& bmpPath) { (void)bmpPath; return false; }
  // Shows the magnifier's strip over the cells until the next call; nullptr
  // removes it and lets the cells show again. Backends without pixels ignore it.
  virtual void setMagnifierStrip(const MagnifierStrip* strip) { (void)strip; }
  // Asks for key releases as KeyUp events (the braille chord keyboard needs
  // them) or stops asking; false when the surface cannot report them.
  virtual bool wantKeyReleases(bool on) { (void)on; return false; }
  // Another descriptor whose readiness ends a wait as an event does (-1:
  // none). Backends that cannot wait on descriptors answer false; the
  // console then waits in short slices and looks at it between them.
  virtual bool watchDescriptor(int fd) { (void)fd; return false; }
  // Lends the surface's terminal to a program that works in it (a media
  // player, a text-mode browser): the terminal is given back as the program
  // expects it (normal screen, cooked mode), the program runs as the
  // terminal's foreground process group, and once it has ended the terminal
  // is taken back and everything drawn again. exitCode is its exit status
  // (-1 when it could not start). False, with nothing started, when the
  // surface has no terminal to lend.
  virtual bool runOnTerminal(const std::vector<std::string>& argv, const std::string& familyDir,
                             int& exitCode) {
    (void)argv, (void)familyDir;
    exitCode = -1;
    return false;
  }
};

// Backends. Each lives in its own console_<name>.cpp.
std::unique_ptr<ConsoleBackend> makeWindowBackend();    // SDL2 + SDL2_ttf
std::unique_ptr<ConsoleBackend> makeTerminalBackend();  // xterm sequences on a tty
std::unique_ptr<ConsoleBackend> makeHeadlessBackend();  // stdout text, keys from stdin
std::unique_ptr<ConsoleBackend> makeMemoryBackend();    // tests: see memory_backend.h

}  // namespace platform
