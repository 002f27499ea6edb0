// Driving other programs: finding and switching top-level windows by title,
// typing and pressing keys, clicking and reading the mouse, the clipboard, and
// the title, focus and field text of the active window. All of it acts on the
// desktop; without one, the window commands find no window and the others fail.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/fmwin.h"
#include "platform/accessibility.h"
#include "platform/desktop_input.h"
#include "platform/window_control.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"

namespace roteira {

namespace {

using platform::DesktopKeyboard;
using platform::KeyModifiers;

// Characters 128 to 255 as a dead key and a base character; "_" is no dead
// key, the character being its own base.
struct TDeadKey {
  uint8_t deadKey;
  uint8_t base;
};

constexpr std::array<TDeadKey, 128> TDeadKeyTable = [] {
  std::array<TDeadKey, 128> table{};
  for (int i = 0; i < 128; ++i) table[i] = {'_', static_cast<uint8_t>(128 + i)};
  struct Accent {
    uint8_t deadKey;
    const char* accented;  // Windows-1252
    const char* bases;
  };
  const Accent accents[] = {
      {'`', "\xC0\xC8\xCC\xD2\xD9\xE0\xE8\xEC\xF2\xF9", "AEIOUaeiou"},
      {0xB4, "\xC1\xC9\xCD\xD3\xDA\xDD\xE1\xE9\xED\xF3\xFA\xFD", "AEIOUYaeiouy"},
      {'^', "\xC2\xCA\xCE\xD4\xDB\xE2\xEA\xEE\xF4\xFB", "AEIOUaeiou"},
      {'~', "\xC3\xD1\xD5\xE3\xF1\xF5", "ANOano"},
      {0xA8, "\xC4\xCB\xCF\xD6\xDC\xE4\xEB\xEF\xF6\xFC\xFF\x9F", "AEIOUaeiouyY"},
  };
  for (const Accent& a : accents)
    for (int i = 0; a.accented[i]; ++i)
      table[static_cast<uint8_t>(a.accented[i]) - 128] = {a.deadKey, static_cast<uint8_t>(a.bases[i])};
  return table;
}();

// The keys a script names, with their virtual-key codes.
struct KeyName {
  const char* name;
  int code;
};
constexpr KeyName keyNames[] = {
    {"UP", 38},     {"DOWN", 40},      {"LEFT", 37},     {"RIGHT", 39},     {"ESCAPE", 27},
    {"ESC", 27},    {"ENTER", 13},     {"RETURN", 13},   {"BACKSPACE", 8},  {"TAB", 9},
    {"INS", 45},    {"HOME", 36},      {"DEL", 46},      {"DELETE", 46},    {"END", 35},
    {"PAGEUP", 33}, {"PRIOR", 33},     {"PAGEDN", 34},   {"NEXT", 34},      {"SNAPSHOT", 44},
};

// The events a key sends reach the console too when it has the focus.
void afterKeyEvent(int pauseMs) {
  fmwin::pumpMessages();
  if (pauseMs > 0) waitMilliseconds(pauseMs);
}

// Types one character as the keyboard would, then pauses.
bool typeOne(DesktopKeyboard& keyboard, uint8_t ch, int pauseMs) {
  bool ok = true;
  if (ch >= 1 && ch <= 31) {
    ok = keyboard.pressCharacterKey(static_cast<uint8_t>(ch + 64), {false, true, false});
  } else if (ch >= 128) {
    // The dead key and the base letter where the layout has the dead key;
    // otherwise the accented letter itself, so the text arrives whole.
    const TDeadKey& entry = TDeadKeyTable[ch - 128];
    if (entry.deadKey != '_' && keyboard.typeDeadKey(entry.deadKey)) {
      fmwin::pumpMessages();
      ok = keyboard.typeCharacter(entry.base);
    } else {
      ok = keyboard.typeCharacter(ch);
    }
  } else if (ch != 0) {
    ok = keyboard.typeCharacter(ch);
  }
  afterKeyEvent(pauseMs);
  return ok;
}

// Removes a leading word followed by a blank (or ending the text).
bool takeWord(std::string& args, const std::string& upperWord) {
  if (!startsWithUpper(args, upperWord)) return false;
  if (args.size() > upperWord.size() && args[upperWord.size()] != ' ') return false;
  args.erase(0, upperWord.size());
  trimLeftInPlace(args);
  return true;
}

void takeComma(std::string& args) {
  if (!args.empty() && args[0] == ',') {
    args.erase(0, 1);
    trimLeftInPlace(args);
  }
}

bool readInteger(std::string& args, int32_t& n) {
  std::string text;
  return readValue(args, text) && integerOf(text, n);
}

// Where coordinates relative to the foreground window start: inside the left
// border of its frame, four pixels below the frame's top.
bool relativeOrigin(int& x, int& y) {
  platform::WindowFrame frame;
  if (!platform::activeWindowFrame(frame)) return false;
  x = frame.left + frame.border;
  y = frame.top + 4;
  return true;
}

bool titleMatches(std::string title, const std::string& upperPattern, bool atStart, bool atEnd) {
  if (title.size() > 144) title.resize(144);
  size_t at = upperLatin1(title).find(upperPattern);
  if (at == std::string::npos) return false;
  if (atStart && at != 0) return false;
  return !atEnd || at + upperPattern.size() == title.size();
}

// The key of an ACIONA value other than a single character; 0 when it names none.
int keyOfName(const std::string& upperName) {
  for (const KeyName& k : keyNames)
    if (upperName == k.name) return k.code;
  for (int n = 1; n <= 12; ++n)
    if (upperName == "F" + std::to_string(n)) return 111 + n;  // F1 is 112
  if (upperName.size() > 1 && upperName[0] == '#') {
    int32_t code = 0;
    return integerOf(upperName.substr(1), code) && code > 0 && code < 256 ? code : 0;
  }
  if (upperName.size() == 1) return static_cast<uint8_t>(upperName[0]);
  return 0;
}

}  // namespace

bool commandJanela(std::string& args) {
  size_t blank = args.find(' ');
  const std::string operation = upperLatin1(args.substr(0, blank));
  args.erase(0, blank == std::string::npos ? args.size() : blank + 1);
  std::string pattern;
  if (!readValue(args, pattern)) return false;
  setStatusCode(0);
  bool atStart = !pattern.empty() && pattern.front() == '*';
  if (atStart) pattern.erase(0, 1);
  bool atEnd = !pattern.empty() && pattern.back() == '*';
  if (atEnd) pattern.pop_back();
  const std::string upperPattern = upperLatin1(pattern);
  for (const platform::TopLevelWindow& w : platform::topLevelWindows()) {
    if (w.title.empty() || !titleMatches(w.title, upperPattern, atStart, atEnd)) continue;
    if (operation == "FECHA") return platform::actOnWindow(w.id, platform::WindowAction::Close);
    if (operation == "NORMAL") return platform::actOnWindow(w.id, platform::WindowAction::Normal);
    if (operation == "MAXIMIZA") return platform::actOnWindow(w.id, platform::WindowAction::Maximize);
    if (operation == "MINIMIZA") return platform::actOnWindow(w.id, platform::WindowAction::Minimize);
    return false;
  }
  setStatusCode(1);
  return true;
}

bool commandDigita(std::string& args) {
  bool noEnter = takeFinalAmpersand(args);
  std::string text;
  if (!readValue(args, text) || !args.empty()) return false;
  DesktopKeyboard keyboard;
  if (!keyboard.available()) return false;
  for (char c : text)
    if (!typeOne(keyboard, static_cast<uint8_t>(c), 100)) return false;
  if (noEnter) return true;
  bool ok = keyboard.pressVirtualKey(platform::vk::Enter, {});
  afterKeyEvent(100);
  return ok;
}

bool commandAciona(std::string& args) {
  std::string value;
  if (!readValue(args, value) || !args.empty() || value.empty()) return false;
  DesktopKeyboard keyboard;
  if (!keyboard.available()) return false;
  if (value.size() == 1) {
    uint8_t ch = static_cast<uint8_t>(value[0]);
    if (ch < 32 || ch > 127) return typeOne(keyboard, ch, 1);
    bool ok = ch == 127 ? keyboard.pressVirtualKey(platform::vk::Backspace, {})
                        : keyboard.pressCharacterKey(ch, {});
    afterKeyEvent(0);
    return ok;
  }
  std::string name = upperLatin1(value);
  auto takePrefix = [&name](std::string_view prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    name.erase(0, prefix.size());
    return true;
  };
  KeyModifiers modifiers;
  // Recognised only in this order.
  modifiers.ctrl = takePrefix("CTRL+");
  modifiers.shift = takePrefix("SHIFT+");
  modifiers.alt = takePrefix("ALT+");
  int code = keyOfName(name);
  if (code == 0) return false;
  bool ok = code == platform::vk::NumLock ? keyboard.toggleNumLock() : keyboard.pressVirtualKey(code, modifiers);
  afterKeyEvent(100);
  return ok;
}

bool commandClica(std::string& args) {
  bool twice = takeWord(args, "DUPLO");
  bool moveOnly = !twice && takeWord(args, "NULO");
  bool screen = takeWord(args, "TELA");
  int32_t x = 0, y = 0;
  if (!readInteger(args, x)) return false;
  takeComma(args);
  if (!readInteger(args, y)) return false;
  if (!screen) {
    int originX = 0, originY = 0;
    if (!relativeOrigin(originX, originY)) return false;
    x += originX;
    y += originY;
  }
  if (!platform::movePointer(x, y)) return false;
  if (!moveOnly && !platform::clickPointer(twice)) return false;
  fmwin::pumpMessages();
  return args.empty();
}

bool readMousePosition(std::string& args) {
  if (!takeWord(args, "MOUSE") && !takeWord(args, "RATO")) return false;
  bool screen = takeWord(args, "TELA");
  TVariable targetX, targetY;
  if (!readTarget(args, targetX)) return false;
  takeComma(args);
  if (!readTarget(args, targetY) || !args.empty()) return false;
  int x = 0, y = 0;
  if (!platform::pointerPosition(x, y)) return false;
  if (!screen) {
    int originX = 0, originY = 0;
    if (!relativeOrigin(originX, originY)) return false;
    x -= originX;
    y -= originY;
  }
  setVariable(targetX, decimal(x));
  setVariable(targetY, decimal(y));
  return true;
}

bool commandCaptura(std::string& args) {
  size_t blank = args.find(' ');
  const std::string word = upperLatin1(args.substr(0, blank));
  args.erase(0, blank == std::string::npos ? args.size() : blank + 1);
  TVariable target;
  if (!readTarget(args, target)) return false;
  std::string text;
  if (word == "T\xCDTULO" || word == "TITULO" || word == "ATIVA") {
    text = platform::activeWindowTitle();
    if (text.size() > 255) text.resize(255);
  } else if (word == "FOCO") {
    text = platform::focusedObjectName();
  } else if (word == "CAMPO") {
    // The field's text by way of the clipboard: select it all and copy.
    DesktopKeyboard keyboard;
    if (!keyboard.available()) return false;
    bool ok = keyboard.pressVirtualKey(platform::vk::Home, {});
    afterKeyEvent(100);
    ok = ok && keyboard.pressVirtualKey(platform::vk::End, {true, false, false});
    afterKeyEvent(100);
    ok = ok && keyboard.pressVirtualKey(platform::vk::Insert, {false, true, false});
    afterKeyEvent(100);
    if (!ok) return false;
    platform::desktopClipboardText(text, 255);
  } else {
    return false;
  }
  setVariable(target, text);
  return true;
}

bool commandTransfere(std::string& args) {
  bool toClipboard = startsWithUpper(args, "DE ");
  if (!toClipboard && !startsWithUpper(args, "PARA ")) return false;
  args.erase(0, toClipboard ? 3 : 5);
  TVariable v;
  if (!readTarget(args, v) || !args.empty()) return false;
  if (toClipboard)
    fmwin::setClipboardText(getVariable(v));
  else
    setVariable(v, fmwin::getClipboardText(1000001));
  return true;
}

}  // namespace roteira
