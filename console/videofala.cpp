/*
 * Screen review: a reading cursor that the user moves over the console with keys, hearing
 * characters, words, rows, fields and ranges through FmCrt and seeing the row in the magnifier.
 * screenReview saves the console cursor and then loops: it reads a key, sends a 0 byte and its
 * extended code to extendedKey and any other byte to characterKey, and clamps the reading cursor
 * with keepInBounds. Esc ends the loop and puts the console cursor back. The reading cursor is
 * 1-based and relative to the current region, and its column may be kCols + 1, just past the row's
 * end. The last search text outlives a review and is read through lastSearchText.
 */
#include "console/videofala.h"

#include <algorithm>
#include <string>

#include "console/fmAmplia.h"
#include "console/fmwin.h"
#include "tradutor/FmCrt_speech.h"

namespace videofala {

namespace {

namespace key = fmwin::key;
constexpr int kRows = fmwin::screenRows;
constexpr int kCols = fmwin::screenColumns;

// Text of the last F5 search, kept between reviews so Ctrl+F5 and lastSearchText still see it; it
// is cleared when a new search starts.
std::string searchText;

// Reading cursor, 1-based in the current region; col may reach kCols + 1, which keepInBounds
// allows as "after the row".
struct Cursor {
  int row = 1;
  int col = 1;
};

// Review rows and columns count in the current region; those outside 1-25 and
// 1-80, and those the region puts off the screen (a list's region starts
// below row 1), read as blanks with attribute 0.
bool onScreen(int col, int row) {
  return row >= 1 && row <= kRows && col >= 1 && col <= kCols && fmwin::regionMinY() + row <= kRows &&
         fmwin::regionMinX() + col <= kCols;
}

// Cells off the screen read as blanks, so loops can run over 1-80 without checking the region.
uint8_t charAt(int col, int row) { return onScreen(col, row) ? fmwin::screenCharAt(col, row) : ' '; }

uint8_t attrAt(int col, int row) { return onScreen(col, row) ? fmwin::screenAttrAt(col, row) : 0; }

// ASCII letters and digits plus the listed upper-half codes make a word; any other byte ends one.
bool isWordChar(uint8_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  switch (c) {
    case 192: case 193: case 194: case 195: case 199: case 201: case 202: case 205: case 209:
    case 211: case 212: case 213: case 218:
    case 224: case 225: case 226: case 227: case 231: case 233: case 234: case 237: case 241:
    case 243: case 244: case 245: case 250:
      return true;
    default:
      return false;
  }
}

bool isConsonant(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
  switch (c) {
    case 'B': case 'C': case 'D': case 'F': case 'G': case 'H': case 'J': case 'K': case 'L':
    case 'M': case 'N': case 'P': case 'Q': case 'R': case 'S': case 'T': case 'V': case 'W':
    case 'X': case 'Y': case 'Z':
      return true;
    default:
      return false;
  }
}

// These characters and codes 176-223 separate fields, whatever their attribute.
bool isDelimiter(uint8_t c) { return c == '!' || c == ':' || c == '?' || c == '|' || (c >= 176 && c <= 223); }

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The range is clipped to 1..kCols, so an empty or reversed range gives "" and rowText(r, 0, 90)
// gives the 80 cells.
std::string rowText(int row, int from = 1, int to = kCols) {
  std::string s;
  for (int c = std::max(from, 1); c <= std::min(to, kCols); ++c) s += static_cast<char>(charAt(c, row));
  return s;
}

// Column just after the row's last non-blank character; 1 for a blank row.
int afterLastNonBlank(int row) {
  for (int c = kCols; c >= 1; --c) {
    if (charAt(c, row) != ' ') return c + 1;
  }
  return 1;
}

// Leading blanks are cut and the column is shifted to match: for "   abc" with col 5, "abc" is
// shown at position 2, the 'b'. A blank row sends empty text.
void showRowInMagnifier(int row, int col) {
  std::string text = rowText(row);
  size_t lead = text.find_first_not_of(' ');
  if (lead == std::string::npos) lead = text.size();
  int pos = col - static_cast<int>(lead);
  fmAmplia::magnifierShowLine(std::string_view(text).substr(lead), pos > 0 ? pos : 1);
}

// Beep, click, beep marks a key that review does not handle.
void wrongKey() {
  FmCrt::playBeep();
  FmCrt::playClick();
  FmCrt::playBeep();
}

// The field around the cursor: cells of the cursor cell's attribute whose
// characters are not delimiters. Empty (end = start - 1) on a delimiter.
void fieldAround(const Cursor& cur, int& start, int& end) {
  // Off-screen columns and delimiters give an empty field. Example: attribute 7 in columns 3-10
  // with ':' at 6 and the cursor at 8 gives start 7 and end 10.
  int col = cur.col;
  if (col < 1 || col > kCols || isDelimiter(charAt(col, cur.row))) {
    start = col;
    end = col - 1;
    return;
  }
  uint8_t attr = attrAt(col, cur.row);
  auto inField = [&](int c) {
    return c >= 1 && c <= kCols && attrAt(c, cur.row) == attr && !isDelimiter(charAt(c, cur.row));
  };
  start = col;
  while (inField(start - 1)) --start;
  end = col;
  while (inField(end + 1)) ++end;
}

// Reads the word at the reading cursor and moves the cursor after it.
void readWordAt(Cursor& cur) {
  while (cur.col < kCols && charAt(cur.col, cur.row) == ' ') ++cur.col;
  // Only blanks up to column 80, or a cursor already at 80, read nothing here; a character in
  // column 80 is never read by this function.
  if (cur.col >= kCols) return;
  std::string word;
  while (cur.col <= kCols) {
    uint8_t c = charAt(cur.col, cur.row);
    // The console cursor moves with each character taken, so it ends just after the word.
    if (isWordChar(c)) {
      word += static_cast<char>(c);
      ++cur.col;
      fmwin::gotoXY(cur.col, cur.row);
    } else {
      if (word.empty()) {
        word += static_cast<char>(c);
        ++cur.col;
        fmwin::gotoXY(cur.col, cur.row);
      }
      break;
    }
  }
  // A lone symbol is repeated for its run, capped at three: "-----" is said as "---" and the
  // cursor passes all five.
  if (word.size() == 1) {
    // A run of equal symbols (a line of dashes) is said at most three times.
    while (cur.col <= kCols && charAt(cur.col, cur.row) == static_cast<uint8_t>(word[0])) {
      if (word.size() < 3) word += word[0];
      ++cur.col;
    }
    FmCrt::speakText(word);
    return;
  }
  bool allConsonants = std::all_of(word.begin(), word.end(),
                                   [](char c) { return isConsonant(static_cast<uint8_t>(c)); });
  // A word made only of consonants is spelled letter by letter; one with any vowel or digit is
  // spoken.
  if (allConsonants) {
    FmCrt::spellText(word);
  } else {
    FmCrt::speakText(word);
  }
}

// Reads from (r1, c1) to (r2, c2); the reading cursor ends where the reading
// stopped.
void readRange(Cursor& cur, int r1, int c1, int r2, int c2) {
  // A one-row range that ends before it starts is empty: "I" then "L" at column 1 gives c2 = 0 and
  // a beep.
  if (r1 == r2 && c2 < c1) {
    FmCrt::playBeep();
    return;
  }
  for (int r = r1; r <= r2; ++r) {
    int first = r == r1 ? c1 : 1;
    int last = r == r2 ? c2 : kCols;
    cur.row = r;
    cur.col = std::max(first, 1);
    showRowInMagnifier(r, cur.col);
    // With the engine active, each row's span goes to speech at once; otherwise it is read word by
    // word and stops as soon as a key is waiting.
    if (FmCrt::engineActive) {
      FmCrt::speakText(rowText(r, first, last));
      cur.col = std::min(last, kCols) + 1;
    } else {
      while (cur.col <= last && !fmwin::keyPressed()) {
        int before = cur.col;
        readWordAt(cur);
        while (cur.col <= last && charAt(cur.col, cur.row) == ' ') ++cur.col;
        // A character in the last column is not a word start: step over it
        // so the reading always moves on.
        if (cur.col == before) ++cur.col;
      }
    }
    // A waiting key ends the reading, leaving the cursor where it stopped; a click marks each move
    // to another row.
    if (fmwin::keyPressed()) break;
    if (r < r2) FmCrt::playClick();
  }
  (void)FmCrt::isSpeaking();
  // A range that reached column 80 leaves the cursor after the row's last non-blank cell instead
  // of at 81.
  if (c2 >= kCols) cur.col = afterLastNonBlank(cur.row);
}

// Reads without moving the reading cursor; line and field reads use this.
void readRangeKept(Cursor& cur, int r1, int c1, int r2, int c2) {
  Cursor saved = cur;
  readRange(cur, r1, c1, r2, c2);
  cur = saved;
}

void readRow(Cursor& cur) { readRangeKept(cur, cur.row, 1, cur.row, kCols); }

void readField(Cursor& cur, bool fromStart, bool toEnd) {
  int start = 0, end = 0;
  fieldAround(cur, start, end);
  readRangeKept(cur, cur.row, fromStart ? start : cur.col, cur.row, toEnd ? end : cur.col);
}

// The first letter picks the part: 'F' from the cursor on, 'I' up to just before it, 'T' or 'L'
// all of it. The second letter picks the unit: 'T' screen, 'L' line, 'C' field. Only the screen
// reads ('T') move the cursor. An extended second key has its code consumed and is refused.
void twoLetterCommand(Cursor& cur, uint8_t first) {
  uint8_t part = static_cast<uint8_t>(first >= 'a' && first <= 'z' ? first - 32 : first);
  if (part == 'L') part = 'T';
  if (part != 'F' && part != 'I' && part != 'T') {
    // Not a read command: the next key is a key of its own.
    wrongKey();
    return;
  }
  uint8_t unit = fmwin::readKey();
  if (unit == 0) {
    (void)fmwin::readKey();
    wrongKey();
    return;
  }
  if (unit >= 'a' && unit <= 'z') unit = static_cast<uint8_t>(unit - 32);
  if (unit != 'C' && unit != 'L' && unit != 'T') {
    wrongKey();
    return;
  }
  switch (unit) {
    case 'T':
      if (part == 'I') readRange(cur, 1, 1, cur.row, cur.col - 1);
      else if (part == 'T') readRange(cur, 1, 1, kRows, kCols);
      else readRange(cur, cur.row, cur.col, kRows, kCols);
      break;
    case 'L':
      if (part == 'I') readRangeKept(cur, cur.row, 1, cur.row, cur.col - 1);
      else if (part == 'T') readRow(cur);
      else readRangeKept(cur, cur.row, cur.col, cur.row, kCols);
      break;
    case 'C':
      readField(cur, part != 'F', part != 'I');
      break;
  }
}

void searchAgain(Cursor& cur) {
  if (!searchText.empty()) {
    // The console cursor follows the reading cursor: search after it.
    const Cursor at0 = cur;
    // The search runs forward from the cursor's row to row 25, and no match spans two rows. On the
    // cursor's row it starts at index col, one cell past the cursor, so a repeated Ctrl+F5 moves
    // on to the next match. The match is case-sensitive and exact.
    for (int r = std::max(at0.row, 1); r <= kRows; ++r) {
      std::string row = rowText(r);
      size_t from = r == at0.row ? static_cast<size_t>(std::max(at0.col, 0)) : 0;
      if (from >= row.size()) continue;
      size_t at = row.find(searchText, from);
      if (at != std::string::npos) {
        cur.row = r;
        cur.col = static_cast<int>(at) + 1;
        FmCrt::playClick();
        return;
      }
    }
  }
  // Two beeps when nothing is found or no text was typed.
  FmCrt::playBeep();
  FmCrt::playBeep();
}

void search(Cursor& cur) {
  FmCrt::speakText("Qual texto");
  searchText.clear();
  for (;;) {
    uint8_t k = fmwin::readKey();
    FmCrt::stopSpeech();
    // Extended keys are read and ignored. Esc leaves with the text empty, so Ctrl+F5 then beeps.
    // Backspace says the character it removes.
    if (k == 0) {
      (void)fmwin::readKey();
      continue;
    }
    if (k == 27) return;
    if (k == 13) break;
    if (k == 8) {
      if (!searchText.empty()) {
        FmCrt::speakRecorded("_DEL");
        FmCrt::speakChar(static_cast<uint8_t>(searchText.back()));
        searchText.pop_back();
      }
      continue;
    }
    searchText += static_cast<char>(k);
    FmCrt::speakChar(k);
  }
  searchAgain(cur);
}

void goToPosition(Cursor& cur) {
  FmCrt::speakText("Entre linha e coluna");
  // Exactly four digits: two for the row and two for the column, so "0712" is row 7, column 12. A
  // non-digit beeps twice and leaves the cursor; values like "9999" or "00" are clamped by
  // keepInBounds, with a beep.
  int digits[4];
  for (int& d : digits) {
    uint8_t k = fmwin::readKey();
    if (k == 0) (void)fmwin::readKey();
    if (k < '0' || k > '9') {
      FmCrt::playBeep();
      FmCrt::playBeep();
      return;
    }
    FmCrt::speakChar(k);
    d = k - '0';
  }
  cur.row = digits[0] * 10 + digits[1];
  cur.col = digits[2] * 10 + digits[3];
}

void wordLeft(Cursor& cur) {
  // Skips the blanks left of the cursor, then the word, landing on its first column; only blanks
  // beep and go to column 1.
  int c = cur.col - 1;
  while (c >= 1 && charAt(c, cur.row) == ' ') --c;
  if (c < 1) {
    FmCrt::playBeep();
    cur.col = 1;
    return;
  }
  while (c >= 1 && charAt(c, cur.row) != ' ') --c;
  FmCrt::playClick();
  cur.col = c + 1;
}

void wordRight(Cursor& cur) {
  // Passes the rest of this word and the blanks after it; with no next word it beeps and goes
  // after the last non-blank cell.
  int c = std::max(cur.col, 1);
  while (c <= kCols && charAt(c, cur.row) != ' ') ++c;
  while (c <= kCols && charAt(c, cur.row) == ' ') ++c;
  if (c > kCols) {
    FmCrt::playBeep();
    cur.col = afterLastNonBlank(cur.row);
  } else {
    FmCrt::playClick();
    cur.col = c;
  }
}

// Scans every screen cell for the first or, with last, the final ASCII letter, and reads its row
// while keeping the cursor on that letter.
void firstLetter(Cursor& cur, bool last) {
  if (!last) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (isLetter(charAt(c, r))) {
          cur.row = r;
          cur.col = c;
          readRow(cur);
          return;
        }
  } else {
    for (int r = kRows; r >= 1; --r)
      for (int c = kCols; c >= 1; --c)
        if (isLetter(charAt(c, r))) {
          cur.row = r;
          cur.col = c;
          readRow(cur);
          return;
        }
  }
  FmCrt::playBeep();
}

void copyScreen() {
  std::string all;
  // Each of the 25 rows becomes 80 characters and CR LF; cells outside the region are copied as
  // blanks.
  for (int r = 1; r <= kRows; ++r) {
    all += rowText(r);
    all += "\r\n";
  }
  fmwin::setClipboardText(all);
}

void extendedKey(Cursor& cur, uint8_t ext) {
  switch (ext) {
    case key::Left:
      // Left says the cell it moves onto; at column 1 it beeps and goes to 0, which keepInBounds
      // brings back to 1. Right says the cell under the cursor before moving, and column 81 reads
      // as a blank.
      if (cur.col > 1) FmCrt::speakChar(charAt(cur.col - 1, cur.row));
      else FmCrt::playBeep();
      --cur.col;
      break;
    case key::Right:
      if (cur.col <= kCols + 1) FmCrt::speakChar(charAt(cur.col, cur.row));
      else FmCrt::playBeep();
      ++cur.col;
      break;
    case key::Up:
      --cur.row;
      cur.col = 1;
      if (cur.row < 1) {
        FmCrt::playBeep();
        cur.row = 1;
      } else {
        readRow(cur);
      }
      break;
    case key::Down:
      ++cur.row;
      cur.col = 1;
      FmCrt::playClick();
      if (cur.row > kRows) {
        FmCrt::playBeep();
        cur.row = kRows;
      } else {
        readRow(cur);
      }
      break;
    case key::PageUp:
      cur.row = 1;
      cur.col = 1;
      readRow(cur);
      break;
    case key::PageDown:
      cur.row = kRows;
      cur.col = 1;
      readRow(cur);
      break;
    case key::Home:
      cur.col = 1;
      break;
    case key::End:
      cur.col = afterLastNonBlank(cur.row);
      break;
    case key::CtrlLeft:
      wordLeft(cur);
      break;
    case key::CtrlRight:
      wordRight(cur);
      break;
    case key::ShiftTab: {
      int start = 0, end = 0;
      fieldAround(cur, start, end);
      // Lands two cells before the field: with one delimiter at 9 and the field starting at 10,
      // the cursor goes to 8, in the field before.
      cur.col = start - 2;
      FmCrt::playClick();
      break;
    }
    case key::F1:
      // When the engine speaks and a key is already waiting, the word is skipped; at the row's end
      // the cursor goes after the last non-blank cell.
      if (!(FmCrt::engineActive && fmwin::keyPressed())) readWordAt(cur);
      if (cur.col >= kCols) {
        FmCrt::playClick();
        cur.col = afterLastNonBlank(cur.row);
      }
      break;
    case key::CtrlF1:
      readField(cur, true, true);
      break;
    case key::F5:
      search(cur);
      break;
    case key::CtrlF5:
      searchAgain(cur);
      break;
    case key::F6:
      goToPosition(cur);
      break;
    case key::CtrlPageUp:
      firstLetter(cur, false);
      break;
    case key::CtrlPageDown:
      firstLetter(cur, true);
      break;
    default:
      wrongKey();
  }
}

// Returns false on Esc.
bool characterKey(Cursor& cur, uint8_t k) {
  switch (k) {
    case key::Esc:
      return false;
    case key::Enter:
      // Enter moves down without reading; a 26th row is clamped, with a beep, by keepInBounds.
      ++cur.row;
      cur.col = 1;
      FmCrt::playClick();
      break;
    case ' ':
      readRow(cur);
      break;
    case key::Backspace:
      extendedKey(cur, key::Left);
      break;
    case key::Tab: {
      // The window gives Shift+Tab as a Tab with Shift held.
      if (fmwin::lastKeyModifiers().shift) {
        extendedKey(cur, key::ShiftTab);
        break;
      }
      int start = 0, end = 0;
      fieldAround(cur, start, end);
      // end + 2 passes the one cell after the field, which is the next field's first cell when a
      // single delimiter separates them.
      cur.col = end + 2;
      if (cur.col <= kCols) FmCrt::playClick();
      else cur.col = afterLastNonBlank(cur.row);
      break;
    }
    case key::ctrl('K'):
    case key::ctrl('L'):
      FmCrt::speakText(std::to_string(cur.row) + " " + std::to_string(cur.col));
      break;
    case key::ctrl('C'):
      copyScreen();
      break;
    default:
      // Any other ASCII letter starts a two-key read command.
      if (isLetter(k)) twoLetterCommand(cur, k);
      else wrongKey();
  }
  return true;
}

// Every out-of-range step beeps and flushes the waiting keys. A column past 81 comes back to 80,
// not 81.
void keepInBounds(Cursor& cur) {
  auto out = [] {
    FmCrt::playBeep();
    FmCrt::flushKeyboard();
  };
  if (cur.col < 1) {
    out();
    cur.col = 1;
  } else if (cur.col > kCols + 1) {
    out();
    cur.col = kCols;
  }
  if (cur.row < 1) {
    out();
    cur.row = 1;
  } else if (cur.row > kRows) {
    out();
    cur.row = kRows;
  }
}

}  // namespace

const std::string& lastSearchText() { return searchText; }

// True for the Ctrl+F9 extended code when the last key taken from the queue had Alt or Shift held.
bool isReviewKey(uint8_t ext) {
  if (ext != fmwin::key::CtrlF9) return false;
  platform::Modifiers m = fmwin::lastKeyModifiers();
  return m.alt || m.shift;
}

void screenReview() {
  FmCrt::playBeep();
  const int savedX = fmwin::whereX();
  const int savedY = fmwin::whereY();
  // The start comes from the region-relative console cursor, clamped; the unclamped values are the
  // ones restored on exit.
  Cursor cur{std::clamp(savedY, 1, kRows), std::clamp(savedX, 1, kCols + 1)};
  for (;;) {
    // The console cursor follows the reading cursor on every turn, and searchAgain relies on that.
    fmwin::gotoXY(cur.col, cur.row);
    showRowInMagnifier(cur.row, cur.col);
    uint8_t k = fmwin::readKey();
    if (k == 0) {
      uint8_t ext = fmwin::readKey();
      extendedKey(cur, ext);
    } else if (!characterKey(cur, k)) {
      break;
    }
    keepInBounds(cur);
  }
  FmCrt::playBeep();
  FmCrt::playBeep();
  // Redraws the magnifier after review has finished showing its own rows there.
  fmAmplia::magnifierRefresh();
  fmwin::gotoXY(savedX, savedY);
}

}  // namespace videofala
