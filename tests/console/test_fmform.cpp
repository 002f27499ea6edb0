// Menus, the one-key prompt and the list with marks on the memory console.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "console/fmform.h"
#include "console/fmwin.h"
#include "tests/console/key_script.h"

using namespace testconsole;

namespace {

class Forms : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override { start(); }

  // Passes width 20 and 1 to menuBegin and, when height is 0, the item count as the height, so
  // three items give a three-row box. Every item gets an empty prompt. The tests read the result
  // as the 1-based number of the chosen item, with 0 for no choice.
  int runMenu(const std::vector<std::string>& items, int x = 10, int y = 5, int width = 20, int height = 0) {
    fmform::menuBegin(x, y, width, 1, height ? height : static_cast<int>(items.size()));
    for (const std::string& t : items) fmform::menuAddItem("", t);
    return fmform::menuRun();
  }
};

TEST_F(Forms, ReadAllowedKeyReturnsAnyTypedKeyUpperCased) {
  struct Case {
    uint8_t typed;
    uint8_t answer;
  };
  // The allowed set does not filter what is typed. 'x' comes back as 'X' even though only S and N
  // are offered, 'S' stays 'S', and Enter (13) passes through unchanged.
  for (Case c : {Case{'n', 'N'}, Case{'x', 'X'}, Case{'S', 'S'}, Case{13, 13}}) {
    KeyScript keys(mem);
    keys.ch(c.typed);
    EXPECT_EQ(fmform::readAllowedKey("SN"), c.answer) << int(c.typed);
  }
}

TEST_F(Forms, ReadAllowedKeyOffersAMenuOnAnArrow) {
  fmwin::gotoXY(1, 10);
  fmwin::write("Continua? ");
  std::string menuRows;
  KeyScript keys(mem);
  // Down opens a box of the allowed letters. substr(10, 1) is screen column 11, just past the
  // 10-character question on row 10, so the box opens at the cursor. The callback reads it while
  // the box is still up.
  keys.key(VKey::Down).then([&] { menuRows = row(10).substr(10, 1) + row(11).substr(10, 1); });
  // The first Down opened the box on S. This second Down moves it to N, and Enter picks N.
  keys.key(VKey::Down).ch(13);
  EXPECT_EQ(fmform::readAllowedKey("SN"), 'N');
  EXPECT_EQ(menuRows, "SN");
  // The answer is written after the question and the cursor goes to the next line.
  EXPECT_EQ(row(10).substr(0, 11), "Continua? N");
  EXPECT_EQ(fmwin::whereX(), 1);
  EXPECT_EQ(fmwin::whereY(), 11);
  // The box is gone again.
  EXPECT_EQ(row(11).substr(10, 1), " ");

  KeyScript esc(mem);
  // Esc inside the box ends readAllowedKey with 27 instead of a letter.
  esc.key(VKey::Up).ch(27);
  EXPECT_EQ(fmform::readAllowedKey("SN"), 27);
}

TEST_F(Forms, ControlCharactersAreOfferedByName) {
  std::string shown;
  KeyScript keys(mem);
  // While the box is open, the row at the cursor is read. Its first six characters show how a
  // control byte is listed.
  keys.key(VKey::Down).then([&] {
    int y = fmwin::whereY();
    shown = row(y).substr(0, 6);
  });
  keys.key(VKey::Up).ch(13);
  // The set starts with byte 0x1b, shown as "Ctrl-[". Going Down and back Up returns to it, and
  // Enter yields 27.
  EXPECT_EQ(fmform::readAllowedKey(std::string("\x1b") + "S"), 27);
  EXPECT_EQ(shown, "Ctrl-[");
}

TEST_F(Forms, MenuLetterSearchMovesOnAndWraps) {
  // "  amora" starts with blanks and a lower-case letter, so the search must skip leading blanks
  // and ignore case.
  const std::vector<std::string> items = {"Abacate", "  amora", "Sol"};
  struct Case {
    std::string typed;
    int chosen;
  };
  // The search starts after the current item and wraps. From item 1, "a" reaches 2, and a second
  // "a" wraps to 1. In "sa", s reaches 3 and then a wraps to 1. A letter with no match, such as x
  // or 1, leaves item 1 chosen.
  const Case cases[] = {
      {"a", 2}, {"aa", 1}, {"s", 3}, {"sa", 1}, {"x", 1}, {"S", 3}, {"1", 1},
  };
  for (const Case& c : cases) {
    KeyScript keys(mem);
    keys.text(c.typed).ch(13);
    EXPECT_EQ(runMenu(items), c.chosen) << c.typed;
  }
}

TEST_F(Forms, MenuLetterSearchIgnoresAccentsOfTheItems) {
  const std::vector<std::string> items = {"Bola", "\xC1gata", "\xE9gua"};  // Ágata, égua
  // Accents are ignored only on the items' side. 'a' finds the item starting with 0xC1 and 'E'
  // finds the one with 0xE9. Typing the accented byte 0xE1 matches nothing, so item 1 stays
  // chosen.
  for (auto [typed, chosen] : {std::pair<const char*, int>{"a", 2}, {"E", 3}, {"\xE1", 1}}) {
    KeyScript keys(mem);
    keys.text(typed).ch(13);
    EXPECT_EQ(runMenu(items), chosen) << typed;
  }
}

TEST_F(Forms, MenuMovesStayWithinItsItems) {
  const std::vector<std::string> items = {"um", "dois", "tres", "quatro"};
  struct Case {
    std::vector<VKey> keys;
    int chosen;
  };
  // Moves stop at the ends instead of leaving the menu. Up on item 1 stays on 1, and five Downs
  // over four items stop on 4. PageDown and PageUp reach the last and first items, and Right
  // changes nothing.
  const Case cases[] = {
      {{VKey::Up}, 1},
      {{VKey::End}, 4},
      {{VKey::Down, VKey::Down, VKey::Down, VKey::Down, VKey::Down}, 4},
      {{VKey::PageDown}, 4},
      {{VKey::End, VKey::PageUp}, 1},
      {{VKey::End, VKey::Home}, 1},
      {{VKey::Down, VKey::Right}, 2},
  };
  for (const Case& c : cases) {
    KeyScript keys(mem);
    for (VKey k : c.keys) keys.key(k);
    keys.ch(13);
    EXPECT_EQ(runMenu(items), c.chosen);
    // menuSelectedText gives the chosen item's text, the same string that was added.
    EXPECT_EQ(fmform::menuSelectedText(), items[c.chosen - 1]);
  }
}

TEST_F(Forms, EscapeAndEmptyMenusChooseNothing) {
  {
    KeyScript keys(mem);
    keys.key(VKey::Down).ch(27);
    // Esc gives 0 even after a move, and the selected text is then empty.
    EXPECT_EQ(runMenu({"a", "b"}), 0);
    EXPECT_EQ(fmform::menuSelectedText(), "");
  }
  {
    KeyScript keys(mem);
    keys.key(VKey::Down).text("a").ch(13);
    // An empty menu returns 0 even when Enter is pressed.
    EXPECT_EQ(runMenu({}), 0);
  }
}

TEST_F(Forms, MenuShowsTheCurrentItemInYellow) {
  uint8_t first = 0, second = 0;
  KeyScript keys(mem);
  keys.key(VKey::Down).then([&] {
    // Box cells at screen column 10, rows 5 and 6. After one Down, row 6 holds the current item.
    first = fmwin::screenAttrAt(10, 5);
    second = fmwin::screenAttrAt(10, 6);
  });
  keys.ch(13);
  runMenu({"um", "dois"});
  // The attribute byte keeps the foreground in its low nibble and the background in its high
  // nibble. Other items draw as 15 on 1, and the current one as 14 on 0.
  EXPECT_EQ(first & 0x0F, 15);
  EXPECT_EQ(second & 0x0F, 14);
  EXPECT_EQ(first >> 4, 1);
  // The current item stands on a bar of another colour, across the box.
  EXPECT_EQ(second >> 4, 0);
}

TEST_F(Forms, MenuRestoresOnlyItsBox) {
  // Rows are filled with dots so any cell the menu fails to restore shows up as something other
  // than a dot.
  for (int y = 1; y <= 25; ++y) {
    fmwin::gotoXY(1, y);
    fmwin::write(std::string(79, '.'));
  }
  fmwin::gotoXY(3, 2);
  std::vector<std::string> items;
  for (int i = 1; i <= 17; ++i) items.push_back("item " + std::to_string(i));
  std::string row21;
  KeyScript keys(mem);
  // A callback with no key before it runs once the menu has drawn. Row 21 (5 + 16) already holds
  // "item 17", so all 17 items are drawn even though the box height is 11.
  keys.then([&] { row21 = row(21).substr(9, 7); });
  keys.ch(27);
  EXPECT_EQ(runMenu(items, 10, 5, 20, 11), 0);
  EXPECT_EQ(row21, "item 17");
  // Only rows 5 to 15, the 11 rows of the box, get their dots back on Esc. Rows 16 and 21 still
  // hold item text afterwards, and the cursor returns to (3, 2).
  for (int y = 5; y <= 15; ++y) EXPECT_EQ(row(y).substr(9, 20), std::string(20, '.')) << y;
  EXPECT_EQ(row(16).substr(9, 7), "item 12");
  EXPECT_EQ(row(21).substr(9, 7), "item 17");
  EXPECT_EQ(fmwin::whereX(), 3);
  EXPECT_EQ(fmwin::whereY(), 2);
}

TEST_F(Forms, LongMenusScrollToTheCurrentItem) {
  std::vector<std::string> items;
  for (int i = 1; i <= 30; ++i) items.push_back("linha " + std::to_string(i));
  std::string lastRow;
  KeyScript keys(mem);
  // After End, screen row 25 at column 10 shows "linha 30". The 30 items have scrolled so the last
  // one is in view.
  keys.key(VKey::End).then([&] { lastRow = row(25).substr(9, 8); });
  keys.ch(13);
  EXPECT_EQ(runMenu(items, 10, 20, 20, 5), 30);
  EXPECT_EQ(lastRow, "linha 30");
}

TEST_F(Forms, MenuAndListEnterTheScreenReview) {
  {
    KeyScript keys(mem);
    // The F9 chord enters the screen review, and PageUp there puts the review cursor on row 1. Esc
    // leaves the review, and Enter then takes item 2, chosen before it. finished() confirms every
    // scripted key was read.
    keys.key(VKey::Down).key(VKey::F9, ctrlShift()).key(VKey::PageUp).then([] {
      EXPECT_EQ(fmwin::whereY(), 1);  // the review's cursor
    });
    keys.ch(27).ch(13);
    EXPECT_EQ(runMenu({"um", "dois"}), 2);
    EXPECT_TRUE(keys.finished());
  }
  {
    fmform::listBegin(1, 5, 40, 14);
    fmform::listAddLine("linha 1");
    fmform::listAddLine("linha 2");
    KeyScript keys(mem);
    keys.key(VKey::Down).key(VKey::F9, ctrlAlt()).key(VKey::PageDown).then([] {
      EXPECT_EQ(fmwin::whereY(), 25);
    });
    keys.ch(27).ch(13);
    int position = 0;
    uint8_t key = 0, ext = 0;
    EXPECT_TRUE(fmform::listSelect(1, position, key, ext, true));
    EXPECT_EQ(position, 2);
    EXPECT_EQ(key, 13);
    EXPECT_TRUE(keys.finished());
    fmform::listEnd();
  }
}

TEST_F(Forms, MakeRoomKeepsTheTextPosition) {
  fmwin::gotoXY(7, 24);
  // At row 24, room for 5 rows moves the cursor up to row 20, which leaves rows 21 to 25 below it.
  // The column stays 7.
  fmform::makeRoom(5);
  EXPECT_EQ(fmwin::whereX(), 7);
  EXPECT_EQ(fmwin::whereY(), 20);
}

class List : public Forms {
 protected:
  void SetUp() override {
    Forms::SetUp();
    // The list covers columns 1 to 40 and rows 5 to 14, which shows 10 of the 30 lines. TearDown
    // calls listEnd after each test.
    fmform::listBegin(1, 5, 40, 14);
    for (int i = 1; i <= 30; ++i) fmform::listAddLine("linha " + std::to_string(i));
  }
  void TearDown() override { fmform::listEnd(); }

  // Collects the 1-based numbers of the marked lines by asking listGetLine for each line up to
  // listCount.
  std::vector<int> marked() {
    std::vector<int> out;
    for (int i = 1; i <= fmform::listCount(); ++i) {
      std::string t;
      bool m = false;
      fmform::listGetLine(i, t, m);
      if (m) out.push_back(i);
    }
    return out;
  }
  // listSelect writes its results into these: the line it ended on, the key byte, and the second
  // byte of a two-byte key.
  int position = 0;
  uint8_t key = 0, ext = 0;
};

TEST_F(List, ShiftDownMarksTheLinesPassed) {
  KeyScript keys(mem);
  keys.key(VKey::Down, shift()).ch(13);
  EXPECT_TRUE(fmform::listSelect(1, position, key, ext, true));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(marked(), (std::vector<int>{1, 2}));
  EXPECT_EQ(key, 13);
  EXPECT_EQ(ext, 0);
}

// Returns from to to, inclusive, without except. With from ≥ 1 the default 0 leaves nothing out,
// so lines(4, 30) is 4 to 30 and lines(1, 30, 2) skips 2.
std::vector<int> lines(int from, int to, int except = 0) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i)
    if (i != except) v.push_back(i);
  return v;
}

TEST_F(List, MarkKeys) {
  struct Case {
    const char* name;
    std::function<void(KeyScript&)> keys;
    std::vector<int> marks;
  };
  const Case cases[] = {
      {"space toggles", [](KeyScript& k) { k.text(" ").key(VKey::Down).text("  "); }, {1}},
      {"plus and minus", [](KeyScript& k) { k.text("++").key(VKey::Down).text("+-"); }, {1}},
      {"star marks all", [](KeyScript& k) { k.text("*"); }, lines(1, 30)},
      {"slash unmarks all", [](KeyScript& k) { k.text("*/"); }, {}},
      {"shift up unmarks", [](KeyScript& k) { k.text("*").key(VKey::Down).key(VKey::Up, shift()); },
       lines(1, 30, 2)},
      {"shift end marks to the last", [](KeyScript& k) { k.key(VKey::Down, {}, 27).key(VKey::End, shift()); },
       {28, 29, 30}},
      {"shift home unmarks to the first",
       [](KeyScript& k) { k.text("*").key(VKey::Down, {}, 2).key(VKey::Home, shift()); }, lines(4, 30)},
      {"shift ctrl+home marks to the first",
       [](KeyScript& k) { k.key(VKey::Down, {}, 2).key(VKey::Home, ctrlShift()); }, {1, 2, 3}},
      {"shift ctrl+end unmarks to the last",
       [](KeyScript& k) { k.text("*").key(VKey::Down, {}, 27).key(VKey::End, ctrlShift()); }, lines(1, 27)},
      {"ctrl+home without shift marks nothing", [](KeyScript& k) { k.key(VKey::Down).key(VKey::Home, ctrl()); },
       {}},
  };
  for (const Case& c : cases) {
    // A new listBegin starts a fresh list for each case. Marks from the previous case, such as
    // those from "*", do not carry over, as the final {} case shows.
    fmform::listBegin(1, 5, 40, 14);
    for (int i = 1; i <= 30; ++i) fmform::listAddLine("linha " + std::to_string(i));
    KeyScript keys(mem);
    c.keys(keys);
    keys.ch(13);
    fmform::listSelect(1, position, key, ext, true);
    EXPECT_EQ(marked(), c.marks) << c.name;
  }
}

TEST_F(List, MovingPastEitherEndLeavesTheList) {
  {
    KeyScript keys(mem);
    keys.key(VKey::Up).ch(13);
    EXPECT_FALSE(fmform::listSelect(1, position, key, ext, true));
    EXPECT_EQ(position, 0);
  }
  {
    KeyScript keys(mem);
    keys.key(VKey::Down).ch(13);
    EXPECT_FALSE(fmform::listSelect(30, position, key, ext, true));
    EXPECT_EQ(position, 31);
  }
  {
    KeyScript keys(mem);
    keys.key(VKey::PageDown, {}, 4).ch(13);
    EXPECT_FALSE(fmform::listSelect(1, position, key, ext, true));
    EXPECT_EQ(position, 31);
  }
  {
    // Shift+Down past the last line marks nothing outside the list.
    KeyScript keys(mem);
    // Three Shift+Downs from 29 mark 29 and 30, and the third leaves the list at 31.
    keys.key(VKey::Down, shift(), 3).ch(13);
    EXPECT_FALSE(fmform::listSelect(29, position, key, ext, true));
    EXPECT_EQ(position, 31);
    EXPECT_EQ(marked(), (std::vector<int>{29, 30}));
  }
}

TEST_F(List, KeysItDoesNotHandleEndTheSelection) {
  struct Case {
    VKey k;
    Modifiers m;
    uint8_t ext;
  };
  // A key the list does not handle ends selection with true, key 0, and ext holding the key's
  // second byte. For Right that byte is 77 and for Ctrl+Left it is 115, the same codes listed
  // under KeyTranslation in test_fmwin.cpp. The line reached by Down is kept.
  for (Case c : {Case{VKey::Right, {}, 77}, Case{VKey::F1, {}, 59}, Case{VKey::Delete, {}, 83},
                 Case{VKey::F9, ctrl(), 102}, Case{VKey::Left, ctrl(), 115}}) {
    KeyScript keys(mem);
    keys.key(VKey::Down).key(c.k, c.m);
    EXPECT_TRUE(fmform::listSelect(1, position, key, ext, true));
    EXPECT_EQ(position, 2);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(ext, c.ext);
  }
  KeyScript keys(mem);
  // No Enter follows. The plain 'q' ends the selection, comes back in key, and the position stays
  // 3.
  keys.text("q");
  fmform::listSelect(3, position, key, ext, false);
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(ext, 0);
  EXPECT_EQ(position, 3);
}

TEST_F(List, DrawsTheCurrentLineYellowAndMarkedLinesGreen) {
  fmwin::textColor(7);
  uint8_t a1 = 0, a2 = 0, a3 = 0;
  std::string top;
  KeyScript keys(mem);
  keys.text("+").key(VKey::Down).then([&] {
    a1 = fmwin::screenAttrAt(1, 5);
    a2 = fmwin::screenAttrAt(1, 6);
    a3 = fmwin::screenAttrAt(1, 7);
    top = row(5).substr(0, 7);
  });
  keys.ch(13);
  fmform::listSelect(1, position, key, ext, true);
  EXPECT_EQ(a1 & 0x0F, 2);
  EXPECT_EQ(a2 & 0x0F, 14);
  EXPECT_EQ(a3 & 0x0F, 7);
  EXPECT_EQ(top, "linha 1");
  EXPECT_EQ(fmwin::textAttr() & 0x0F, 7);
}

TEST_F(List, ScrollsToKeepTheCurrentLineVisible) {
  std::string first, last;
  KeyScript keys(mem);
  keys.key(VKey::End).then([&] {
    first = row(5).substr(0, 8);
    last = row(14).substr(0, 8);
  });
  keys.ch(13);
  fmform::listSelect(1, position, key, ext, true);
  EXPECT_EQ(first, "linha 21");
  EXPECT_EQ(last, "linha 30");
}

TEST_F(List, ClearAreaBlanksTheRectangle) {
  KeyScript keys(mem);
  keys.ch(13);
  fmform::listSelect(1, position, key, ext, false);
  // listClearArea blanks columns 1 to 40 of rows 5 to 14 and puts the cursor at (1, 5).
  fmform::listClearArea();
  for (int y = 5; y <= 14; ++y) EXPECT_EQ(row(y).substr(0, 40), std::string(40, ' '));
  EXPECT_EQ(fmwin::whereX(), 1);
  EXPECT_EQ(fmwin::whereY(), 5);
  std::string t = "x";
  bool m = true;
  fmform::listGetLine(31, t, m);
  EXPECT_EQ(t, "");
  EXPECT_FALSE(m);
}

class FormsSpeech : public Forms {
 protected:
  void SetUp() override {
    Forms::SetUp();
    // The log is created after start(), so it records only what this test makes the console say.
    log = std::make_unique<SpeechLog>(settings);
  }
  void TearDown() override { log.reset(); }
  using Lines = std::vector<std::string>;
  std::unique_ptr<SpeechLog> log;
};

TEST_F(FormsSpeech, MenuSpeaksEachItemReached) {
  KeyScript keys(mem);
  // Opening says item 1. The first "a" reaches amora, and the second wraps to Abacate with a click
  // first. Byte 17 says the position "1 de 3" and then the item. Up on the first item beeps and
  // repeats it, and Right spells it.
  keys.text("a").text("a").ch(17).key(VKey::Up).key(VKey::Right).ch(13);
  runMenu({"Abacate", "amora", "Sol"});
  EXPECT_EQ(log->lines(), (Lines{"texto: Abacate", "texto: amora", "clique", "texto: Abacate", "texto: 1 de 3",
                                 "texto: Abacate", "bipe", "texto: Abacate", "soletra: Abacate"}));
}

TEST_F(FormsSpeech, ItemPromptsNameTheirRecordings) {
  // A prompt of the form letter, "|" and a recording spells the letter first;
  // without the recording the text is spoken.
  KeyScript keys(mem);
  // Enter comes at once, so only the item current on opening is spoken, using its text because its
  // recording is missing.
  keys.ch(13);
  fmform::menuBegin(1, 5, 30, 1, 2);
  fmform::menuAddItem("Q|NAOEXISTE", "Q - Sair");
  fmform::menuAddItem("", "Outro");
  fmform::menuRun();
  EXPECT_EQ(log->lines(), (Lines{"texto: Q - Sair"}));
}

TEST_F(FormsSpeech, ReadAllowedKeyMenuSpeaksTheLetters) {
  KeyScript keys(mem);
  // The first Down opens the letter box on S and the second moves to N. Each letter reached is
  // spoken in that order.
  keys.key(VKey::Down).key(VKey::Down).ch(13);
  fmform::readAllowedKey("SN");
  Lines heard = log->lines();
  ASSERT_GE(heard.size(), 2u);
  // The letters' recordings are named after their codes; without them, the
  // text is spoken.
  EXPECT_TRUE(heard[0] == "gravado: _83" || heard[0] == "texto: S") << heard[0];
  EXPECT_TRUE(heard[1] == "gravado: _78" || heard[1] == "texto: N") << heard[1];
}

TEST_F(FormsSpeech, ListSpeaksTheCurrentLineAndBeepsOnMarks) {
  fmform::listBegin(1, 5, 40, 14);
  for (int i = 1; i <= 3; ++i) fmform::listAddLine("linha " + std::to_string(i));
  KeyScript keys(mem);
  keys.text(" ").key(VKey::Up).ch(13);
  int position = 0;
  uint8_t key = 0, ext = 0;
  fmform::listSelect(1, position, key, ext, false);
  EXPECT_EQ(log->lines(), (Lines{"bipe", "texto: linha 1", "bipe"}));
  fmform::listEnd();
}

}  // namespace
