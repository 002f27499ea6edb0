/*
 * Connects to a BrlAPI server and keeps one connection in module-wide state (connected, cellCount,
 * fd) shared by every function here. open sets that state up and close resets it, so the display
 * can be opened again later. writeDots sends a row padded to the cell count. readKey polls without
 * waiting and turns each BrlAPI key code into a Key: command codes go through translateCommand and
 * key symbols through translateSymbol. Codes that neither function recognises are dropped, and any
 * library error closes the connection.
 */
#include "platform/braille.h"

#include <brlapi.h>

#include "platform/text1252.h"

namespace platform::braille {

namespace {

bool connected = false;
int cellCount = 0;
int fd = -1;

// Handles three command blocks. Passed dots keep the eight dot bits and add bit 8 for the space
// key, so dots 1 and 2 with space give 0x103. A routing key gives its cell. Block 0 holds the
// plain navigation commands.
bool translateCommand(brlapi_keyCode_t code, Key& key) {
  const brlapi_keyCode_t block = code & BRLAPI_KEY_CMD_BLK_MASK;
  const unsigned arg = static_cast<unsigned>(code & BRLAPI_KEY_CMD_ARG_MASK);
  if (block == BRLAPI_KEY_CMD_PASSDOTS) {
    key.kind = Key::Kind::Dots;
    key.dots = static_cast<uint16_t>((arg & 0xFF) | ((arg & BRLAPI_DOTC) ? 0x100 : 0));
    return true;
  }
  if (block == BRLAPI_KEY_CMD_ROUTE) {
    key.kind = Key::Kind::Route;
    key.cell = static_cast<int>(arg);
    return true;
  }
  if (block != 0) return false;
  // Set before the switch, so the cases below that only assign a vkey yield a Pc key; LineUp and
  // LineDown overwrite it.
  key.kind = Key::Kind::Pc;
  switch (code & BRLAPI_KEY_CODE_MASK) {
    case BRLAPI_KEY_CMD_LNUP:
    case BRLAPI_KEY_CMD_PRDIFLN: key.kind = Key::Kind::LineUp; return true;
    case BRLAPI_KEY_CMD_LNDN:
    case BRLAPI_KEY_CMD_NXDIFLN: key.kind = Key::Kind::LineDown; return true;
    case BRLAPI_KEY_CMD_FWINLT:
    case BRLAPI_KEY_CMD_CHRLT: key.vkey = VKey::Left; return true;
    case BRLAPI_KEY_CMD_FWINRT:
    case BRLAPI_KEY_CMD_CHRRT: key.vkey = VKey::Right; return true;
    case BRLAPI_KEY_CMD_LNBEG: key.vkey = VKey::Home; return true;
    case BRLAPI_KEY_CMD_LNEND: key.vkey = VKey::End; return true;
    case BRLAPI_KEY_CMD_TOP:
    // Top of the display becomes Ctrl+Home and bottom becomes Ctrl+End, which means start and end
    // of the whole text rather than of the line.
    case BRLAPI_KEY_CMD_TOP_LEFT: key.vkey = VKey::Home, key.ctrl = true; return true;
    case BRLAPI_KEY_CMD_BOT:
    case BRLAPI_KEY_CMD_BOT_LEFT: key.vkey = VKey::End, key.ctrl = true; return true;
    case BRLAPI_KEY_CMD_PRPGRPH: key.vkey = VKey::PageUp; return true;
    case BRLAPI_KEY_CMD_NXPGRPH: key.vkey = VKey::PageDown; return true;
    default: return false;
  }
}

bool translateSymbol(brlapi_keyCode_t code, Key& key) {
  const brlapi_keyCode_t sym = code & BRLAPI_KEY_CODE_MASK;
  // The modifiers are read before the symbol is classified, so they reach both Char and Pc keys.
  key.ctrl = (code & BRLAPI_KEY_FLG_CONTROL) != 0;
  key.shift = (code & BRLAPI_KEY_FLG_SHIFT) != 0;
  auto pc = [&](VKey v) {
    key.kind = Key::Kind::Pc;
    key.vkey = v;
    return true;
  };
  auto ch = [&](uint8_t c) {
    key.kind = Key::Kind::Char;
    key.ch = c;
    return true;
  };
  // Characters: Latin-1 key symbols are their own code points.
  char32_t cp = 0;
  // Symbols flagged as Unicode carry the code point in their low 24 bits.
  if ((sym & 0x1F000000) == BRLAPI_KEY_SYM_UNICODE) cp = static_cast<char32_t>(sym & 0xFFFFFF);
  else if (sym >= 0x20 && sym < 0x100) cp = static_cast<char32_t>(sym);
  if (cp != 0) {
    int a = platform::unicodeToAnsi(cp);
    // A character with no Windows-1252 form is not reported at all.
    if (a < 0) return false;
    // For example, Ctrl with 'c' (99) gives 3. Only lower-case letters are turned into control
    // characters.
    if (key.ctrl && a >= 'a' && a <= 'z') a -= 96;  // Ctrl with a letter: its control character
    return ch(static_cast<uint8_t>(a));
  }
  switch (sym) {
    case BRLAPI_KEY_SYM_BACKSPACE: return ch(8);
    case BRLAPI_KEY_SYM_TAB: return ch(9);
    // A line feed from the display is reported as 13, the Enter byte the Char events use.
    case BRLAPI_KEY_SYM_LINEFEED: return ch(13);
    case BRLAPI_KEY_SYM_ESCAPE: return ch(27);
    case BRLAPI_KEY_SYM_HOME: return pc(VKey::Home);
    case BRLAPI_KEY_SYM_LEFT: return pc(VKey::Left);
    case BRLAPI_KEY_SYM_UP: return pc(VKey::Up);
    case BRLAPI_KEY_SYM_RIGHT: return pc(VKey::Right);
    case BRLAPI_KEY_SYM_DOWN: return pc(VKey::Down);
    case BRLAPI_KEY_SYM_PAGE_UP: return pc(VKey::PageUp);
    case BRLAPI_KEY_SYM_PAGE_DOWN: return pc(VKey::PageDown);
    case BRLAPI_KEY_SYM_END: return pc(VKey::End);
    case BRLAPI_KEY_SYM_INSERT: return pc(VKey::Insert);
    case BRLAPI_KEY_SYM_DELETE: return pc(VKey::Delete);
    default: break;
  }
  // Relies on F1 to F12 being consecutive in VKey: the function symbol at offset 4 becomes F5.
  if (sym >= BRLAPI_KEY_SYM_FUNCTION && sym < BRLAPI_KEY_SYM_FUNCTION + 12)
    return pc(static_cast<VKey>(static_cast<int>(VKey::F1) + static_cast<int>(sym - BRLAPI_KEY_SYM_FUNCTION)));
  return false;
}

// Errors of the library go nowhere: a display that goes away just closes.
void quietHandler(int, brlapi_packetType_t, const void*, size_t) {}

}  // namespace

bool open() {
  if (connected) return true;
  brlapi_setExceptionHandler(quietHandler);
  // With null arguments the library uses its default settings and server.
  fd = brlapi_openConnection(nullptr, nullptr);
  if (fd < 0) return false;
  unsigned x = 0, y = 0;
  // The root of the terminal tree: the program owns the display whatever
  // terminal or window it runs in.
  if (brlapi_getDisplaySize(&x, &y) < 0 || x == 0 || brlapi_enterTtyModeWithPath(nullptr, 0, nullptr) < 0) {
    brlapi_closeConnection();
    fd = -1;
    return false;
  }
  // A display that reports no rows counts as one row. A 40x1 display gives 40 cells and a 20x2
  // display also gives 40.
  cellCount = static_cast<int>(x * (y ? y : 1));
  connected = true;
  return true;
}

bool isOpen() { return connected; }
int cells() { return connected ? cellCount : -1; }
int keyDescriptor() { return connected ? fd : -1; }

bool writeDots(const std::vector<uint8_t>& dots) {
  if (!connected) return false;
  std::vector<unsigned char> row(static_cast<size_t>(cellCount), 0);
  for (size_t i = 0; i < row.size() && i < dots.size(); ++i) row[i] = dots[i];
  if (brlapi_writeDots(row.data()) < 0) {
    close();
    return false;
  }
  return true;
}

bool readKey(Key& key) {
  while (connected) {
    brlapi_keyCode_t code = 0;
    // A wait argument of 0 makes this return 0 at once when no key is queued, so the console's
    // loop is never blocked.
    int r = brlapi_readKey(0, &code);
    if (r < 0) {
      close();
      return false;
    }
    if (r == 0) return false;
    // The key is reset for each code, so fields left from a code that was discarded cannot leak
    // into the next key.
    key = Key{};
    bool known = (code & BRLAPI_KEY_TYPE_MASK) == BRLAPI_KEY_TYPE_CMD ? translateCommand(code, key)
                                                                       : translateSymbol(code, key);
    if (known) return true;
  }
  return false;
}

void close() {
  if (!connected) return;
  // Leaves tty mode before closing the connection, in the reverse order of open; the reset below
  // lets a later open reconnect.
  brlapi_leaveTtyMode();
  brlapi_closeConnection();
  connected = false;
  fd = -1;
  cellCount = 0;
}

}  // namespace platform::braille
