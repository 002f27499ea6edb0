// Screen review on the memory console: the reading cursor is where the
// console cursor is while the review waits for a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "console/videofala.h"
#include "tests/console/key_script.h"

using namespace testconsole;

namespace {

// Starts the memory console, puts known text on rows 1, 3, 5 and 7, and puts the console cursor on
// column 4, row 10. Review cursor positions are then checked against that text.
class Review : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start();
    put(1, 1, "Programa de teste");
    put(1, 3, "primeira linha com ab e mais ab");
    put(1, 5, "outra ab aqui");
    put(1, 7, "----------------------------------------");
    fmwin::gotoXY(4, 10);
  }
  void put(int x, int y, const std::string& s) {
    fmwin::gotoXY(x, y);
    fmwin::write(s);
  }
  // Queues a check of the reading cursor for when the review next waits.
  void expectAt(KeyScript& keys, int col, int row, const char* what) {
    // The position is captured by value because the check runs later, when the review next waits
    // for a key, and not when it is queued.
    keys.then([=] {
      EXPECT_EQ(fmwin::whereX(), col) << what;
      EXPECT_EQ(fmwin::whereY(), row) << what;
    });
  }
};

TEST_F(Review, EscLeavesWithTheConsoleCursorWhereItWas) {
  KeyScript keys(mem);
  // Before any key is pressed, the reading cursor starts where the console cursor is.
  expectAt(keys, 4, 10, "start");
  keys.key(VKey::PageUp).ch(27);
  videofala::screenReview();
  EXPECT_EQ(fmwin::whereX(), 4);
  EXPECT_EQ(fmwin::whereY(), 10);
  EXPECT_TRUE(keys.finished());
}

TEST_F(Review, MovesByRowAndCharacterStayOnTheScreen) {
  KeyScript keys(mem);
  keys.key(VKey::PageUp);
  expectAt(keys, 1, 1, "page up");
  keys.key(VKey::Up);
  expectAt(keys, 1, 1, "up on row 1");
  keys.key(VKey::End);
  // "Programa de teste" has 17 characters, so End stops at column 18, one past the last one.
  expectAt(keys, 18, 1, "end");
  keys.key(VKey::PageDown);
  expectAt(keys, 1, 25, "page down");
  keys.key(VKey::Down);
  expectAt(keys, 1, 25, "down on row 25");
  keys.key(VKey::End);
  // On a blank row, End stays at column 1.
  expectAt(keys, 1, 25, "end of a blank row");
  keys.key(VKey::Left);
  expectAt(keys, 1, 25, "left at column 1");
  keys.ch(13);
  expectAt(keys, 1, 25, "enter on the last row");
  // Home and then 85 presses of Right stop at column 80, the right edge.
  keys.key(VKey::Home).key(VKey::Right, {}, 85);
  expectAt(keys, 80, 25, "right past column 81");
  keys.ch(8);
  expectAt(keys, 79, 25, "backspace");
  keys.ch(27);
  videofala::screenReview();
  EXPECT_TRUE(keys.finished());
}

TEST_F(Review, GoToAPosition) {
  KeyScript keys(mem);
  // After F6, four digits give the row and then the column, each as two digits, so "0512" means
  // row 5, column 12.
  keys.key(VKey::F6).text("0512");
  expectAt(keys, 12, 5, "0512");
  keys.key(VKey::F6).text("1x");
  // A non-digit stops the entry and the cursor stays where it was.
  expectAt(keys, 12, 5, "a letter gives up");
  keys.key(VKey::F6).text("9999");
  // Row 99 and column 99 are clamped to the corner, 80 and 25.
  expectAt(keys, 80, 25, "out of the screen");
  keys.ch(27);
  videofala::screenReview();
  EXPECT_TRUE(keys.finished());
}

TEST_F(Review, SearchAndSearchAgain) {
  KeyScript keys(mem);
  keys.key(VKey::PageUp).key(VKey::F5).text("ab").ch(13);
  // On row 3, "ab" first starts at column 20, after "primeira linha com ".
  expectAt(keys, 20, 3, "first ab");
  keys.key(VKey::F5, ctrl());
  expectAt(keys, 30, 3, "second ab on the row");
  keys.key(VKey::F5, ctrl());
  expectAt(keys, 7, 5, "next row");
  keys.key(VKey::F5, ctrl());
  expectAt(keys, 7, 5, "no more");
  // The two backspaces erase "xy", so the search text is "ou". Nothing after column 7 on row 5 or
  // below contains it, so the cursor stays.
  keys.key(VKey::F5).text("xy").ch(8).ch(8).text("ou").ch(13);
  expectAt(keys, 7, 5, "backspace edits the text; nothing after");
  keys.key(VKey::PageUp).key(VKey::F5, ctrl());
  // From the top, the next "ou" is the start of "outra" on row 5.
  expectAt(keys, 1, 5, "found from the top");
  keys.ch(27);
  videofala::screenReview();
  // The last search text is kept after the review ends.
  EXPECT_EQ(videofala::lastSearchText(), "ou");
  EXPECT_TRUE(keys.finished());
}

TEST_F(Review, FieldsOfEqualColour) {
  // Row 12 becomes "aaaa" at columns 1 to 4, a space on background 1 at column 5, "bbbb" at 6 to
  // 9, and "cc:dd" in colour 2 at 10 to 14.
  fmwin::gotoXY(1, 12);
  fmwin::textColor(7);
  fmwin::write("aaaa");
  fmwin::textBackground(1);
  fmwin::write(" ");
  fmwin::textBackground(0);
  fmwin::write("bbbb");
  fmwin::textColor(2);
  fmwin::write("cc:dd");
  fmwin::textColor(7);
  KeyScript keys(mem);
  // The review starts at row 12, column 2, inside the first field.
  keys.key(VKey::F6).text("1202");
  keys.ch(9);
  expectAt(keys, 6, 12, "tab to the next field");
  keys.ch(9);
  expectAt(keys, 11, 12, "the colour changes at column 10");
  keys.ch(9, shift());
  expectAt(keys, 8, 12, "shift+tab");
  keys.key(VKey::F6).text("1212");
  keys.ch(9);
  // The jump to column 12 lands on the ":".
  expectAt(keys, 13, 12, "a delimiter is an empty field");
  keys.ch(27);
  videofala::screenReview();
  EXPECT_TRUE(keys.finished());
}

TEST_F(Review, WordMoves) {
  KeyScript keys(mem);
  keys.key(VKey::F6).text("0301");
  keys.key(VKey::Right, ctrl());
  // From column 1 of row 3, the next word, "linha", starts at column 10.
  expectAt(keys, 10, 3, "next word");
  keys.key(VKey::Left, ctrl());
  expectAt(keys, 1, 3, "back to the first word");
  keys.key(VKey::Left, ctrl());
  expectAt(keys, 1, 3, "nothing before");
  keys.key(VKey::End).key(VKey::Left, ctrl());
  // Row 3 is 31 characters long, so End is column 32, and the last word, "ab", starts at column
  // 30.
  expectAt(keys, 30, 3, "last word");
  keys.key(VKey::Right, ctrl());
  expectAt(keys, 32, 3, "past the last word");
  keys.ch(27);
  videofala::screenReview();
  EXPECT_TRUE(keys.finished());
}

TEST_F(Review, ReadCommandsMoveOrKeepTheCursor) {
  struct Case {
    std::string keys;
    int col, row;
  };
  const Case cases[] = {
      {"tt", 1, 25},  // all the screen: ends on row 25, blank
      {"ft", 1, 25},
      {"it", 15, 3},  // up to the cursor: ends after the word reaching it
      {"tl", 12, 3},  // a row is read and the cursor kept
      {"lt", 1, 25},  // L counts as T
      {"il", 12, 3},
      {"fl", 12, 3},
      {"tc", 12, 3},
      {"ic", 12, 3},
      {"fc", 12, 3},
      {"xq", 12, 3},  // not a command
      {"tx", 12, 3},
  };
  // Each case gets its own key script. F6 "0312" puts the cursor at row 3, column 12, inside
  // "linha" (columns 10 to 14), before the two command letters are typed.
  for (const Case& c : cases) {
    KeyScript keys(mem);
    keys.key(VKey::F6).text("0312").text(c.keys);
    expectAt(keys, c.col, c.row, c.keys.c_str());
    keys.ch(27);
    videofala::screenReview();
    EXPECT_TRUE(keys.finished()) << c.keys;
  }
}

TEST_F(Review, ALetterThatStartsNoCommandLeavesTheNextKey) {
  KeyScript keys(mem);
  // The "x" starts no command, so the PageUp after it still moves the cursor.
  keys.text("x").key(VKey::PageUp);
  expectAt(keys, 1, 1, "page up after x");
  keys.ch(27);
  videofala::screenReview();
  EXPECT_TRUE(keys.finished());
}

TEST_F(Review, WordReadingMovesPastTheWord) {
  KeyScript keys(mem);
  keys.key(VKey::F6).text("0301").key(VKey::F1);
  // F1 reads a word and moves past it: "primeira" covers columns 1 to 8, so the cursor lands on
  // column 9.
  expectAt(keys, 9, 3, "after primeira");
  keys.key(VKey::F1);
  expectAt(keys, 15, 3, "after linha");
  keys.key(VKey::F6).text("0701").key(VKey::F1);
  // The 40 dashes are read as one item, so the cursor moves past all of them to column 41.
  expectAt(keys, 41, 7, "a run of dashes is one item");
  keys.ch(27);
  videofala::screenReview();
  EXPECT_TRUE(keys.finished());
}

TEST_F(Review, FirstAndLastLetterOfTheScreen) {
  // "fim." covers columns 70 to 73. The last letter is the "m" at column 72, because the period is
  // not a letter.
  put(70, 20, "fim.");
  KeyScript keys(mem);
  keys.key(VKey::PageUp, ctrl());
  expectAt(keys, 1, 1, "first letter");
  keys.key(VKey::PageDown, ctrl());
  expectAt(keys, 72, 20, "last letter");
  keys.ch(27);
  videofala::screenReview();
  EXPECT_TRUE(keys.finished());
}

TEST_F(Review, CtrlCCopiesTheWholeScreen) {
  KeyScript keys(mem);
  keys.ch(3, ctrl()).ch(27);
  videofala::screenReview();
  std::string copied = clipboard();
  // The copy holds 25 rows of 80 characters, each followed by CR LF, so 25 × 82 bytes. Row 3
  // starts at offset 2 × 82.
  ASSERT_EQ(copied.size(), 25u * 82u);
  EXPECT_EQ(copied.substr(0, 17), "Programa de teste");
  EXPECT_EQ(copied.substr(80, 2), "\r\n");
  EXPECT_EQ(copied.substr(2 * 82, 14), "primeira linha");
}

TEST_F(Review, EnteredFromTheEditorWithCtrlAltF9OrCtrlShiftF9) {
  // Both modifier pairs must enter the review from a field that is being edited.
  for (Modifiers m : {ctrlAlt(), ctrlShift()}) {
    KeyScript keys(mem);
    // "ab" is typed into the field first, so the field's cursor is at column 3 when the review
    // starts.
    keys.text("ab").key(VKey::F9, m).key(VKey::PageUp);
    expectAt(keys, 1, 1, "in the review");
    keys.ch(27);
    keys.then([] {
      EXPECT_EQ(fmwin::whereX(), 3);  // back in the field, after "ab"
      EXPECT_EQ(fmwin::whereY(), 20);
    });
    keys.text("c").ch(13);
    std::string text;
    // The edit line is on row 20 at column 1. It ends with the Enter that follows the review,
    // returns 13 and holds "abc".
    EXPECT_EQ(FmCrt::editLine(text, 1, 20, 40, 40, true), 13);
    EXPECT_EQ(text, "abc");
    EXPECT_TRUE(keys.finished());
  }
}

class ReviewSpeech : public Review {
 protected:
  // Adds an uppercase line on row 9 and opens the speech log on the fixture's settings. The log is
  // released in TearDown.
  void SetUp() override {
    Review::SetUp();
    put(1, 9, "BBC e CNN");
    log = std::make_unique<SpeechLog>(settings);
  }
  void TearDown() override { log.reset(); }
  using Lines = std::vector<std::string>;
  std::unique_ptr<SpeechLog> log;
};

TEST_F(ReviewSpeech, EnteringAndLeavingBeep) {
  KeyScript keys(mem);
  keys.ch(27);
  videofala::screenReview();
  // Entering and leaving the review at once gives three beeps in the log.
  EXPECT_EQ(log->lines(), (Lines{"bipe", "bipe", "bipe"}));
}

TEST_F(ReviewSpeech, WordsAreSpokenConsonantRunsSpelledAndSymbolRunsCut) {
  KeyScript keys(mem);
  keys.key(VKey::F6).text("0701").then([&] { log->clear(); }).key(VKey::F1);
  keys.key(VKey::F6).text("0901").then([&] { log->clear(); }).text("tl").then([&] {
    // Runs of capitals are spelled, and the short word between them is spoken as text.
    EXPECT_EQ(log->lines(), (Lines{"soletra: BBC", "texto: e", "soletra: CNN"}));
  });
  keys.ch(27);
  videofala::screenReview();
}

TEST_F(ReviewSpeech, RowsTheRegionPutsBelowTheScreenAreBlank) {
  // A list's region starts on row 4: review rows 23 to 25 lie off the screen.
  put(1, 25, "ultima linha");
  fmwin::setWindowRegion(1, 4, 80, 25);
  KeyScript keys(mem);
  keys.then([&] { log->clear(); }).key(VKey::PageDown).then([&] {
    EXPECT_EQ(log->lines(), (Lines{}));  // a blank row is silent
  });
  keys.key(VKey::End).then([&] { log->clear(); }).ch(11).then([&] {
    // Key 11 speaks the row and then the column.
    EXPECT_EQ(log->lines(), (Lines{"texto: 25 1"}));  // End of a blank row: column 1
  });
  // Review row 22 in the region that starts on row 4 is screen row 22 + 3 = 25, where "ultima
  // linha" was written.
  keys.key(VKey::F6).text("2201").then([&] { log->clear(); }).key(VKey::F1).then([&] {
    EXPECT_EQ(log->lines(), (Lines{"texto: ultima"}));
  });
  keys.ch(27);
  videofala::screenReview();
  // The full 80x25 region is restored after the review.
  fmwin::setWindowRegion(1, 1, 80, 25);
}

TEST_F(ReviewSpeech, ARowOfDashesIsThreeDashes) {
  KeyScript keys(mem);
  keys.key(VKey::F6).text("0701").then([&] { log->clear(); }).key(VKey::F1).then([&] {
    // A row of 40 dashes is spoken as only three.
    EXPECT_EQ(log->lines(), (Lines{"texto: ---"}));
  });
  keys.ch(27);
  videofala::screenReview();
}

TEST_F(ReviewSpeech, ReadingTheScreenClicksBetweenRows) {
  KeyScript keys(mem);
  keys.then([&] { log->clear(); }).text("tt").then([&] {
    Lines heard = log->lines();
    // 25 rows are read with one click between each pair of rows, so there are 24 clicks.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "clique"), 24);
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(heard[0], "texto: Programa");
    EXPECT_EQ(heard[1], "texto: de");
    EXPECT_EQ(heard[2], "texto: teste");
    EXPECT_EQ(heard[3], "clique");
  });
  keys.ch(27);
  videofala::screenReview();
}

TEST_F(ReviewSpeech, PositionPromptAndEcho) {
  KeyScript keys(mem);
  keys.then([&] { log->clear(); }).key(VKey::F6).text("0512").then([&] {
    // The prompt is spoken first, then each digit is echoed as its character code: 48 for "0", 53
    // for "5", 49 for "1" and 50 for "2".
    EXPECT_EQ(log->lines(), (Lines{"texto: Entre linha e coluna", "letra: 48", "letra: 53", "letra: 49", "letra: 50"}));
    log->clear();
  });
  keys.ch(11).then([&] { EXPECT_EQ(log->lines(), (Lines{"texto: 5 12"})); });
  // Pressing "#" in the review adds two beeps to the log.
  keys.ch('#').then([&] { EXPECT_EQ(log->count("bipe"), 2); });
  keys.ch(27);
  videofala::screenReview();
}

}  // namespace
