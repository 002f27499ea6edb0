// The console text device on the memory surface: writing, wrapping and
// scrolling, regions, colours from the settings file, titles, the key queue
// and its translation, mouse keys, clipboard, BMP overlay, closing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/fmwin.h"
#include "platform/memory_backend.h"
#include "platform/text1252.h"
#include "tests/support/test_env.h"

using platform::InputEvent;
using platform::Modifiers;
using platform::VKey;

namespace {

// Fields are in the order shift, ctrl, alt, as kCtrlShift = {true, true, false} shows.
constexpr Modifiers kNone{};
constexpr Modifiers kShift{true, false, false};
constexpr Modifiers kCtrl{false, true, false};
constexpr Modifiers kAlt{false, false, true};
constexpr Modifiers kCtrlAlt{false, true, true};
constexpr Modifiers kCtrlShift{true, true, false};

class Console : public ::testing::Test {
 protected:
  // Settings lines go into the user's file before the console reads them.
  void start(const std::string& ini = {}) {
    // The settings file is written before the backend is installed and the window set up, so those
    // steps see the new values. Tests call start again to restart with other settings.
    if (!ini.empty()) testenv::writeFile(settings.userIni(), ini);
    auto b = std::make_unique<platform::MemoryBackend>();
    // The raw pointer stays valid after ownership moves to fmwin. Tests use it to inspect and feed
    // the surface.
    mem = b.get();
    fmwin::useBackend(std::move(b));
    fmwin::ensureConsoleWindow();
  }
  void SetUp() override { start(); }

  void write(const std::string& s) {
    fmwin::writeConsoleChars(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint16_t>(s.size()));
  }
  // screenCharAt takes 1-based positions inside the current region. Subtracting the region's
  // 0-based left and top turns screen column x + 1 and row y into those, so with the full-screen
  // region the arguments are (x + 1, y).
  std::string row(int y) {  // 1-based screen row, from the cells
    std::string s;
    for (int x = 0; x < 80; ++x) s += static_cast<char>(fmwin::screenCharAt(x + 1 - fmwin::regionMinX(), y - fmwin::regionMinY()));
    return s;
  }
  // Two-byte keys come out one byte at a time, so F1 adds 0 and then 59.
  std::vector<uint8_t> drainQueue() {
    std::vector<uint8_t> out;
    while (fmwin::keyCount() > 0) out.push_back(fmwin::readKey());
    return out;
  }

  testenv::ScratchSettings settings;
  platform::MemoryBackend* mem = nullptr;
};

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// Writing ----------------------------------------------------------------------

TEST_F(Console, EightyCharactersThenLineEndLeaveNoEmptyRow) {
  // After 80 characters the cursor waits at column 81 on row 1 instead of wrapping. The CRLF that
  // follows therefore moves to row 2 without leaving an empty row between.
  write(std::string(80, 'a'));
  EXPECT_EQ(fmwin::whereX(), 81);
  EXPECT_EQ(fmwin::whereY(), 1);
  write("\r\nb");
  EXPECT_EQ(row(1), std::string(80, 'a'));
  EXPECT_EQ(row(2), "b" + blanks(79));
  EXPECT_EQ(fmwin::whereY(), 2);
  // What the surface shows follows the cells.
  EXPECT_EQ(mem->rowText(0), std::string(80, 'a'));
  EXPECT_EQ(mem->charAt(0, 1), 'b');
}

TEST_F(Console, EightyFirstCharacterWrapsAndTheLastRowScrollsInTheCurrentBackground) {
  fmwin::gotoXY(1, 25);
  write(std::string(80, 'x'));
  // The attribute is changed just before the character that wraps. The scroll then blanks row 25
  // in 0x1E (background 1, foreground 14), and columns 2 to 80 keep it.
  fmwin::setTextAttr(0x1E);  // yellow on blue
  write("y");
  EXPECT_EQ(row(24), std::string(80, 'x'));
  EXPECT_EQ(row(25), "y" + blanks(79));
  EXPECT_EQ(fmwin::whereX(), 2);
  EXPECT_EQ(fmwin::whereY(), 25);
  for (int x = 2; x <= 80; ++x) ASSERT_EQ(fmwin::screenAttrAt(x, 25), 0x1E) << x;
  EXPECT_EQ(mem->backgroundAt(79, 24).b, 255);  // drawn blue
}

TEST_F(Console, ControlBytes) {
  write("abc");
  // Tab, 0x01 and ESC neither draw nor move, while 0x7f draws in column 4. That leaves the cursor
  // on 5.
  write("\t\x01\x1b\x7f");  // 127 is a printable cell, the others change nothing
  EXPECT_EQ(row(1).substr(0, 5), "abc\x7f ");
  EXPECT_EQ(fmwin::whereX(), 5);
  // Backspace moves to column 4 and blanks that cell, which removes the 0x7f.
  write("\b");
  EXPECT_EQ(fmwin::whereX(), 4);
  EXPECT_EQ(row(1).substr(0, 4), "abc ");
  write("\rZ");
  EXPECT_EQ(row(1).substr(0, 3), "Zbc");
  write("\nQ");  // LF alone: column 1 of the next row
  EXPECT_EQ(row(2).substr(0, 1), "Q");
  write("\r\b\b");  // backspace at column 1 does nothing
  EXPECT_EQ(fmwin::whereX(), 1);
  EXPECT_EQ(row(2).substr(0, 1), "Q");
  write("\a");
  EXPECT_EQ(mem->beeps, 1);
}

TEST_F(Console, StandardOutputCopiesTheBytesAsWritten) {
  // The stream gets the 1252 bytes unchanged, with writeLn adding CR LF.
  fmwin::writeLn("ol\xE1");
  fmwin::write("x");
  EXPECT_EQ(mem->written, "ol\xE1\r\nx");
}

// A line typed a character at a time reaches the stream as one line, blanks
// included; text drawn again over the same cells elsewhere is left out.
TEST_F(Console, TypedBlanksKeepTheStreamLineWhole) {
  // Each case clears the screen and writes an empty line, then empties the stream log. Only the
  // pieces and any redraw reach the comparison.
  const struct {
    std::vector<std::string> pieces;  // written one after the other
    int redrawX;                      // then the first piece again at this column of its row (0: none)
    const char* stream;
  } cases[] = {
      {{"a\xE7\xE3o", " ", "1"}, 0, "a\xE7\xE3o 1"},
      {{"x", " ", " ", "y"}, 0, "x  y"},
      {{"menu"}, 1, "menu"},
  };
  for (const auto& c : cases) {
    fmwin::clearScreen();
    // Writing the first piece again at column 1 of its row adds nothing, so "menu" appears once.
    fmwin::writeLn();  // the stream copy starts a line of its own
    mem->written.clear();
    const int row = fmwin::whereY();
    for (const std::string& p : c.pieces) fmwin::write(p);
    if (c.redrawX != 0) {
      fmwin::gotoXY(c.redrawX, row);
      fmwin::write(c.pieces[0]);
    }
    EXPECT_EQ(mem->written, c.stream);
  }
}

// Regions and the cursor ------------------------------------------------------

TEST_F(Console, ClearScreenInARegionBlanksOnlyItsRows) {
  for (int y = 1; y <= 25; ++y) {
    fmwin::gotoXY(1, y);
    write(std::string(80, 'o'));
  }
  // Region rows 10 to 25, so clearScreen blanks only those. The region is reset before reading
  // rows through row().
  fmwin::setWindowRegion(1, 10, 80, 25);
  fmwin::clearScreen();
  fmwin::setWindowRegion(1, 1, 80, 25);
  for (int y = 1; y <= 9; ++y) EXPECT_EQ(row(y), std::string(80, 'o')) << y;
  for (int y = 10; y <= 25; ++y) EXPECT_EQ(row(y), blanks(80)) << y;
}

// Positions are relative to the region. (1, 1) here is screen column 1 of row 10, which is where
// 'r' lands.
TEST_F(Console, ClearScreenPutsTheCursorAtTheRegionsTopLeft) {
  fmwin::setWindowRegion(1, 10, 80, 25);
  fmwin::clearScreen();
  EXPECT_EQ(fmwin::whereX(), 1);
  EXPECT_EQ(fmwin::whereY(), 1);
  write("r");
  fmwin::setWindowRegion(1, 1, 80, 25);
  EXPECT_EQ(row(10)[0], 'r');
}

TEST_F(Console, GotoXYClampsToTheRegion) {
  // The region is 20 columns wide (11 to 30) and 5 rows tall (5 to 9). gotoXY clamps
  // region-relative positions into 1 to 20 and 1 to 5, so (200, 200) becomes (20, 5) and (-5, 3)
  // becomes (1, 3).
  fmwin::setWindowRegion(11, 5, 30, 9);
  struct Case {
    int x, y, wantX, wantY;
  } cases[] = {{0, 0, 1, 1}, {200, 200, 20, 5}, {-5, 3, 1, 3}, {20, 5, 20, 5}};
  for (const Case& c : cases) {
    fmwin::gotoXY(c.x, c.y);
    EXPECT_EQ(fmwin::whereX(), c.wantX) << c.x << "," << c.y;
    EXPECT_EQ(fmwin::whereY(), c.wantY) << c.x << "," << c.y;
  }
}

TEST_F(Console, WritingInANarrowRegionWrapsAndScrollsInsideIt) {
  fmwin::setWindowRegion(11, 5, 20, 6);
  // The region is 10 columns by 2 rows. The 21st 'k' wraps past the second row, so the region
  // scrolls: the first 10 go away, the second 10 move to row 5, and the last 5 start row 6. Row 7
  // is outside the region and stays blank.
  write(std::string(25, 'k'));  // 10 + 10 + 5: the first row scrolls away
  fmwin::setWindowRegion(1, 1, 80, 25);
  EXPECT_EQ(row(5), blanks(10) + std::string(10, 'k') + blanks(60));
  EXPECT_EQ(row(6), blanks(10) + std::string(5, 'k') + blanks(65));
  EXPECT_EQ(row(7), blanks(80));
}

TEST_F(Console, RegionsOutsideTheScreenStayInsideTheCells) {
  struct Case {
    int x1, y1, x2, y2;
  } cases[] = {{0, 0, 255, 255}, {70, 20, 10, 5}, {-3, 30, 200, -1}, {80, 25, 80, 25}};
  for (const Case& c : cases) {
    fmwin::setWindowRegion(c.x1, c.y1, c.x2, c.y2);
    EXPECT_GE(fmwin::regionMinX(), 0);
    EXPECT_GE(fmwin::regionMinY(), 0);
    EXPECT_LE(fmwin::regionMaxX(), 79);
    EXPECT_LE(fmwin::regionMaxY(), 24);
    EXPECT_LE(fmwin::regionMinX(), fmwin::regionMaxX());
    EXPECT_LE(fmwin::regionMinY(), fmwin::regionMaxY());
    write(std::string(300, 'w') + "\r\n\n");
    fmwin::clearScreen();
    fmwin::clearToEndOfLine();
  }
}

TEST_F(Console, ClearToEndOfLine) {
  write(std::string(80, 'e'));
  fmwin::gotoXY(41, 1);
  // Column 41 to 80 is blanked in the new attribute 0x40, and the cursor stays at 41.
  fmwin::setTextAttr(0x40);
  fmwin::clearToEndOfLine();
  EXPECT_EQ(row(1), std::string(40, 'e') + blanks(40));
  EXPECT_EQ(fmwin::screenAttrAt(80, 1), 0x40);
  EXPECT_EQ(fmwin::whereX(), 41);
}

// Colours and settings -----------------------------------------------------------

TEST(ColourTable, Parsing) {
  struct Case {
    const char* value;
    std::vector<int> want;  // the first entries; the rest keep the identity
  } cases[] = {
      {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", {0, 1, 2, 3}},
      {"15,14", {15, 14, 2, 3}},
      {" 4 , 5 ,6", {4, 5, 6, 3}},
      {"7x,9", {7, 1, 2}},    // leading digits stored, then stop
      {"3,abc,9", {3, 0, 2}},  // no digits: 0, then stop
      {"3,,9", {3, 0, 2}},
      {"", {0, 1, 2}},
      {"300,1", {255, 1}},     // above 15: drawn black
      {"1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,9", {1, 1}},
  };
  for (const Case& c : cases) {
    uint8_t map[16];
    // Each entry starts as its own index, so entries the value does not reach can be checked as
    // unchanged.
    for (int i = 0; i < 16; ++i) map[i] = static_cast<uint8_t>(i);
    fmwin::parseColourTable(c.value, map);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(map[i], c.want[i]) << c.value << " entry " << i;
    // This case has 17 numbers. Only 16 are read, so the trailing 9 is dropped and entry 15 stays
    // 1.
    if (std::string(c.value).rfind("1,1,1,1", 0) == 0) {
      EXPECT_EQ(map[15], 1);  // the 17th entry is not read
    } else if (c.want.size() < 16) {
      EXPECT_EQ(map[15], 15) << c.value;
    }
  }
}

TEST_F(Console, DefaultColoursAreWhiteOnBlack) {
  write("a");
  // 0x0F is foreground 15 on background 0. The surface shows it as RGB 255,255,255 on 0,0,0.
  EXPECT_EQ(fmwin::textAttr(), 0x0F);
  platform::Rgb fg = mem->foregroundAt(0, 0), bg = mem->backgroundAt(0, 0);
  EXPECT_EQ((std::vector<int>{fg.r, fg.g, fg.b}), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ((std::vector<int>{bg.r, bg.g, bg.b}), (std::vector<int>{0, 0, 0}));
}

TEST_F(Console, SettingsChooseColours) {
  // The value list's first entry is 4 and its last is 99. CORFUNDO=1 sets background 1, and the
  // empty CORLETRA keeps foreground 7, giving 0x17. Line ends are CR LF.
  start("[VIDEO]\r\nTABCORES=4,1,2,3,4,5,6,7,8,9,10,11,12,13,14,99\r\nCORFUNDO=1\r\nCORLETRA=\r\n");
  EXPECT_EQ(fmwin::textAttr(), 0x17);  // empty CORLETRA keeps 7
  EXPECT_EQ(fmwin::screenRgb(0).r, 255);  // logical 0 shows as red
  EXPECT_EQ(fmwin::screenRgb(15).r, 0);   // 99: black
  EXPECT_EQ(fmwin::screenRgb(15).g, 0);
}

TEST_F(Console, FixedColoursIgnoreColourCalls) {
  // Lower-case section, key and "sim" are accepted. With fixed colours both colour calls leave the
  // attribute as it was.
  start("[video]\r\ncoresfixas=sim\r\n");
  uint8_t before = fmwin::textAttr();
  fmwin::textColor(4);
  fmwin::textBackground(2);
  EXPECT_EQ(fmwin::textAttr(), before);
  start("[VIDEO]\r\nCORESFIXAS=N\r\n");
  fmwin::textColor(4);
  fmwin::textBackground(2);
  // After restarting with N, textColor(4) and textBackground(2) apply, which gives background 2 in
  // the high nibble and foreground 4 in the low.
  EXPECT_EQ(fmwin::textAttr(), 0x24);
}

TEST_F(Console, FontAndPlacementSettingsReachTheSurface) {
  // ALTURALETRA 30 reaches the surface config as the font height, and a width that is not a number
  // gives 0. CANTOTELA=NAO turns off maximizing.
  start("[VIDEO]\r\nFONTE=Lucida Console\r\nALTURALETRA=30\r\nLARGURALETRA=abc\r\nCANTOTELA=NAO\r\n");
  EXPECT_EQ(mem->config.fontFace, "");  // the default monospace font
  EXPECT_EQ(mem->config.fontHeight, 30);
  EXPECT_EQ(mem->config.fontWidth, 0);  // not a number: the work-area default
  EXPECT_FALSE(mem->config.maximized);
  start("[VIDEO]\r\n");
  EXPECT_TRUE(mem->config.maximized);  // "SIM" by default
}

// Titles -----------------------------------------------------------------------------

TEST_F(Console, TitlesAreTrimmedAndCut) {
  // Leading and trailing blanks are trimmed. 141 characters become the first 140 plus "...". The
  // 1252 byte 0xE3 reaches the surface as UTF-8.
  fmwin::setWindowTitle("   Rolvista 6.2  ");
  EXPECT_EQ(fmwin::windowTitle(), "Rolvista 6.2");
  std::string longTitle(141, 't');
  fmwin::setWindowTitle(longTitle);
  EXPECT_EQ(fmwin::windowTitle(), std::string(140, 't') + "...");
  fmwin::setWindowTitle("Programa de Pesquisa no YouTube - vers\xE3o");
  EXPECT_EQ(mem->title, "Programa de Pesquisa no YouTube - versão");
}

// Keys ---------------------------------------------------------------------------------

TEST_F(Console, AKeyThatDoesNotFitIsDroppedWhole) {
  // The queue holds 64 bytes. After 63 filler bytes, F1 needs two (0, 59) and is dropped whole,
  // while 'z' still fits as byte 64.
  std::vector<uint8_t> filler(63, 'f');
  ASSERT_TRUE(fmwin::queueKey(filler.data(), 63));
  mem->injectKey(VKey::F1);
  mem->injectChar('z');
  fmwin::pumpMessages();
  EXPECT_EQ(fmwin::keyCount(), 64);
  std::vector<uint8_t> got = drainQueue();
  EXPECT_EQ(got.back(), 'z');
  EXPECT_EQ(got[62], 'f');
  // With 63 bytes used, queueKey refuses a two-byte key and returns false. The count stays 63.
  uint8_t two[2] = {0, 59};
  std::vector<uint8_t> full(64, 'f');
  fmwin::queueKey(full.data(), 63);
  EXPECT_FALSE(fmwin::queueKey(two, 2));
  EXPECT_EQ(fmwin::keyCount(), 63);
}

// A global because the lost-keys handler is a plain callback, so the lambda cannot capture.
int lostTold = 0;

// A burst of typing beyond the queue is heard once, when the keys kept have
// been read (a sound while they are handled would be cut at once).
TEST_F(Console, LostKeysAreToldOnce) {
  lostTold = 0;
  fmwin::setLostKeysHandler([] { ++lostTold; });
  // 70 'a' fill the 64 slots and lose 6. The 5 'b' are also lost. Nothing is told while the 64
  // kept bytes are drained.
  for (int i = 0; i < 70; ++i) mem->injectChar('a');
  fmwin::pumpMessages();
  for (int i = 0; i < 5; ++i) mem->injectChar('b');
  fmwin::pumpMessages();
  EXPECT_EQ(fmwin::keyCount(), 64);
  EXPECT_EQ(drainQueue().size(), 64u);
  EXPECT_EQ(lostTold, 0);
  // The first read that must wait for a new key tells about the loss once. The next wait does not
  // tell again.
  mem->injectChar('c');
  EXPECT_EQ(fmwin::readKey(), 'c');  // the wait for it tells first
  EXPECT_EQ(lostTold, 1);
  mem->injectChar('d');
  EXPECT_EQ(fmwin::readKey(), 'd');
  EXPECT_EQ(lostTold, 1);
  // A paste longer than the queue only waits: nothing is lost.
  mem->injectText(std::string(100, 'p'));
  // Events flagged as pasted are held back instead of dropped. Draining the queue therefore yields
  // all 100 bytes as space frees up, and no further loss is told.
  for (platform::InputEvent& ev : mem->pending) ev.pasted = true;
  fmwin::pumpMessages();
  EXPECT_EQ(drainQueue().size(), 100u);
  mem->injectChar('e');
  fmwin::readKey();
  EXPECT_EQ(lostTold, 1);
  fmwin::setLostKeysHandler(nullptr);
}

TEST_F(Console, KeyTranslation) {
  struct Case {
    const char* name;
    InputEvent ev;
    std::vector<uint8_t> want;
  };
  // Builds a KeyDown event. Letter and digit keys carry their character in ch for the Alt cases.
  auto key = [](VKey k, Modifiers m = {}, uint8_t ch = 0) {
    InputEvent e;
    e.kind = InputEvent::Kind::KeyDown;
    e.vkey = k;
    e.mods = m;
    e.ch = ch;
    return e;
  };
  auto chr = [](uint8_t c, Modifiers m = {}) {
    InputEvent e;
    e.kind = InputEvent::Kind::Char;
    e.ch = c;
    e.mods = m;
    return e;
  };
  // Keys without a character come out as 0 and then a code, such as F1 0,59 and Ctrl+Home 0,119.
  // Letter and Space KeyDown events without Alt add nothing, because their text comes from Char
  // events. Ctrl changes some Char bytes: Enter 13 becomes 10 and Backspace 8 becomes 127.
  const Case cases[] = {
      {"F1", key(VKey::F1), {0, 59}},
      {"F10", key(VKey::F10), {0, 68}},
      {"F12", key(VKey::F12), {0, 70}},
      {"Ctrl+F1", key(VKey::F1, kCtrl), {0, 94}},
      {"Ctrl+F8", key(VKey::F8, kCtrl), {0, 101}},
      {"Ctrl+F12", key(VKey::F12, kCtrl), {0, 105}},
      {"Home", key(VKey::Home), {0, 71}},
      {"Ctrl+Home", key(VKey::Home, kCtrl), {0, 119}},
      {"End", key(VKey::End), {0, 79}},
      {"Ctrl+End", key(VKey::End, kCtrl), {0, 117}},
      {"PageUp", key(VKey::PageUp), {0, 73}},
      {"Ctrl+PageUp", key(VKey::PageUp, kCtrl), {0, 132}},
      {"Ctrl+PageDown", key(VKey::PageDown, kCtrl), {0, 118}},
      {"Up", key(VKey::Up), {0, 72}},
      {"Ctrl+Up", key(VKey::Up, kCtrl), {0, 113}},
      {"Ctrl+Down", key(VKey::Down, kCtrl), {0, 114}},
      {"Ctrl+Left", key(VKey::Left, kCtrl), {0, 115}},
      {"Ctrl+Right", key(VKey::Right, kCtrl), {0, 116}},
      {"Shift+Right", key(VKey::Right, kShift), {0, 77}},
      {"Alt+Left", key(VKey::Left, kAlt), {0, 75}},
      {"Insert", key(VKey::Insert), {0, 82}},
      {"Shift+Insert", key(VKey::Insert, kShift), {0, 254}},
      {"Ctrl+Insert", key(VKey::Insert, kCtrl), {0, 255}},
      {"Ctrl+Shift+Insert", key(VKey::Insert, kCtrlShift), {0, 255}},
      {"Delete", key(VKey::Delete), {0, 83}},
      {"Ctrl+Delete", key(VKey::Delete, kCtrl), {0, 83}},
      {"Alt+A", key(VKey::Letter, kAlt, 'A'), {0, 30}},
      {"Alt+M", key(VKey::Letter, kAlt, 'M'), {0, 50}},
      {"Alt+Z", key(VKey::Letter, kAlt, 'Z'), {0, 44}},
      {"Ctrl+Alt+Q", key(VKey::Letter, kCtrlAlt, 'Q'), {0, 16}},
      {"Alt+1", key(VKey::Digit, kAlt, '1'), {0, 120}},
      {"Alt+9", key(VKey::Digit, kAlt, '9'), {0, 128}},
      {"Alt+0", key(VKey::Digit, kAlt, '0'), {0, 129}},
      {"letter key without Alt", key(VKey::Letter, kNone, 'A'), {}},
      {"Space key", key(VKey::Space, kNone, ' '), {}},
      {"a", chr('a'), {'a'}},
      {"c cedilla", chr(0xE7), {0xE7}},
      {"Enter", chr(13), {13}},
      {"Ctrl+Enter", chr(13, kCtrl), {10}},
      {"Backspace", chr(8), {8}},
      {"Ctrl+Backspace", chr(8, kCtrl), {127}},
      {"Tab", chr(9), {9}},
      {"Shift+Tab", chr(9, kShift), {9}},
      {"Esc", chr(27), {27}},
      {"Ctrl+C", chr(3, kCtrl), {3}},
      {"Ctrl+Alt+F9", key(VKey::F9, kCtrlAlt), {0, 102}},
      {"Ctrl+Shift+F9", key(VKey::F9, kCtrlShift), {0, 102}},
  };
  for (const Case& c : cases) {
    // Clearing first keeps bytes from an earlier case out of this comparison.
    fmwin::clearKeyQueue();
    mem->inject(c.ev);
    fmwin::pumpMessages();
    EXPECT_EQ(drainQueue(), c.want) << c.name;
  }
}

TEST_F(Console, CtrlShiftF9IsTakenAsCtrlAltF9) {
  InputEvent e;
  e.kind = InputEvent::Kind::KeyDown;
  e.vkey = VKey::F9;
  e.mods = kCtrlShift;
  mem->inject(e);
  fmwin::pumpMessages();
  // The key arrives as 0, 102, the same as Ctrl+Alt+F9. The modifiers recorded for it report ctrl
  // and alt.
  EXPECT_EQ(fmwin::readKey(), 0);
  EXPECT_EQ(fmwin::readKey(), 102);
  EXPECT_TRUE(fmwin::lastKeyModifiers().alt);
  EXPECT_TRUE(fmwin::lastKeyModifiers().ctrl);
}

TEST_F(Console, BrailleKeyboardModeKeysAndDroppedLetters) {
  // Ctrl+Alt+F11 sets braille keyboard mode 1. In that mode the letters and the space of "aZ 1"
  // are dropped and only '1' reaches the queue.
  mem->injectKey(VKey::F11, kCtrlAlt);
  fmwin::pumpMessages();
  EXPECT_EQ(fmwin::brailleKeyboardMode(), 1);
  mem->injectText("aZ 1");
  fmwin::pumpMessages();
  EXPECT_EQ(drainQueue(), std::vector<uint8_t>{'1'});
  mem->injectKey(VKey::F11, kCtrlShift);  // 1 -> 2
  mem->injectKey(VKey::F11, kCtrlAlt);    // 2 -> 1 (3 becomes 1)
  fmwin::pumpMessages();
  EXPECT_EQ(fmwin::brailleKeyboardMode(), 1);
  // Ctrl+Shift+F12 returns to mode 0. None of the mode keys leaves bytes in the queue, and letters
  // pass again afterwards.
  mem->injectKey(VKey::F12, kCtrlShift);
  fmwin::pumpMessages();
  EXPECT_EQ(fmwin::brailleKeyboardMode(), 0);
  EXPECT_EQ(fmwin::keyCount(), 0);
  mem->injectText("a");
  fmwin::pumpMessages();
  EXPECT_EQ(drainQueue(), std::vector<uint8_t>{'a'});
}

TEST_F(Console, EachKeyKeepsItsModifiers) {
  mem->injectChar('a', kShift);
  mem->injectKey(VKey::Left, kCtrl);
  fmwin::pumpMessages();
  // Modifiers are stored per queued key. Reading 'a' reports shift, and reading the first byte of
  // Ctrl+Left reports ctrl without shift.
  fmwin::readKey();
  EXPECT_TRUE(fmwin::lastKeyModifiers().shift);
  fmwin::readKey();
  EXPECT_FALSE(fmwin::lastKeyModifiers().shift);
  EXPECT_TRUE(fmwin::lastKeyModifiers().ctrl);
}

TEST_F(Console, MouseButtonsAndTheSwallowedFocusClick) {
  auto ev = [](InputEvent::Kind k, bool held = false) {
    InputEvent e;
    e.kind = k;
    e.mouseHeld = held;
    return e;
  };
  using K = InputEvent::Kind;
  // The left click after a focus gained with the button held only brings the window forward and is
  // swallowed. The next left click gives 13 and the right gives 27. The middle button gives 0,67,
  // and the wheel gives the Up and Down codes 0,72 and 0,80.
  mem->inject(ev(K::FocusGained, true));
  mem->inject(ev(K::MouseLeft));  // only brought the window forward
  mem->inject(ev(K::MouseLeft));
  mem->inject(ev(K::MouseRight));
  mem->inject(ev(K::MouseMiddle));
  mem->inject(ev(K::WheelUp));
  mem->inject(ev(K::WheelDown));
  fmwin::pumpMessages();
  EXPECT_EQ(drainQueue(), (std::vector<uint8_t>{13, 27, 0, 67, 0, 72, 0, 80}));
  // Losing the focus forgets a pending swallow; focus without a held button
  // swallows nothing.
  mem->inject(ev(K::FocusGained, true));
  mem->inject(ev(K::FocusLost));
  mem->inject(ev(K::FocusGained, false));
  mem->inject(ev(K::MouseLeft));
  fmwin::pumpMessages();
  EXPECT_EQ(drainQueue(), std::vector<uint8_t>{13});
}

TEST_F(Console, ReadKeyShowsTheCaretOnlyWhileWaiting) {
  fmwin::gotoXY(5, 3);
  bool seen = false;
  // onStarve runs when readKey finds no events. The caret is checked there at 0-based (4, 2) for
  // cursor (5, 3) before a key is supplied.
  mem->onStarve = [&] {
    seen = mem->caretVisible && mem->caretColumn == 4 && mem->caretRow == 2;
    mem->injectChar('k');
  };
  EXPECT_EQ(fmwin::readKey(), 'k');
  EXPECT_TRUE(seen);
  EXPECT_FALSE(mem->caretVisible);
}

TEST_F(Console, ReadConsoleLine) {
  // The echo follows the edits, so "abc", a backspace and 'd' leave "abd". Enter ends the line
  // with CR LF in the buffer and moves the cursor to row 2.
  mem->injectText("abc\bd");
  mem->injectKey(VKey::F1);  // its code byte ';' counts as a character
  mem->injectChar(13);
  char buf[16];
  int n = fmwin::readConsoleLine(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "abd;\r\n");
  EXPECT_EQ(row(1).substr(0, 5), "abd; ");
  EXPECT_EQ(fmwin::whereY(), 2);
  // A short buffer keeps size - 2 characters and the line end.
  mem->injectText("123456");
  mem->injectChar(13);
  // A 4-byte buffer takes "12" and the line end, and the other four digits are dropped.
  char small[4];
  n = fmwin::readConsoleLine(small, sizeof small);
  EXPECT_EQ(std::string(small, n), "12\r\n");
}

// Clipboard ------------------------------------------------------------------------------

TEST_F(Console, Clipboard) {
  fmwin::setClipboardText("a\xE7\xE3o");
  // The text goes to the clipboard as UTF-8, and reading converts it back to 1252.
  EXPECT_EQ(mem->clipboard, "ação");
  EXPECT_EQ(fmwin::getClipboardText(100), "a\xE7\xE3o");
  // The limit counts the terminator, so 3 gives two characters. A 1-byte buffer receives only
  // '\0'.
  EXPECT_EQ(fmwin::getClipboardText(3), "a\xE7");
  char one[1] = {'x'};
  fmwin::getClipboardText(one, 1);
  EXPECT_EQ(one[0], '\0');
  mem->clipboard = "\xF0\x9F\x98\x80 ok";  // no Windows-1252 for the emoji
  EXPECT_EQ(fmwin::getClipboardText(100), "? ok");
  // With no text on the clipboard, the buffer becomes an empty string and its old "zzz" is gone.
  mem->clipboardHasText = false;
  char buf[8] = "zzz";
  fmwin::getClipboardText(buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

// Image overlay -----------------------------------------------------------------------

std::string le(uint32_t v, int n) {
  // Writes the low n bytes of v, least significant first, as BMP header fields need.
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A BMP file: header fields as given, then palette and pixel bytes.
std::string bmp(int32_t w, int32_t h, int bits, const std::string& palette, const std::string& pixels,
                uint32_t infoSize = 40, uint32_t used = 0, int64_t offset = -1) {
  // Pixels start after the 54 header bytes and the palette unless an offset is given. The tests
  // use that to point past the end.
  uint32_t off = offset >= 0 ? static_cast<uint32_t>(offset) : static_cast<uint32_t>(54 + palette.size());
  std::string s = "BM" + le(static_cast<uint32_t>(54 + palette.size() + pixels.size()), 4) + le(0, 4) + le(off, 4);
  // Info header fields in order: size, width, height, 1 plane, bits, then four zero fields, the
  // palette count used, and a final zero.
  s += le(infoSize, 4) + le(static_cast<uint32_t>(w), 4) + le(static_cast<uint32_t>(h), 4) + le(1, 2) +
       le(static_cast<uint32_t>(bits), 2) + le(0, 4) + le(0, 4) + le(0, 4) + le(0, 4) + le(used, 4) + le(0, 4);
  return s + palette + pixels;
}

TEST_F(Console, LoadsBitmaps) {
  std::string path = settings.root() + "/img.bmp";
  // 2x2, 24 bits, bottom-up: bottom row blue, red; top row green, white.
  std::string px = std::string("\xFF\x00\x00\x00\x00\xFF", 6) + std::string(2, '\0') +
                   std::string("\x00\xFF\x00\xFF\xFF\xFF", 6) + std::string(2, '\0');
  // Each 24-bit row of 2 pixels is 6 bytes padded to 8, a multiple of 4.
  testenv::writeFile(path, bmp(2, 2, 24, "", px));
  ASSERT_TRUE(fmwin::loadConsoleImage(path));
  fmwin::showConsoleImage(10, 20);
  ASSERT_TRUE(mem->hasImage);
  EXPECT_EQ(mem->imageX, 10);
  EXPECT_EQ(mem->image.width, 2);
  const std::string& p = mem->image.bgra;
  // The overlay stores rows top first, 4 bytes per pixel (B, G, R, 255). The top row's green and
  // white come first, and the bottom row's blue follows at byte 8.
  EXPECT_EQ(p.substr(0, 8), std::string("\x00\xFF\x00\xFF\xFF\xFF\xFF\xFF", 8));  // top row first
  EXPECT_EQ(p.substr(8, 4), std::string("\xFF\x00\x00\xFF", 4));

  // 8 bits with a two-colour palette, top-down (negative height).
  std::string pal = std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8);  // red, green
  // The palette entries are 4 bytes (B, G, R, 0), and the 3 one-byte pixels are padded to 4. Index
  // 1 is green and 0 is red. Index 7 is past the 2-entry palette and comes out opaque black.
  testenv::writeFile(path, bmp(3, -1, 8, pal, std::string("\x01\x00\x07\x00", 4), 40, 2));
  ASSERT_TRUE(fmwin::loadConsoleImage(path));
  // This load runs without another show call, and the surface already holds the new image.
  EXPECT_EQ(mem->image.bgra.substr(0, 4), std::string("\x00\xFF\x00\xFF", 4));
  EXPECT_EQ(mem->image.bgra.substr(4, 4), std::string("\x00\x00\xFF\xFF", 4));
  EXPECT_EQ(mem->image.bgra.substr(8, 4), std::string("\x00\x00\x00\xFF", 4));  // index past the palette

  fmwin::clearConsoleImage();
  EXPECT_FALSE(mem->hasImage);
}

TEST_F(Console, RefusesBitmapsItCannotDrawAndKeepsTheOverlay) {
  std::string good = settings.root() + "/good.bmp";
  // A 1x1 image of 0x7F bytes, loaded first so the tests can check that failed loads keep it.
  testenv::writeFile(good, bmp(1, 1, 24, "", std::string(4, '\x7F')));
  ASSERT_TRUE(fmwin::loadConsoleImage(good));
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"info header not 40", bmp(1, 1, 24, "", std::string(4, 0), 108)},
      {"huge width", bmp(0x7FFFFFFF, 1, 24, "", std::string(4, 0))},
      {"huge height", bmp(1, -0x7FFFFFFF, 24, "", std::string(4, 0))},
      {"zero width", bmp(0, 1, 24, "", std::string(4, 0))},
      {"pixels past the end", bmp(100, 100, 24, "", std::string(64, 0))},
      {"offset past the end", bmp(1, 1, 24, "", std::string(4, 0), 40, 0, 0xFFFFFFF0)},
      {"palette count huge", bmp(1, 1, 8, "", std::string(4, 0), 40, 0xFFFFFFFF)},
      {"odd bit count", bmp(1, 1, 7, "", std::string(4, 0))},
      {"truncated header", std::string("BM\x10\x00", 4)},
      {"empty", ""},
  };
  std::string path = settings.root() + "/bad.bmp";
  for (const Case& c : cases) {
    testenv::writeFile(path, c.data);
    EXPECT_FALSE(fmwin::loadConsoleImage(path)) << c.name;
  }
  EXPECT_FALSE(fmwin::loadConsoleImage(settings.root() + "/missing.bmp"));
  EXPECT_FALSE(fmwin::loadConsoleImage(settings.root()));  // a directory
  // After every refusal, the missing file and the directory, the surface still holds the 1x1 image
  // with its 0x7F bytes.
  EXPECT_EQ(mem->image.width, 1);
  EXPECT_EQ(mem->image.bgra.substr(0, 3), std::string(3, '\x7F'));
}

// Closing ----------------------------------------------------------------------------------

void sayClosing() { std::fputs("fechando\n", stderr); }

TEST_F(Console, CloseConsoleRunsTheHandlersAndExitsWithZero) {
  // closeConsole runs in a child process. The handler registered with atClose prints "fechando" to
  // stderr before the exit with 0.
  EXPECT_EXIT(
      {
        fmwin::atClose(sayClosing);
        fmwin::closeConsole();
      },
      ::testing::ExitedWithCode(0), "fechando");
}

TEST_F(Console, WindowClosedWhileWaitingForAKeyEndsTheProgram) {
  // A Close event while readKey waits ends the process with 0. If readKey returned, the code that
  // follows would exit with 3 and the test would fail.
  EXPECT_EXIT(
      {
        InputEvent e;
        e.kind = InputEvent::Kind::Close;
        mem->inject(e);
        fmwin::readKey();
        std::fputs("still here\n", stderr);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Console, CtrlBreakEndsTheProgram) {
  // Ctrl with Cancel, seen by keyPressed, ends the process with 0. Reaching the line after
  // keyPressed would exit with 3 instead.
  EXPECT_EXIT(
      {
        mem->injectKey(VKey::Cancel, kCtrl);
        fmwin::keyPressed();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Text at the edges ----------------------------------------------------------------------------

TEST(Text1252, Conversions) {
  EXPECT_EQ(platform::ansiToUtf8("a\xE7\xE3o \x80\x96"), "ação €–");
  EXPECT_EQ(platform::utf8ToAnsi("ação €–"), "a\xE7\xE3o \x80\x96");
  // Input that cannot become 1252 turns into '?'. That is one for the whole 4-byte emoji and one
  // each for the lone 0xFF and the cut-off 0xC3. The three surrogate bytes give three, and the two
  // overlong bytes give two.
  EXPECT_EQ(platform::utf8ToAnsi("\xF0\x9F\x98\x80|\xFF|\xC3|\xED\xA0\x80|\xC0\xAF"), "?|?|?|???|??");
  // Each of the 256 single bytes is converted to UTF-8 and back and must come out unchanged.
  for (int b = 0; b < 256; ++b) {  // every byte survives the round trip
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(platform::utf8ToAnsi(platform::ansiToUtf8(one)), one) << b;
  }
}

}  // namespace
