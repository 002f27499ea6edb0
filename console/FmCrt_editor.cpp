// The line editor: one line of text in a field on a console row, everything
// it does also heard. The text is kept padded with blanks to its maximum
// length while editing, so positions past the typed text are real blanks.
#include <algorithm>
#include <string>

#include "console/FmCrt_console.h"
#include "console/fmAmplia.h"
#include "console/fmwin.h"
#include "console/videofala.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmHora.h"
#include "tradutor/fmwav.h"

namespace FmCrt {

namespace {

namespace key = fmwin::key;

// The prompt's help hooks are kept in one static, shared by every editLine call until
// setEditorHelp replaces them.
EditorHelp& editorHelp() {
  static EditorHelp help;
  return help;
}

// Upper bound on max_, and so on the length of the padded text.
constexpr int kLongest = 2048;

// Bytes of 128 and above count as letters, so non-ASCII characters in the single-byte text join
// words.
bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only uppercase consonants match, so speakItem passes each character through upper() first.
bool isConsonant(uint8_t c) {
  switch (c) {
    case 'B': case 'C': case 'D': case 'F': case 'G': case 'H': case 'J': case 'K': case 'L':
    case 'M': case 'N': case 'P': case 'Q': case 'R': case 'S': case 'T': case 'V': case 'X':
    case 'Z':
      return true;
    default:
      return false;
  }
}

// Characters stripped from both ends of a word before it is opened.
bool isTrimmed(uint8_t c) {
  switch (c) {
    case 34: case 40: case 42: case 45: case 46: case 60: case 61: case 62: case 91: case 95:
    case 123:
      return true;
    default:
      return false;
  }
}

uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

class Editor {
 public:
  // A negative length or width becomes 0, and the width never exceeds max_. On the region's last
  // row, a field that would run past the right edge loses one cell.
  Editor(std::string& text, int x, int y, int maxLength, int width, bool editable)
      : out_(text), x_(x), y_(y), editable_(editable) {
    max_ = std::clamp(maxLength, 0, kLongest);
    width_ = std::clamp(width, 0, max_);
    const int regionWidth = fmwin::regionMaxX() - fmwin::regionMinX() + 1;
    const int regionHeight = fmwin::regionMaxY() - fmwin::regionMinY() + 1;
    if (y_ == regionHeight && x_ + width_ > regionWidth && width_ > 0) --width_;
    // Longer text is cut to max_ and shorter text is padded with blanks. initial_ keeps this
    // padded copy for Ctrl+U.
    text_ = text.substr(0, static_cast<size_t>(max_));
    text_.resize(static_cast<size_t>(max_), ' ');
    initial_ = text_;
  }

  // Calls step until a key ends the editing. It then repaints the field from its start, stores the
  // text in the caller's string and stops speech. noWaitAfterFile stays true while editing. It is
  // set to false only around the final stopSpeech, then restored to the caller's value.
  uint8_t run() {
    const bool savedNoWait = fmwav::noWaitAfterFile;
    fmwav::noWaitAfterFile = true;
    uint8_t result = 0;
    while (!step(result)) {
    }
    fmAmplia::magnifierRefresh();
    // The field shows its beginning; the cursor is left at its first cell.
    paint(std::string_view(text_).substr(0, static_cast<size_t>(width_)), 0, 0, false);
    fmwin::gotoXY(x_, y_);
    out_ = text_.substr(0, static_cast<size_t>(lastNonBlank()));
    fmwav::noWaitAfterFile = false;
    stopSpeech();
    fmwav::noWaitAfterFile = savedNoWait;
    return result;
  }

 private:
  // 1-based access into the padded text; positions outside read as blanks.
  uint8_t at(int pos) const {
    return pos >= 1 && pos <= max_ ? static_cast<uint8_t>(text_[static_cast<size_t>(pos - 1)]) : ' ';
  }
  // Returns 0 for an all-blank text. Cursor positions past this length hold padding only.
  int lastNonBlank() const {
    size_t p = text_.find_last_not_of(' ');
    return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
  }
  // Positions are 1-based, so a 0 at either end means no selection, and equal ends select nothing.
  bool hasSelection() const { return selStart_ > 0 && selEnd_ > 0 && selStart_ != selEnd_; }
  void dropSelection() { selStart_ = selEnd_ = 0; }

  // Scrolls the view just enough for the cursor. With width_ 10, viewStart_ 1 and cursor_ 15,
  // viewStart_ becomes 5. The cursor then sits one cell past the field's last cell.
  void draw() {
    if (cursor_ < viewStart_) viewStart_ = cursor_;
    if (viewStart_ + width_ < cursor_) viewStart_ = cursor_ - width_;
    std::string_view visible = std::string_view(text_).substr(
        std::min(static_cast<size_t>(viewStart_ - 1), text_.size()), static_cast<size_t>(width_));
    fmAmplia::magnifierShowLine(text_, cursor_);
    const int vis = static_cast<int>(visible.size());
    // The selected part [a, b) of the visible text, shown on grey.
    int a = vis, b = vis;
    const int lo = std::min(selStart_, selEnd_), hi = std::max(selStart_, selEnd_);
    // Selection ends are taken relative to viewStart_ and clamped to the visible text. A selection
    // running off either side is shaded only where it shows.
    if (selEnd_ != 0 && lo - viewStart_ < width_ && hi - viewStart_ >= 0 && lo != hi) {
      a = std::clamp(lo - viewStart_, 0, vis);
      b = std::clamp(hi - viewStart_, 0, vis);
    }
    paint(visible, a, b, vis < 80);
    fmwin::gotoXY(x_ + cursor_ - viewStart_, y_);
  }

  // Shows visible in the field, [a, b) of it on grey, and with clear blanks
  // the rest of the row after it.
  void paint(std::string_view visible, int a, int b, bool clear) {
    const int vis = static_cast<int>(visible.size());
    // The selected attribute is the current one with background 8, read back after textBackground.
    // The current attribute is then restored.
    const uint8_t attr = fmwin::textAttr();
    fmwin::textBackground(8);
    const uint8_t selAttr = fmwin::textAttr();
    fmwin::setTextAttr(attr);
    auto attrOf = [&](int i) { return i >= a && i < b ? selAttr : attr; };

    // The field is written only where it differs from what the screen shows
    // (typing at the end then writes nothing more than the echo). Cells past
    // the region's right edge continue on the next row, as writing does; a
    // field that would scroll the region is written whole.
    const int regionWidth = fmwin::regionMaxX() - fmwin::regionMinX() + 1;
    const int regionHeight = fmwin::regionMaxY() - fmwin::regionMinY() + 1;
    // Maps an offset in the field to a screen cell, wrapping at the region's width. With
    // regionWidth 80 and x_ 75, offset 10 gives p 84, which is column 5 of row y_ + 1.
    auto cellAt = [&](int i, int& cx, int& cy) {
      const int p = x_ - 1 + i;
      cx = p % regionWidth + 1;
      cy = y_ + p / regionWidth;
    };
    bool onScreen = x_ >= 1 && x_ <= regionWidth && y_ >= 1 && y_ <= regionHeight;
    if (onScreen && vis > 0) {
      int cx = 0, cy = 0;
      cellAt(vis - 1, cx, cy);
      // A field whose last cell falls below the region counts as off-screen. It is then compared
      // with nothing and written whole from (x_, y_).
      onScreen = cy <= regionHeight;
    }
    int first = 0, last = vis - 1;
    if (onScreen) {
      auto same = [&](int i) {
        int cx = 0, cy = 0;
        cellAt(i, cx, cy);
        return fmwin::screenCharAt(cx, cy) == static_cast<uint8_t>(visible[static_cast<size_t>(i)]) &&
               fmwin::screenAttrAt(cx, cy) == attrOf(i);
      };
      while (first < vis && same(first)) ++first;
      while (last >= first && same(last)) --last;
    }
    if (first <= last) {
      int cx = x_, cy = y_;
      if (onScreen) cellAt(first, cx, cy);
      fmwin::gotoXY(cx, cy);
      // Writes the part of [from, to) that lies inside the changed range, in the given attribute.
      // The three calls below cover the text before, inside and after the selection.
      auto span = [&](int from, int to, uint8_t spanAttr) {
        from = std::max(from, first);
        to = std::min(to, last + 1);
        if (from >= to) return;
        fmwin::setTextAttr(spanAttr);
        fmwin::write(visible.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
      };
      span(0, a, attr);
      span(a, b, selAttr);
      span(b, vis, attr);
      fmwin::setTextAttr(attr);
    }
    if (clear) {
      if (!onScreen) {
        fmwin::clearToEndOfLine();
      } else if (vis == 0 || (x_ - 1 + vis) % regionWidth != 0) {
        // (A field ending on the row's last cell leaves nothing to clear.)
        int cx = 0, cy = 0;
        cellAt(vis, cx, cy);
        fmwin::gotoXY(cx, cy);
        fmwin::clearToEndOfLine();
      }
    }
  }

  // One key; true when it ended the editing (result set).
  bool step(uint8_t& result) {
    draw();
    speakText("");
    uint8_t k = fmwin::readKey();
    stopSpeech();
    const platform::Modifiers mods = fmwin::lastKeyModifiers();
    if (k == 0) {
      // A 0 key means an extended key, whose code is the next key read.
      uint8_t ext = fmwin::readKey();
      if (ext == key::AltQ || ext == key::AltW || ext == key::AltE) {
        // Alt codes of Q, W and E come in front of the character AltGr made
        // with those keys: the character is the key.
        uint8_t next = fmwin::readKey();
        if (next == 0) {
          (void)fmwin::readKey();  // the extended key's code goes with it
          result = ext;
          return true;
        }
        return characterKey(next, result);
      }
      return extendedKey(ext, mods, result);
    }
    return characterKey(k, result);
  }

  bool extendedKey(uint8_t ext, const platform::Modifiers& mods, uint8_t& result) {
    // Review keys never extend a selection, even with Shift held.
    const bool review = videofala::isReviewKey(ext);
    const bool shift = mods.shift && !review;
    // Delete keeps the selection so that it can remove it.
    if (!shift && ext != key::ShiftInsert && ext != key::CtrlInsert && ext != key::Delete) dropSelection();
    // Shift anchors a selection at the cursor before the move; after the switch, selEnd_ follows
    // the cursor.
    if (shift && selStart_ == 0) selStart_ = cursor_;
    switch (ext) {
      case key::F1:
        if (editorHelp().help) editorHelp().help();
        else speakItem();
        break;
      case key::F4:
        speakingEnabled = !speakingEnabled;
        speakRecorded(speakingEnabled ? "_FALACI" : "_FALDLG");
        break;
      case key::F8: fmHora::speakTime(); break;
      case key::F12: openWord(); break;
      case key::Home: cursor_ = 1; break;
      case key::Left:
        if (cursor_ <= 1) {
          playBeep();
        } else {
          --cursor_;
          speakChar(at(cursor_));
        }
        break;
      case key::Right:
        // Right can reach max_ + 1, one past the last cell, where insert beeps.
        if (cursor_ > max_) {
          playBeep();
        } else {
          uint8_t c = at(cursor_);
          if (mods.alt && isAsciiLetter(c)) speakRecorded("_FON" + std::to_string(c));
          else speakChar(c);
          ++cursor_;
        }
        break;
      // Goes one past the last non-blank: "abc" gives 4.
      case key::End: cursor_ = lastNonBlank() + 1; break;
      case key::Delete:
        if (hasSelection()) {
          deleteSelection();
        } else {
          dropSelection();
          deleteAtCursor(true);
        }
        break;
      case key::CtrlF1: speakText(text_.substr(0, static_cast<size_t>(lastNonBlank()))); break;
      case key::CtrlF4: changeSpeed(); break;
      case key::CtrlF8: fmHora::speakDate(); break;
      case key::CtrlF9:
        // Ctrl+F9 ends the editing and is returned unless it is a review key.
        if (!review) {
          result = ext;
          return true;
        }
        videofala::screenReview();
        break;
      case key::CtrlF11: speakBatteryStatus(); break;
      case key::CtrlLeft: wordLeft(); break;
      case key::CtrlRight: wordRight(); break;
      case key::ShiftInsert: paste(); break;
      case key::CtrlInsert: copy(); break;
      default:
        if (ext >= 120 && ext <= 129) break;  // Alt+digits
        // Any other extended key ends the editing, and its code is returned to the caller.
        result = ext;
        return true;
    }
    if (shift) selEnd_ = cursor_;
    // Once any key has been handled, typing no longer replaces the whole text.
    firstKey_ = false;
    return false;
  }

  bool characterKey(uint8_t k, uint8_t& result) {
    // The quit hint applies only to an empty line. With text present, Ctrl+C copies as usual.
    if ((k == key::ctrl('C') || k == key::ctrl('Z') || k == key::ctrl('\\')) && editorHelp().quitHint &&
        lastNonBlank() == 0) {
      editorHelp().quitHint();
      return false;
    }
    // Ctrl+C and Ctrl+V keep the selection so they can copy or replace it.
    if (k != key::ctrl('C') && k != key::ctrl('V')) dropSelection();
    switch (k) {
      case key::Enter: case key::Esc: case key::Tab: case key::CtrlEnter: case key::ctrl('B'):
        result = k;
        return true;
      case key::Backspace:
        if (cursor_ <= 1) {
          playBeep();
        } else {
          --cursor_;
          deleteAtCursor(true);
        }
        break;
      case key::CtrlBackspace: deleteWord(); break;
      case key::ctrl('C'): copy(); break;
      case key::ctrl('V'): paste(); break;
      case key::ctrl('D'):
        if (editable_) {
          // Blanks every cell from the cursor to the end.
          for (int p = cursor_; p <= max_; ++p) text_[static_cast<size_t>(p - 1)] = ' ';
          speakRecorded("_APFCPO");
        }
        break;
      case key::ctrl('S'):
        if (editable_) {
          // Drops everything before the cursor and moves the rest to the start: "abcdef" with the
          // cursor at 3 becomes "cdef".
          std::string rest = cursor_ <= max_ ? text_.substr(static_cast<size_t>(cursor_ - 1)) : "";
          rest.resize(static_cast<size_t>(max_), ' ');
          text_ = rest;
          cursor_ = 1;
          speakRecorded("_APICPO");
        }
        break;
      case key::ctrl('U'):
        if (editable_) {
          text_ = initial_;
          cursor_ = 1;
          playBeep();
          playBeep();
          playBeep();
        }
        break;
      case key::ctrl('Y'):
        if (editable_) {
          text_.assign(static_cast<size_t>(max_), ' ');
          speakRecorded("_CPOAPA");
          cursor_ = 1;
        }
        break;
      case key::ctrl('K'): speakText(std::to_string(cursor_)); break;
      case key::ctrl('\\'): {
        std::string t = text_.substr(0, static_cast<size_t>(lastNonBlank()));
        for (char c : t) playDialTones(std::string_view(&c, 1));
        break;
      }
      default:
        // On the first key, if text exists at or after the cursor, two clicks sound. A printable
        // key then replaces the whole text; a control key only clicks.
        if (firstKey_ && text_.find_first_not_of(' ', static_cast<size_t>(std::min(cursor_ - 1, max_))) !=
                             std::string::npos) {
          playClick();
          playClick();
          if (k >= 32 && editable_) text_.assign(static_cast<size_t>(max_), ' ');
        }
        if (k >= 32) insert(k);
    }
    firstKey_ = false;
    return false;
  }

  void insert(uint8_t c) {
    if (!editable_) return;
    if (cursor_ > max_) {
      playBeep();
      return;
    }
    // The rest shifts right and resize drops the last cell, so in a full field the last character
    // falls off.
    text_.insert(static_cast<size_t>(cursor_ - 1), 1, static_cast<char>(c));
    text_.resize(static_cast<size_t>(max_));
    // The echo on screen comes before the voice; the next pass redraws the
    // field, so a cursor just past its last cell writes nothing here.
    if (cursor_ - viewStart_ < width_) fmwin::writeConsoleChar(c);
    if (speakingEnabled) speakChar(c);
    ++cursor_;
  }

  // The removed character's place is refilled with a blank at the end, so the length stays max_.
  // The field is repainted at once, because callers may delete several characters in a row.
  void deleteAtCursor(bool announce) {
    if (!editable_ || cursor_ > max_) return;
    uint8_t removed = at(cursor_);
    text_.erase(static_cast<size_t>(cursor_ - 1), 1);
    text_.push_back(' ');
    paint(std::string_view(text_).substr(std::min(static_cast<size_t>(viewStart_ - 1), text_.size()),
                                         static_cast<size_t>(width_)),
          0, 0, false);
    if (announce && speakEverything) speakRecorded("_DEL");
    speakChar(removed);
  }

  void deleteSelection() {
    const int lo = std::min(selStart_, selEnd_), hi = std::max(selStart_, selEnd_);
    cursor_ = lo;
    if (speakEverything) speakRecorded("_DEL");
    // Each deletion at lo pulls the next character into place, so hi - lo deletions remove [lo,
    // hi).
    for (int i = 0; i < hi - lo; ++i) deleteAtCursor(false);
    // Nothing stays selected: a second Delete removes the character at the
    // cursor instead of an empty selection.
    dropSelection();
  }

  // Skips the rest of the current run (letters, digits, or one other character with the letters
  // after it), then any blanks. With no word left, it stops one past the last non-blank and beeps;
  // otherwise it clicks.
  void wordRight() {
    uint8_t c = at(cursor_);
    if (cursor_ > max_) {
      // past the end already
    } else if (isLetter(c) && c != ' ') {
      while (cursor_ <= max_ && isLetter(at(cursor_))) ++cursor_;
    } else if (isDigit(c)) {
      while (cursor_ <= max_ && isDigit(at(cursor_))) ++cursor_;
    } else if (c != ' ') {
      ++cursor_;
      while (cursor_ <= max_ && isLetter(at(cursor_))) ++cursor_;
    }
    while (cursor_ <= max_ && at(cursor_) == ' ') ++cursor_;
    const int last = lastNonBlank();
    if (cursor_ > last) {
      cursor_ = last + 1;
      playBeep();
    } else {
      playClick();
    }
  }

  void wordLeft() {
    // Starts left of the cursor and skips blanks. It then passes a run of digits, or one character
    // with the letters before it. The cursor lands on that run's first character, or at 1 with a
    // beep.
    int p = std::min(cursor_, max_ + 1) - 1;
    while (p >= 1 && at(p) == ' ') --p;
    if (p >= 1) {
      if (isDigit(at(p))) {
        while (p >= 1 && isDigit(at(p))) --p;
      } else {
        --p;
        while (p >= 1 && isLetter(at(p))) --p;
      }
    }
    if (p < 1) {
      cursor_ = 1;
      playBeep();
    } else {
      cursor_ = p + 1;
      playClick();
    }
  }

  // Moves to the word's start if the cursor is inside or just after it. It measures how far
  // wordRight goes, returns, and deletes that many characters, announcing only the first. In "ab
  // cd" with the cursor at 1, wordRight reaches 4, so "ab " is deleted.
  void deleteWord() {
    if (cursor_ > 1 && at(cursor_ - 1) != ' ') wordLeft();
    const int start = cursor_;
    wordRight();
    const int end = cursor_;
    wordLeft();
    for (int i = 0; i < end - start; ++i) deleteAtCursor(i == 0);
  }

  // Skips blanks and reads one item, leaving the cursor after it. A number (a leading '-' allowed)
  // is spoken. A run of letters is spoken, or spelled when it holds only consonants. Any other
  // single character is spelled. Only blanks left means a beep, and the cursor is restored.
  void speakItem() {
    const int saved = cursor_;
    while (cursor_ <= max_ && at(cursor_) == ' ') ++cursor_;
    if (cursor_ > max_) {
      playBeep();
      cursor_ = saved;
      return;
    }
    const uint8_t c = upper(at(cursor_));
    std::string item(1, static_cast<char>(at(cursor_)));
    ++cursor_;
    if (isDigit(c) || c == '-') {
      while (cursor_ <= max_ && isDigit(at(cursor_))) item += static_cast<char>(at(cursor_++));
      speakText(item);
    } else if (isLetter(c)) {
      while (cursor_ <= max_ && isLetter(at(cursor_))) item += static_cast<char>(at(cursor_++));
      bool consonantsOnly = std::all_of(item.begin(), item.end(),
                                        [](char ch) { return isConsonant(upper(static_cast<uint8_t>(ch))); });
      if (consonantsOnly) spellText(item);
      else speakText(item);
    } else {
      spellText(item);
    }
  }

  void openWord() {
    // The word is bounded by blanks on both sides of the cursor. Characters marked by isTrimmed
    // are stripped from its ends before it is opened.
    int start = std::min(cursor_, max_);
    while (start > 1 && at(start - 1) != ' ') --start;
    int end = std::min(cursor_, max_);
    while (end < max_ && at(end) != ' ') ++end;
    if (at(end) == ' ') --end;
    std::string word;
    for (int p = start; p <= end; ++p) word += static_cast<char>(at(p));
    size_t a = 0, b = word.size();
    while (a < b && isTrimmed(static_cast<uint8_t>(word[a]))) ++a;
    while (b > a && isTrimmed(static_cast<uint8_t>(word[b - 1]))) --b;
    word = word.substr(a, b - a);
    if (word.empty()) playBeep();
    else openWithAssociatedProgram(word);
  }

  void copy() {
    if (!hasSelection()) {
      // Without a selection, the whole text is copied with a line end added.
      fmwin::setClipboardText(text_.substr(0, static_cast<size_t>(lastNonBlank())) + "\r\n");
      return;
    }
    const int lo = std::min(selStart_, selEnd_), hi = std::max(selStart_, selEnd_);
    // Selection ends are clamped to 1..max_ + 1 before the substring is taken.
    const int from = std::clamp(lo, 1, max_ + 1), to = std::clamp(hi, 1, max_ + 1);
    fmwin::setClipboardText(text_.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from)));
  }

  void paste() {
    // Only the clipboard's first line, at most max_ characters, is used. It replaces the selection
    // or goes in at the cursor, and the result is cut to max_. For example, "abcdef" (max 6,
    // cursor 3) with "XY" becomes "abXYcd". The pasted text ends up selected, with the cursor at
    // its start.
    std::string clip = fmwin::getClipboardText(max_ + 1);
    size_t eol = clip.find_first_of("\r\n");
    if (eol != std::string::npos) clip.resize(eol);
    if (static_cast<int>(clip.size()) > max_) clip.resize(static_cast<size_t>(max_));
    if (firstKey_) {
      playClick();
      playClick();
      text_.assign(static_cast<size_t>(max_), ' ');
    }
    int lo = cursor_, hi = cursor_;
    if (hasSelection()) {
      lo = std::min(selStart_, selEnd_);
      hi = std::max(selStart_, selEnd_);
    }
    lo = std::clamp(lo, 1, max_ + 1);
    hi = std::clamp(hi, lo, max_ + 1);
    std::string t = text_.substr(0, static_cast<size_t>(lo - 1)) + clip + text_.substr(static_cast<size_t>(hi - 1));
    t.resize(static_cast<size_t>(max_), ' ');
    text_ = t;
    cursor_ = lo;
    selStart_ = lo;
    selEnd_ = lo + static_cast<int>(clip.size());
  }

  void changeSpeed() {
    speakRecorded("_VELOC");
    // Only the last of any keys already waiting is taken. Esc and Enter cancel. Any other key's
    // code minus 48 becomes the speed passed to initSpeech, after the speech is shut down.
    uint8_t k = readKeyWithEcho();
    while (fmwin::keyPressed()) k = readKeyWithEcho();
    if (k == 0) {
      // An extended key is not a speed: its code is dropped with it.
      if (fmwin::keyPressed()) (void)fmwin::readKey();
      return;
    }
    if (k == 27 || k == 13) return;
    finishSpeech();
    initSpeech(k - 48, soundDirectory());
  }

  // The caller's string, written only when run ends.
  std::string& out_;
  std::string text_, initial_;
  int x_, y_, max_ = 0, width_ = 0;
  bool editable_;
  // cursor_ runs from 1 to max_ + 1; viewStart_ is the first position shown in the field.
  int cursor_ = 1, viewStart_ = 1, selStart_ = 0, selEnd_ = 0;
  bool firstKey_ = true;
};

}  // namespace

void setEditorHelp(const EditorHelp& help) { editorHelp() = help; }

uint8_t editLine(std::string& text, int x, int y, int maxLength, int width, bool editable) {
  Editor editor(text, x, y, maxLength, width, editable);
  return editor.run();
}

// The width leaves room to the right edge: regionWidth 80 and x 10 give a width of 69.
uint8_t editAtCursor(std::string& text, int x, int y, int maxLength, bool editable) {
  const int regionWidth = fmwin::regionMaxX() - fmwin::regionMinX() + 1;
  return editLine(text, x, y, maxLength, regionWidth - 1 - x, editable);
}

void readEditedLine(std::string& text) {
  text.clear();
  const int x = fmwin::whereX(), y = fmwin::whereY();
  // On Esc, the returned text is blanked on screen and cleared. The line is ended either way.
  if (editAtCursor(text, x, y, 255, true) == 27) {
    fmwin::gotoXY(x, y);
    fmwin::write(std::string(text.size(), ' '));
    fmwin::gotoXY(x, y);
    text.clear();
  }
  fmwin::writeLn();
}

}  // namespace FmCrt
