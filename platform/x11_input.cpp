// Keys and the mouse through the XTest extension, the pointer through
// XQueryPointer, the clipboard through the CLIPBOARD selection.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "platform/desktop_input.h"
#include "platform/text1252.h"
#include "platform/x11_display.h"

namespace platform {

namespace {

// The key symbol of a virtual-key code; NoSymbol for codes without a key.
KeySym symbolOfVirtualKey(int code) {
  // Letters map to lower-case key symbols and digits to the main row. For example, code 'C' gives
  // XK_a + 2, which is XK_c. Codes 96 to 105 become keypad digits, and 112 to 135 become F1
  // onward.
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  if (code >= 96 && code <= 105) return XK_KP_0 + (code - 96);
  if (code >= 112 && code <= 135) return XK_F1 + (code - 112);
  // Codes outside the ranges above are looked up here. Several codes share one symbol (the left
  // and generic Shift, Control and Alt), so the mapping is not reversible.
  static const std::map<int, KeySym> keys = {
      {8, XK_BackSpace},   {9, XK_Tab},         {12, XK_KP_Begin},    {13, XK_Return},      {16, XK_Shift_L},
      {17, XK_Control_L},  {18, XK_Alt_L},      {19, XK_Pause},       {20, XK_Caps_Lock},   {27, XK_Escape},
      {32, XK_space},      {33, XK_Prior},      {34, XK_Next},        {35, XK_End},         {36, XK_Home},
      {37, XK_Left},       {38, XK_Up},         {39, XK_Right},       {40, XK_Down},        {41, XK_Select},
      {42, XK_Print},      {43, XK_Execute},    {44, XK_Print},       {45, XK_Insert},      {46, XK_Delete},
      {47, XK_Help},       {91, XK_Super_L},    {92, XK_Super_R},     {93, XK_Menu},        {106, XK_KP_Multiply},
      {107, XK_KP_Add},    {108, XK_KP_Separator}, {109, XK_KP_Subtract}, {110, XK_KP_Decimal}, {111, XK_KP_Divide},
      {144, XK_Num_Lock},  {145, XK_Scroll_Lock}, {160, XK_Shift_L},  {161, XK_Shift_R},    {162, XK_Control_L},
      {163, XK_Control_R}, {164, XK_Alt_L},     {165, XK_Alt_R},      {186, XK_semicolon},  {187, XK_equal},
      {188, XK_comma},     {189, XK_minus},     {190, XK_period},     {191, XK_slash},      {192, XK_grave},
      {219, XK_bracketleft}, {220, XK_backslash}, {221, XK_bracketright}, {222, XK_apostrophe},
      {226, XK_less},
  };
  auto it = keys.find(code);
  return it == keys.end() ? NoSymbol : it->second;
}

// The key symbol of a Windows-1252 character.
KeySym symbolOfCharacter(uint8_t ch) {
  char32_t u = ansiToUnicode(ch);
  // In these two ranges the code point is itself the key symbol, so no table is needed.
  if ((u >= 0x20 && u <= 0x7E) || (u >= 0xA0 && u <= 0xFF)) return static_cast<KeySym>(u);
  if (u == 0x20AC) return XK_EuroSign;
  return static_cast<KeySym>(0x01000000 | u);  // the Unicode range of key symbols
}

KeySym deadKeyOf(uint8_t accent) {
  switch (accent) {
    case '`': return XK_dead_grave;
    case 0xB4: return XK_dead_acute;
    case '^': return XK_dead_circumflex;
    case '~': return XK_dead_tilde;
    case 0xA8: return XK_dead_diaeresis;
    default: return NoSymbol;
  }
}

}  // namespace

// Keyboard state kept for the life of one DesktopKeyboard. The connection stays open so that
// borrowed key codes can be given back in the destructor.
struct DesktopKeyboard::State {
  x11::Connection c;
  bool xtest = false;
  // The range of key codes the server reports, filled by the constructor. find() scans every code
  // in it.
  int minCode = 0, maxCode = 0;
  std::vector<KeyCode> spare;           // key codes with no symbols in the layout
  std::map<KeySym, KeyCode> remapped;  // spare key codes in use, by symbol
  size_t nextSpare = 0;

  Display* d() const { return c.get(); }

  // The key code and shift level at which the current group of the layout
  // has `sym`, the lowest level first; false when it has none.
  bool find(KeySym sym, KeyCode& code, int& level) {
    // The current group is read on each search, so a layout switch between calls is seen.
    XkbStateRec st{};
    XkbGetState(d(), XkbUseCoreKbd, &st);
    // The outer loop over levels makes an unshifted key win over a shifted one anywhere else.
    // Levels above 3 are never searched.
    for (level = 0; level < 4; ++level)
      for (int k = minCode; k <= maxCode; ++k)
        if (XkbKeycodeToKeysym(d(), static_cast<KeyCode>(k), st.group, level) == sym) {
          code = static_cast<KeyCode>(k);
          return true;
        }
    return false;
  }

  // A spare key code that gives `sym` at every level until the keyboard is
  // given back; 0 when the layout has no spare key code.
  KeyCode borrow(KeySym sym) {
    // A symbol already borrowed reuses its code without touching the mapping again.
    auto known = remapped.find(sym);
    if (known != remapped.end()) return known->second;
    if (spare.empty()) return 0;
    // Round the spare codes, so a key just typed keeps its symbol while the
    // program it went to may still be reading it.
    KeyCode code = spare[nextSpare++ % spare.size()];
    // The reused code may still carry an older symbol. That entry is dropped, so remapped never
    // lists one code twice.
    for (auto it = remapped.begin(); it != remapped.end(); ++it)
      if (it->second == code) {
        remapped.erase(it);
        break;
      }
    // The same symbol is put at all four levels, so the caller's Shift or level-3 key cannot
    // change what the borrowed key types.
    KeySym syms[4] = {sym, sym, sym, sym};
    XChangeKeyboardMapping(d(), code, 4, syms, 1);
    // The mapping must reach the server before the fake key event that uses it.
    XSync(d(), False);
    remapped[sym] = code;
    return code;
  }

  void key(KeyCode code, bool down) {
    // Each event is synced at once, so presses and releases arrive in the order they were sent.
    XTestFakeKeyEvent(d(), code, down ? True : False, CurrentTime);
    XSync(d(), False);
  }

  // Gives 0 when no key in the layout has the modifier.
  KeyCode modifierKey(KeySym sym) { return XKeysymToKeycode(d(), sym); }

  // Presses `code` between the presses and releases of the modifier keys.
  bool press(KeyCode code, KeyModifiers m, bool level3 = false) {
    std::vector<KeyCode> held;
    auto hold = [&](bool on, KeySym sym) {
      if (!on) return true;
      KeyCode k = modifierKey(sym);
      if (k == 0) return false;
      held.push_back(k);
      return true;
    };
    // When no level-3 key is wanted, hold(false, ...) is true and the Mode_switch alternative is
    // never tried. When one is wanted, ISO_Level3_Shift is tried first and Mode_switch second. A
    // modifier with no key ends the press before any event is sent.
    bool ok = hold(m.ctrl, XK_Control_L) && hold(m.shift, XK_Shift_L) && hold(m.alt, XK_Alt_L) &&
              (hold(level3, XK_ISO_Level3_Shift) || hold(level3, XK_Mode_switch));
    if (!ok) return false;
    for (KeyCode k : held) key(k, true);
    key(code, true);
    key(code, false);
    // Modifiers are released in reverse order of pressing.
    for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, false);
    return true;
  }
};

// Without a display the constructor returns at once and available() stays false.
DesktopKeyboard::DesktopKeyboard() : state_(std::make_unique<State>()) {
  Display* d = state_->d();
  if (!d) return;
  int event = 0, error = 0, major = 0, minor = 0;
  state_->xtest = XTestQueryExtension(d, &event, &error, &major, &minor);
  // A key code counts as spare when every symbol at every level is NoSymbol. Those codes are what
  // borrow() remaps.
  XDisplayKeycodes(d, &state_->minCode, &state_->maxCode);
  int perCode = 0;
  int count = state_->maxCode - state_->minCode + 1;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(state_->minCode), count, &perCode);
  if (!map) return;
  for (int k = 0; k < count; ++k) {
    bool empty = true;
    for (int i = 0; i < perCode; ++i) empty = empty && map[k * perCode + i] == NoSymbol;
    if (empty) state_->spare.push_back(static_cast<KeyCode>(state_->minCode + k));
  }
  XFree(map);
}

// Borrowed codes are emptied again, so the layout is left as it was found, apart from codes that
// were already spare.
DesktopKeyboard::~DesktopKeyboard() {
  if (!available()) return;
  KeySym none[4] = {NoSymbol, NoSymbol, NoSymbol, NoSymbol};
  for (const auto& [sym, code] : state_->remapped) XChangeKeyboardMapping(state_->d(), code, 4, none, 1);
  XSync(state_->d(), False);
}

bool DesktopKeyboard::available() const { return state_->d() && state_->xtest; }

// The level found by find() is not used here. The key is pressed with only the caller's modifiers,
// and a symbol the layout lacks is borrowed.
bool DesktopKeyboard::pressVirtualKey(int code, KeyModifiers modifiers) {
  KeySym sym = symbolOfVirtualKey(code);
  if (!available() || sym == NoSymbol) return false;
  KeyCode key = 0;
  int level = 0;
  if (!state_->find(sym, key, level)) key = state_->borrow(sym);
  return key != 0 && state_->press(key, modifiers);
}

bool DesktopKeyboard::typeCharacter(uint8_t ch) {
  if (!available()) return false;
  // Byte 127 is sent as a Backspace press with the modifiers given here, and not typed as a
  // character.
  if (ch == 127) return pressVirtualKey(vk::Backspace, {false, true, false});
  if (isControlByte(ch)) return false;
  KeySym sym = symbolOfCharacter(ch);
  KeyCode key = 0;
  int level = 0;
  if (state_->find(sym, key, level))
    return state_->press(key, {level % 2 == 1, false, false}, level >= 2);
  key = state_->borrow(sym);
  // A borrowed code carries the symbol at every level, so no modifier is needed.
  return key != 0 && state_->press(key, {});
}

bool DesktopKeyboard::pressCharacterKey(uint8_t ch, KeyModifiers modifiers) {
  if (!available() || isControlByte(ch)) return false;
  KeySym sym = symbolOfCharacter(ch);
  KeyCode key = 0;
  int level = 0;
  if (!state_->find(sym, key, level)) key = state_->borrow(sym);
  return key != 0 && state_->press(key, modifiers);
}

// Dead keys are never borrowed. Only a layout that already has the dead key can type it.
bool DesktopKeyboard::typeDeadKey(uint8_t accent) {
  KeySym sym = deadKeyOf(accent);
  KeyCode key = 0;
  int level = 0;
  if (!available() || sym == NoSymbol || !state_->find(sym, key, level)) return false;
  return state_->press(key, {level % 2 == 1, false, false}, level >= 2);
}

bool DesktopKeyboard::toggleNumLock() {
  if (!available()) return false;
  unsigned int mask = XkbKeysymToModifiers(state_->d(), XK_Num_Lock);
  XkbStateRec st{};
  if (mask == 0 || XkbGetState(state_->d(), XkbUseCoreKbd, &st) != Success) return false;
  // If Num Lock's modifier is locked now, a value of 0 unlocks it. Otherwise the mask value locks
  // it.
  XkbLockModifiers(state_->d(), XkbUseCoreKbd, mask, (st.locked_mods & mask) ? 0 : mask);
  XSync(state_->d(), False);
  return true;
}

namespace {

// A missing display counts as having no XTest.
bool hasXTest(Display* d) {
  int event = 0, error = 0, major = 0, minor = 0;
  return d && XTestQueryExtension(d, &event, &error, &major, &minor);
}

}  // namespace

bool movePointer(int x, int y) {
  x11::Connection c;
  if (!hasXTest(c.get())) return false;
  XTestFakeMotionEvent(c.get(), DefaultScreen(c.get()), x, y, CurrentTime);
  XSync(c.get(), False);
  return true;
}

// Each click syncs before the next one, so a double click reaches the server as two separate press
// and release pairs.
bool clickPointer(bool twice) {
  x11::Connection c;
  if (!hasXTest(c.get())) return false;
  for (int i = 0; i < (twice ? 2 : 1); ++i) {
    XTestFakeButtonEvent(c.get(), Button1, True, CurrentTime);
    XTestFakeButtonEvent(c.get(), Button1, False, CurrentTime);
    XSync(c.get(), False);
  }
  return true;
}

bool pointerPosition(int& x, int& y) {
  x11::Connection c;
  if (!c.get()) return false;
  Window root = None, child = None;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  // XQueryPointer fills x and y relative to the root window. Its result is false when the pointer
  // is on another screen.
  return XQueryPointer(c.get(), DefaultRootWindow(c.get()), &root, &child, &x, &y, &wx, &wy, &mask);
}

namespace {

// Waits up to `ms` for the owner's answer to a conversion request on `w`.
bool awaitSelection(Display* d, Window w, XEvent& e, int ms) {
  // Each poll lasts at most 50 ms, so the deadline is checked again even when the connection stays
  // quiet.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

}  // namespace

bool desktopClipboardText(std::string& text, size_t limit) {
  text.clear();
  x11::Connection c;
  Display* d = c.get();
  // No atom is asked for without a display. The clipboard counts as empty when nobody owns it.
  Atom clipboard = d ? c.atom("CLIPBOARD") : None;
  if (!d || XGetSelectionOwner(d, clipboard) == None) return false;
  // This unmapped 1x1 window only serves as the requestor that receives the converted text.
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom into = c.atom("FALMIRA_AREA");
  bool got = false;
  // UTF-8 first; owners that do not offer it give Latin-1 text.
  for (Atom target : {c.atom("UTF8_STRING"), XA_STRING}) {
    XConvertSelection(d, clipboard, target, into, w, CurrentTime);
    XFlush(d);
    XEvent e;
    // A timeout ends both attempts, not just the current target.
    if (!awaitSelection(d, w, e, 2000)) break;
    // A property of None means the owner refused this target, so the next one is tried.
    if (e.xselection.property == None) continue;
    Atom type = None;
    std::string bytes = x11::property(d, w, into, AnyPropertyType);
    unsigned char* probe = nullptr;
    int format = 0;
    unsigned long count = 0, after = 0;
    // This zero-length read with delete set fetches only the property's type and removes the
    // property from the window.
    if (XGetWindowProperty(d, w, into, 0, 0, True, AnyPropertyType, &type, &format, &count, &after, &probe) ==
            Success &&
        probe)
      XFree(probe);
    // For an INCR type the text was not read, and got stays false.
    if (type == c.atom("INCR")) break;  // handed over in pieces: far beyond any field
    // STRING text is already single-byte and is kept as it came. UTF-8 is converted.
    text = target == XA_STRING ? bytes : utf8ToAnsi(bytes);
    got = true;
    break;
  }
  XDestroyWindow(d, w);
  // The cut is made after conversion, so limit counts converted bytes.
  if (text.size() > limit) text.resize(limit);
  return got;
}

}  // namespace platform
