// Keys and the mouse of the desktop, sent to whatever window has the focus as
// if the user pressed them, the pointer's position, and the desktop's
// clipboard. Without a display everything answers false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct KeyModifiers {
  bool shift = false, ctrl = false, alt = false;
};

// Virtual-key codes of the Windows scheme that scripts use for keys.
namespace vk {
constexpr int Backspace = 8, Tab = 9, Enter = 13, Escape = 27, PageUp = 33, PageDown = 34, End = 35, Home = 36,
              Left = 37, Up = 38, Right = 39, Down = 40, Snapshot = 44, Insert = 45, Delete = 46, F1 = 112,
              NumLock = 144;
}

// A keyboard for the life of one statement. Characters that the keyboard
// layout lacks are typed through spare key codes mapped to them meanwhile;
// the destructor gives those key codes back.
class DesktopKeyboard {
 public:
  DesktopKeyboard();
  ~DesktopKeyboard();
  DesktopKeyboard(const DesktopKeyboard&) = delete;
  DesktopKeyboard& operator=(const DesktopKeyboard&) = delete;

  bool available() const;
  // Presses and releases the key of a virtual-key code between the
  // modifiers' presses and releases; false for a code with no key.
  bool pressVirtualKey(int code, KeyModifiers modifiers);
  // Types a Windows-1252 character with the modifiers the layout needs for it
  // (127 is Ctrl+Backspace).
  bool typeCharacter(uint8_t ch);
  // Presses the key that carries the character with exactly these modifiers
  // (an "A" is the A key: a lower-case a without Shift).
  bool pressCharacterKey(uint8_t ch, KeyModifiers modifiers);
  // Types the layout's dead key for an accent: ` ´ ^ ~ ¨ (Windows-1252).
  // False when the layout has none for it.
  bool typeDeadKey(uint8_t accent);
  // Switches the Num Lock state (no key events).
  bool toggleNumLock();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The mouse, in screen coordinates.
bool movePointer(int x, int y);
// A left click (press and release) where the pointer is, or two.
bool clickPointer(bool twice);
bool pointerPosition(int& x, int& y);

// The desktop clipboard's text (the CLIPBOARD selection as its owner gives
// it), Windows-1252, at most `limit` characters; false when no program owns
// it, it gives no text, or there is no display.
bool desktopClipboardText(std::string& text, size_t limit);

}  // namespace platform
