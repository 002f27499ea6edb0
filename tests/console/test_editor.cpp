// The line editor driven key by key on the memory console.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "tradutor/FmCrt_speech.h"
#include "tests/console/key_script.h"

using namespace testconsole;

namespace {

// start() prepares the memory console that the tests reach through mem, row() and clipboard().
class Editor : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override { start(); }

  // Edits `text` in a field at column 1, row 3.
  uint8_t edit(std::string& text, int maxLength = 40, int width = 40, bool editable = true) {
    // Returns the code of the key that ended editing and leaves the edited text in text.
    return FmCrt::editLine(text, 1, 3, maxLength, width, editable);
  }
};

// Enter as the first key accepts the proposed text as it is except for the trailing blanks.
TEST_F(Editor, EnterFirstKeepsTheProposedTextWithoutTrailingBlanks) {
  KeyScript keys(mem);
  keys.ch(13);
  std::string text = "proposta  ";
  EXPECT_EQ(edit(text), 13);
  EXPECT_EQ(text, "proposta");
}

// A printable character as the first key replaces the whole proposed text instead of inserting
// into it.
TEST_F(Editor, FirstTypedCharacterReplacesTheProposedText) {
  KeyScript keys(mem);
  keys.text("x").ch(13);
  std::string text = "proposta";
  edit(text);
  EXPECT_EQ(text, "x");
}

// A move as the first key keeps the proposed text. After one Right the cursor is between a and b,
// where x is inserted.
TEST_F(Editor, MovingFirstKeepsTheProposedTextAndInserts) {
  KeyScript keys(mem);
  keys.key(VKey::Right).text("x").ch(13);
  std::string text = "abc";
  edit(text);
  EXPECT_EQ(text, "axbc");
}

// In a full field of 5, x at Home pushes the text right and e falls off the end. At End the field
// is full, so y is not inserted.
TEST_F(Editor, TypingIntoAFullFieldDropsTheLastCharacterAndBeepsPastTheEnd) {
  KeyScript keys(mem);
  keys.key(VKey::Home).text("x").key(VKey::End).text("y").ch(13);
  std::string text = "abcde";
  edit(text, 5, 5);
  EXPECT_EQ(text, "xabcd");
}

TEST_F(Editor, BackspaceAtTheStartChangesNothing) {
  KeyScript keys(mem);
  keys.key(VKey::Home).ch(8).ch(13);
  std::string text = "abc";
  edit(text);
  EXPECT_EQ(text, "abc");
}

// Three Rights leave the cursor after c, and backspace removes c ('abdef'). Home then Delete
// removes a ('bdef').
TEST_F(Editor, BackspaceAndDeleteRemoveAroundTheCursor) {
  KeyScript keys(mem);
  keys.key(VKey::Right, {}, 3).ch(8).key(VKey::Home).key(VKey::Delete).ch(13);
  std::string text = "abcdef";
  edit(text);
  EXPECT_EQ(text, "bdef");
}

// A key the editor does not handle ends editing and returns its code. The text typed before it is
// kept, so every case ends with 'azb'.
TEST_F(Editor, UnhandledKeysEndTheEditingWithTheirCodes) {
  struct Case {
    VKey key;
    Modifiers mods;
    uint8_t code;
  };
  const Case cases[] = {
      {VKey::Up, {}, 72},      {VKey::Down, {}, 80},    {VKey::PageUp, {}, 73},
      {VKey::PageDown, {}, 81}, {VKey::F2, {}, 60},     {VKey::F3, {}, 61},
      {VKey::F5, {}, 63},      {VKey::F6, {}, 64},      {VKey::F7, {}, 65},
      {VKey::F9, {}, 67},      {VKey::F11, {}, 69},     {VKey::Home, ctrl(), 119},
      {VKey::F9, ctrl(), 102}, {VKey::Insert, {}, 82},
  };
  for (const Case& c : cases) {
    KeyScript keys(mem);
    keys.key(VKey::Right).text("z").key(c.key, c.mods);
    std::string text = "ab";
    EXPECT_EQ(edit(text), c.code) << int(c.code);
    EXPECT_EQ(text, "azb") << int(c.code);
  }
}

// Enter (13), Esc (27), Tab (9) and byte 2 end editing with their own code; Ctrl+Enter ends it
// with 10.
TEST_F(Editor, CharactersThatEndTheEditing) {
  for (uint8_t end : {uint8_t(13), uint8_t(27), uint8_t(9), uint8_t(2)}) {
    KeyScript keys(mem);
    keys.ch(end);
    std::string text = "q";
    EXPECT_EQ(edit(text), end);
  }
  KeyScript keys(mem);
  keys.ch(13, ctrl());  // Ctrl+Enter
  std::string text;
  EXPECT_EQ(edit(text), 10);
}

TEST_F(Editor, ShiftRightThenDeleteRemovesTheSelection) {
  KeyScript keys(mem);
  keys.key(VKey::Right, shift(), 3).key(VKey::Delete).ch(13);
  std::string text = "abcdef";
  edit(text);
  EXPECT_EQ(text, "def");
}

// The first Delete removes the selected 'ab', and the second removes the character now at the
// cursor, 'c'.
TEST_F(Editor, DeleteAfterASelectionWasRemovedDeletesTheNextCharacter) {
  KeyScript keys(mem);
  keys.key(VKey::Right, shift(), 2).key(VKey::Delete).key(VKey::Delete).ch(13);
  std::string text = "abcdef";
  edit(text);
  EXPECT_EQ(text, "def");
}

// Four Rights put the cursor after d, and two Shift+Lefts select 'cd'. Ctrl+C copies the selection
// without changing the text.
TEST_F(Editor, ShiftLeftThenCtrlCCopiesTheSelection) {
  KeyScript keys(mem);
  keys.key(VKey::Right, {}, 4).key(VKey::Left, shift(), 2).ctrlKey('C').ch(13);
  std::string text = "abcdef";
  edit(text);
  EXPECT_EQ(clipboard(), "cd");
  EXPECT_EQ(text, "abcdef");
}

// The callback runs while editing is still open. The high nibble of each cell's attribute is its
// background, and 8 is the value the selection uses. After one Right and two Shift+Rights, cells 2
// and 3 (b and c) are selected and cells 1 and 4 are not.
TEST_F(Editor, SelectionIsShownOnGreyBackground) {
  KeyScript keys(mem);
  uint8_t attrs[4] = {};
  keys.key(VKey::Right).key(VKey::Right, shift(), 2).then([&] {
    for (int i = 0; i < 4; ++i) attrs[i] = fmwin::screenAttrAt(1 + i, 3);
  });
  keys.ch(13);
  std::string text = "abcdef";
  edit(text);
  EXPECT_NE(attrs[0] >> 4, 8);
  EXPECT_EQ(attrs[1] >> 4, 8);
  EXPECT_EQ(attrs[2] >> 4, 8);
  EXPECT_NE(attrs[3] >> 4, 8);
}

// With nothing selected, Ctrl+Insert copies the whole text followed by CR LF, also when the text
// fills the field exactly.
TEST_F(Editor, CopyWithoutSelectionTakesTheTextAndALineEnd) {
  {
    KeyScript keys(mem);
    keys.key(VKey::Insert, ctrl()).ch(13);
    std::string text = "abc";
    edit(text);
    EXPECT_EQ(clipboard(), "abc\r\n");
  }
  {
    KeyScript keys(mem);
    keys.key(VKey::Insert, ctrl()).ch(13);
    std::string text = "abcdefghij";
    edit(text, 10, 10);
    EXPECT_EQ(clipboard(), "abcdefghij\r\n");
  }
}

TEST_F(Editor, PasteTakesTheFirstLineOfTheClipboard) {
  fmwin::setClipboardText("first\r\nsecond");
  {
    // As the first key the paste replaces the proposed text.
    KeyScript keys(mem);
    keys.ctrlKey('V').ch(13);
    std::string text = "proposta";
    edit(text);
    EXPECT_EQ(text, "first");
  }
  {
    KeyScript keys(mem);
    keys.key(VKey::Right).ctrlKey('V').ch(13);
    std::string text = "xyz";
    edit(text);
    EXPECT_EQ(text, "xfirstyz");
  }
  {
    // The pasted text stays selected after Ctrl+V: Delete removes it again.
    KeyScript keys(mem);
    keys.key(VKey::Right).ctrlKey('V').key(VKey::Delete).ch(13);
    std::string text = "xyz";
    edit(text);
    EXPECT_EQ(text, "xyz");
  }
  {
    // Pasting over a selection replaces it; Shift+Insert leaves nothing selected.
    KeyScript keys(mem);
    keys.key(VKey::Right).key(VKey::Right, shift()).key(VKey::Insert, shift()).key(VKey::Delete).ch(13);
    std::string text = "xyz";
    edit(text);
    // Delete removed 'f', so after Shift+Insert the cursor stays at the start of the pasted text.
    EXPECT_EQ(text, "xirstz");
  }
}

// In a field of 6, the paste after 'a' fills the rest of the field. Only '01234' fits, and the 'b'
// that followed the cursor is pushed out as well.
TEST_F(Editor, PasteIsCutToTheFieldLength) {
  fmwin::setClipboardText("0123456789");
  KeyScript keys(mem);
  keys.key(VKey::Right).ctrlKey('V').ch(13);
  std::string text = "ab";
  edit(text, 6, 6);
  EXPECT_EQ(text, "a01234");
}

TEST_F(Editor, ClearingKeys) {
  struct Case {
    const char* name;
    int rights;
    char ctrlLetter;
    const char* result;
  };
  const Case cases[] = {
      {"Ctrl+D clears to the end", 2, 'D', "ab"},
      {"Ctrl+S clears to the start", 2, 'S', "cdef"},
      {"Ctrl+Y clears all", 2, 'Y', ""},
  };
  for (const Case& c : cases) {
    KeyScript keys(mem);
    keys.key(VKey::Right, {}, c.rights).ctrlKey(c.ctrlLetter).ch(13);
    std::string text = "abcdef";
    edit(text);
    EXPECT_EQ(text, c.result) << c.name;
  }
  // Ctrl+S leaves the cursor at the start: typing goes in front.
  KeyScript keys(mem);
  keys.key(VKey::Right, {}, 2).ctrlKey('S').text("x").ch(13);
  std::string text = "abcdef";
  edit(text);
  EXPECT_EQ(text, "xcdef");
}

// Ctrl+U puts back the text the call started with. In the non-editable call, none of the typing,
// clearing or deleting keys leaves a change.
TEST_F(Editor, CtrlURestoresTheCallsTextOnlyWhenEditable) {
  {
    KeyScript keys(mem);
    keys.key(VKey::Right).text("zz").key(VKey::Delete).ctrlKey('U').ch(13);
    std::string text = "abc";
    edit(text);
    EXPECT_EQ(text, "abc");
  }
  {
    KeyScript keys(mem);
    keys.text("x").ctrlKey('Y').ch(8).key(VKey::Delete).ctrlKey('U').ch(13);
    std::string text = "abc";
    edit(text, 40, 40, false);
    EXPECT_EQ(text, "abc");
  }
}

// Ctrl+Right stops at the next word's start and, past the last word, at the end of the text.
// Ctrl+Left stops at a word's start. Digits and letters are separate words ('12ab' stops before
// 'ab'), while a period does not split 'a.b'. On blanks only the cursor stays at 0, and the blanks
// after X are cut.
TEST_F(Editor, WordMovesAtBothEnds) {
  struct Case {
    const char* text;
    std::vector<std::pair<VKey, Modifiers>> moves;
    const char* result;  // after typing X where the moves left the cursor
  };
  const Case cases[] = {
      {"abc def", {{VKey::Right, ctrl()}}, "abc Xdef"},
      {"abc def", {{VKey::Right, ctrl()}, {VKey::Right, ctrl()}}, "abc defX"},
      {"abc def", {{VKey::Right, ctrl()}, {VKey::Right, ctrl()}, {VKey::Right, ctrl()}}, "abc defX"},
      {"abc def", {{VKey::End, {}}, {VKey::Left, ctrl()}}, "abc Xdef"},
      {"abc def", {{VKey::End, {}}, {VKey::Left, ctrl()}, {VKey::Left, ctrl()}}, "Xabc def"},
      {"abc def", {{VKey::Left, ctrl()}}, "Xabc def"},
      {"12ab 34", {{VKey::Right, ctrl()}}, "12Xab 34"},
      {"ab 123", {{VKey::End, {}}, {VKey::Left, ctrl()}}, "ab X123"},
      {"a.b c", {{VKey::Right, ctrl()}, {VKey::Right, ctrl()}}, "a.b Xc"},
      {"   ", {{VKey::Right, ctrl()}}, "X"},
  };
  for (const Case& c : cases) {
    KeyScript keys(mem);
    for (auto& [k, m] : c.moves) keys.key(k, m);
    keys.text("X").ch(13);
    std::string text = c.text;
    edit(text);
    EXPECT_EQ(text, c.result) << c.text;
  }
}

// At End the last word goes, and the blank left behind is cut on exit ('abc def' becomes 'abc').
// At Home the first word and its blank go ('abc def ghi' becomes 'def ghi').
TEST_F(Editor, CtrlBackspaceDeletesTheWordBeforeTheCursor) {
  struct Case {
    const char* text;
    VKey move;
    const char* result;
  };
  const Case cases[] = {
      {"abc def", VKey::End, "abc"},
      {"abc def ghi", VKey::Home, "def ghi"},
  };
  for (const Case& c : cases) {
    KeyScript keys(mem);
    keys.key(c.move).ch(8, ctrl()).ch(13);
    std::string text = c.text;
    edit(text);
    EXPECT_EQ(text, c.result) << c.text;
  }
}

// 150 letters in an 80-cell field with room for 200. After 99 Rights the window starts 19
// characters in and shows characters 19 to 98.
TEST_F(Editor, LongTextScrollsTheField) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += static_cast<char>('a' + i % 26);
  std::string shown;
  KeyScript keys(mem);
  keys.key(VKey::Right, {}, 99).then([&] { shown = row(3); });
  keys.ch(13);
  std::string original = text;
  FmCrt::editLine(text, 1, 3, 200, 80, true);
  EXPECT_EQ(shown, original.substr(19, 80));
  // At the end the field shows its beginning again.
  EXPECT_EQ(row(3), original.substr(0, 80));
}

// The field starts at column 17 of row 2 and is 80 wide, so it uses cells 17 to 80 of row 2 (64
// cells) and the first 16 of row 3. Deleting the second of the 70 digits leaves 69, shown padded
// with blanks. The final Shift+Right selection checks that no grey background is left once editing
// ends.
TEST_F(Editor, AFieldPastTheRowsEndContinuesOnTheNextRow) {
  std::string digits;
  for (int i = 0; i < 7; ++i) digits += "0123456789";
  std::string shown2, shown3;
  KeyScript keys(mem);
  keys.key(VKey::Right).key(VKey::Delete).then([&] {
    shown2 = row(2).substr(16);
    shown3 = row(3).substr(0, 16);
  });
  keys.key(VKey::Right, shift(), 3).ch(13);
  std::string text = digits;
  FmCrt::editLine(text, 17, 2, 200, 80, true);
  std::string expected = (digits.substr(0, 1) + digits.substr(2)) + std::string(80, ' ');
  EXPECT_EQ(shown2, expected.substr(0, 64));
  EXPECT_EQ(shown3, expected.substr(64, 16));
  // At the end nothing stays on grey.
  for (int x = 17; x <= 80; ++x) EXPECT_NE(fmwin::screenAttrAt(x, 2) >> 4, 8) << x;
  EXPECT_EQ(text, expected.substr(0, 69));
}

// Both the length 5000 and the width 9000 are clamped, so the 3000-character text is cut to 2048.
TEST_F(Editor, LimitsAreClamped) {
  KeyScript keys(mem);
  keys.ch(13);
  std::string text(3000, 'k');
  FmCrt::editLine(text, 1, 3, 5000, 9000, true);
  EXPECT_EQ(text.size(), 2048u);
}

// queueKey puts raw bytes in the key queue. The pair 0, 16 before '@' yields the '@' alone as a
// typed character.
TEST_F(Editor, AltGrCodesInFrontOfACharacterGiveTheCharacter) {
  const uint8_t altQ[] = {0, 16, '@'};
  fmwin::queueKey(altQ, 3);
  KeyScript keys(mem);
  keys.ch(13);
  std::string text;
  edit(text);
  EXPECT_EQ(text, "@");
}

// The pair 0, 17 is followed by the extended pair 0, 72. Editing ends with 17, and all four bytes
// are consumed.
TEST_F(Editor, AltCodeInFrontOfAnExtendedKeyEndsWithTheAltCode) {
  const uint8_t altW[] = {0, 17, 0, 72};
  fmwin::queueKey(altW, 4);
  std::string text = "a";
  EXPECT_EQ(edit(text), 17);
  EXPECT_EQ(fmwin::keyCount(), 0);  // nothing of the key is left behind
}

// In a field at column 5 and 10 cells wide, typing 'ola' puts the cursor at 5+3 = 8. The rest of
// the field shows blanks.
TEST_F(Editor, FieldShowsTheTypedTextAndTheCursorFollows) {
  KeyScript keys(mem);
  int cursorX = 0;
  keys.text("ola").then([&] { cursorX = fmwin::whereX(); });
  keys.ch(13);
  std::string text;
  FmCrt::editLine(text, 5, 3, 20, 10, true);
  EXPECT_EQ(cursorX, 8);
  EXPECT_EQ(row(3).substr(4, 10), "ola       ");
  EXPECT_EQ(fmwin::whereX(), 5);  // left at the field's first cell
}

// readEditedLine edits at the current cursor position. Esc empties the text, blanks the row from
// column 1 and moves the cursor to the next row (4 to 5). The second call, at row 6, starts from
// that empty text.
TEST_F(Editor, ReadEditedLineWipesTheLineOnEsc) {
  fmwin::gotoXY(3, 4);
  KeyScript keys(mem);
  keys.text("abc").ch(27);
  std::string text = "old";
  FmCrt::readEditedLine(text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(row(4).substr(0, 10), "          ");
  EXPECT_EQ(fmwin::whereY(), 5);

  fmwin::gotoXY(3, 6);
  KeyScript more(mem);
  more.text("abc").ch(13);
  FmCrt::readEditedLine(text);
  EXPECT_EQ(text, "abc");
}

// A field on row 25 that is 80 cells wide writes only 79 'w's and leaves the last cell blank. Row
// 24 keeps its text, so the region did not scroll.
TEST_F(Editor, FieldOnTheRegionsLastRowLeavesTheLastCellAlone) {
  fmwin::gotoXY(1, 24);
  fmwin::write("linha de cima");
  KeyScript keys(mem);
  keys.ch(13);
  std::string text(100, 'w');
  FmCrt::editLine(text, 1, 25, 100, 80, true);
  EXPECT_EQ(row(25), std::string(79, 'w') + " ");
  EXPECT_EQ(row(24).substr(0, 13), "linha de cima");  // nothing scrolled
}

// Any sequence of keys, in fields of any size, leaves a text that fits.
TEST_F(Editor, RandomKeysNeverLeaveTheField) {
  // Shift+Insert among the random keys pastes from this clipboard, whose second line is never
  // used.
  fmwin::setClipboardText("colado\r\nsegunda");
  // Keys the editor handles itself (none of them ends the editing).
  const std::pair<VKey, Modifiers> moves[] = {
      {VKey::Left, {}},       {VKey::Right, {}},     {VKey::Left, shift()},  {VKey::Right, shift()},
      {VKey::Left, ctrl()},   {VKey::Right, ctrl()}, {VKey::Home, {}},       {VKey::End, {}},
      {VKey::Home, shift()},  {VKey::End, shift()},  {VKey::Delete, {}},     {VKey::Delete, shift()},
      {VKey::Insert, ctrl()}, {VKey::Insert, shift()}, {VKey::F1, {}},       {VKey::Right, alt()},
  };
  // Besides printable bytes, the list holds backspace (8), 127 and the Ctrl+letter codes 3, 4, 11,
  // 19, 21, 22 and 25. None of them ends editing, so each script runs to the final Enter.
  const uint8_t chars[] = {'a', 'Z', '1', ' ', '-', '.', 0xE7, 8, 127, 4, 19, 21, 25, 11, 3, 22};
  // The fixed seed makes every run press the same keys. The upper bits of each linear congruential
  // step are used, since its low bits repeat with short periods.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // Sizes 0 and 1 exercise the lower limits. The checks are that the final Enter returns 13 and
  // that the text fits maxLength with no trailing blank.
  for (int maxLength : {0, 1, 3, 10, 120}) {
    for (int width : {0, 1, 5, 80}) {
      KeyScript keys(mem);
      for (int i = 0; i < 300; ++i) {
        if (next(2)) {
          const auto& [k, m] = moves[next(sizeof moves / sizeof moves[0])];
          keys.key(k, m);
        } else {
          keys.ch(chars[next(sizeof chars)]);
        }
      }
      keys.ch(13);
      std::string text = "proposta inicial";
      EXPECT_EQ(FmCrt::editLine(text, 3, 10, maxLength, width, true), 13);
      EXPECT_LE(static_cast<int>(text.size()), maxLength);
      EXPECT_TRUE(text.empty() || text.back() != ' ');
    }
  }
}

// What the user hears -----------------------------------------------------------

class EditorSpeech : public Editor {
 protected:
  void SetUp() override {
    Editor::SetUp();
    // The speech layer reads its switches at its first use: let that happen
    // before the tests set them.
    FmCrt::playClick();
    // SpeechLog records each spoken item as a 'kind: value' line, which the tests compare.
    log = std::make_unique<SpeechLog>(settings);
    // Both switches are on for every test; TearDown restores only speakingEnabled, and SetUp sets
    // both again.
    FmCrt::speakingEnabled = true;
    FmCrt::speakEverything = true;
  }
  void TearDown() override {
    FmCrt::speakingEnabled = true;
    log.reset();
  }
  using Lines = std::vector<std::string>;
  std::unique_ptr<SpeechLog> log;
};

// Typed letters are echoed by byte value (97, 98). Each move speaks the character the cursor
// passes over: two Lefts give 98 and 97, a third at the start beeps, and Right gives 97.
TEST_F(EditorSpeech, TypingEchoesEachLetterAndMovesSpeakTheCharacterReached) {
  KeyScript keys(mem);
  keys.text("ab").key(VKey::Left).key(VKey::Left).key(VKey::Left).key(VKey::Right).ch(13);
  std::string text;
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"letra: 97", "letra: 98", "letra: 98", "letra: 97", "bipe", "letra: 97"}));
}

// Each deletion says the recorded prompt _DEL, then the removed letter. Backspace at End removes z
// (122), and Delete at Home removes x (120).
TEST_F(EditorSpeech, DeletionsAnnounceWhatTheyRemoved) {
  KeyScript keys(mem);
  keys.key(VKey::End).ch(8).key(VKey::Home).key(VKey::Delete).ch(13);
  std::string text = "xyz";
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"gravado: _DEL", "letra: 122", "gravado: _DEL", "letra: 120"}));
  EXPECT_EQ(text, "y");
}

TEST_F(EditorSpeech, SpeakEverythingOffLeavesOutTheDeletionPrompt) {
  FmCrt::speakEverything = false;
  KeyScript keys(mem);
  keys.key(VKey::End).ch(8).ch(13);
  std::string text = "xyz";
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"letra: 122"}));
}

// Over a proposed text, the first key clicks twice before its echo (113 is 'q').
TEST_F(EditorSpeech, FirstKeyOverAProposedTextClicksTwice) {
  KeyScript keys(mem);
  keys.text("q").ch(13);
  std::string text = "abc";
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"clique", "clique", "letra: 113"}));
}

TEST_F(EditorSpeech, ClearingPromptsAndRestore) {
  KeyScript keys(mem);
  keys.key(VKey::Right).ctrlKey('D').ctrlKey('S').ctrlKey('Y').ctrlKey('U').ch(13);
  std::string text = "abc";
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"letra: 97", "gravado: _APFCPO", "gravado: _APICPO", "gravado: _CPOAPA", "bipe",
                                 "bipe", "bipe"}));
}

// F1 speaks the word at the cursor, skipping leading blanks. Capitals and letters before digits
// are spelt ('BBC', 'Mp' of 'Mp3'), and ordinary words or a signed number are read as text. A
// symbol after the cursor is spelt, while only blanks give a beep.
TEST_F(EditorSpeech, F1ReadsTheItemAtTheCursor) {
  struct Case {
    const char* text;
    int rights;
    Lines heard;
  };
  const Case cases[] = {
      {"BBC news", 0, {"soletra: BBC"}},
      {"casa azul", 0, {"texto: casa"}},
      {"  -12 reais", 0, {"texto: -12"}},
      {"a+b", 1, {"letra: 97", "soletra: +"}},
      {"ab   ", 2, {"letra: 97", "letra: 98", "bipe"}},
      {"Mp3 e mp4", 0, {"soletra: Mp"}},
  };
  for (const Case& c : cases) {
    log->clear();
    KeyScript keys(mem);
    keys.key(VKey::Right, {}, c.rights).key(VKey::F1).ch(13);
    std::string text = c.text;
    edit(text);
    EXPECT_EQ(log->lines(), c.heard) << c.text;
  }
}

// After F1 the cursor is just past 'casa', so X lands before the blank.
TEST_F(EditorSpeech, F1LeavesTheCursorAfterTheItem) {
  KeyScript keys(mem);
  keys.key(VKey::F1).text("X").ch(13);
  std::string text = "casa azul";
  edit(text);
  EXPECT_EQ(text, "casaX azul");
}

// On 'um dois', each Ctrl move that reaches a word clicks, and the move after it at that end
// beeps.
TEST_F(EditorSpeech, WordMovesClickAndBeepAtTheEnds) {
  KeyScript keys(mem);
  keys.key(VKey::Right, ctrl()).key(VKey::Right, ctrl()).key(VKey::Left, ctrl()).key(VKey::Left, ctrl()).ch(13);
  std::string text = "um dois";
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"clique", "bipe", "clique", "bipe"}));
}

// Alt+Right over 'a' says the phonetic prompt built from its code 97; over the digit '1' the plain
// letter 49 is said.
TEST_F(EditorSpeech, AltRightSaysThePhoneticName) {
  KeyScript keys(mem);
  keys.key(VKey::Right, alt()).key(VKey::Right, alt()).ch(13);
  std::string text = "a1";
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"gravado: _FON97", "letra: 49"}));
}

// The first F4 switches the echo off, so 'a' is silent; the second switches it on and 'b' is
// echoed. Both letters are still inserted.
TEST_F(EditorSpeech, F4SwitchesTheEchoOff) {
  KeyScript keys(mem);
  keys.key(VKey::F4).text("a").key(VKey::F4).text("b").ch(13);
  std::string text;
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"gravado: _FALDLG", "gravado: _FALACI", "letra: 98"}));
  EXPECT_EQ(text, "ab");
}

// Ctrl+K says the 1-based position, so the cursor at 2 gives '3'. Ctrl+F1 reads the text without
// its trailing blanks.
TEST_F(EditorSpeech, CtrlKSaysThePositionAndCtrlF1TheText) {
  KeyScript keys(mem);
  keys.key(VKey::Right, {}, 2).ctrlKey('K').key(VKey::F1, ctrl()).ch(13);
  std::string text = "abc  ";
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"letra: 97", "letra: 98", "texto: 3", "texto: abc"}));
}

// In a full field of 3 holding 'abc', Left at the start, Right at the end and typing each beep and
// change nothing.
TEST_F(EditorSpeech, ImpossibleMovesBeep) {
  KeyScript keys(mem);
  keys.key(VKey::Left).key(VKey::End).key(VKey::Right).text("z").ch(13);
  std::string text = "abc";
  edit(text, 3, 3);
  EXPECT_EQ(log->lines(), (Lines{"bipe", "bipe", "bipe"}));
  EXPECT_EQ(text, "abc");
}

// Three Rights speak x, blank and '(' and leave the cursor on '('. The word there is only symbols
// that get trimmed, so F12 just beeps.
TEST_F(EditorSpeech, F12OnAWordOfTrimmedSymbolsOnlyBeeps) {
  KeyScript keys(mem);
  keys.key(VKey::Right, {}, 3).key(VKey::F12).ch(13);
  std::string text = "x (*- y";
  edit(text);
  EXPECT_EQ(log->lines(), (Lines{"letra: 120", "letra: 32", "letra: 40", "bipe"}));
}

}  // namespace
