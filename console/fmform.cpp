/*
 * Runs the console's menus, one-key prompts and scrolling list with marks. It draws through fmwin,
 * speaks through FmCrt and passes the current line to fmAmplia. menuBegin sets up a menu in the
 * file-level MenuState and saves the screen cells under the box, menuAddItem fills it, and menuRun
 * calls runChoice for the key loop and then repaints the saved cells. readAllowedKey builds such a
 * menu only when the answer is an extended key. The list keeps its lines, marks, cursor and
 * viewport in ListState from listBegin to listEnd, and listSelect browses it until a key it does
 * not handle.
 */
#include "console/fmform.h"

#include <algorithm>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmAmplia.h"
#include "console/fmwin.h"
#include "console/videofala.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmHora.h"

namespace fmform {

namespace {

// Menu -----------------------------------------------------------------------

struct TOpcoes {
  int number = 0;
  std::string prompt;
  std::string text;
};

// x, y and width place the item rows. top is the number of the item shown on row y, so a menu that
// does not fit below y scrolls by changing top.
struct MenuState {
  int x = 1, y = 1, width = 1;
  int top = 1;
  std::vector<TOpcoes> items;
  // The box and what was under it.
  int boxX = 1, boxY = 1, boxWidth = 0, boxRows = 0;
  // The cells under the box, saved row by row with boxWidth cells per row; menuRun reads them back
  // at index r * boxWidth + c.
  std::vector<uint8_t> savedChars, savedAttrs;
  int savedX = 1, savedY = 1;
  uint8_t savedAttr = 7;
  uint8_t background = 0;
};

MenuState menu;
std::string selectedText;

// Cuts text to width. With fill it pads with blanks, so a shorter item fully overwrites a longer
// one drawn there before. A negative width gives an empty string.
std::string fitted(const std::string& text, int width, bool fill) {
  std::string s = text.substr(0, static_cast<size_t>(std::max(width, 0)));
  if (fill && static_cast<int>(s.size()) < width) s.resize(width, ' ');
  return s;
}

// Item numbers are 1-based. Example: y 5 and top 3 put item 4 on row 6.
int itemRow(int number) { return menu.y + number - menu.top; }

// The current item is yellow on a bar of its own colour across the box
// (black, or blue on a black menu): told from the others by more than the
// letters' colour.
void writeItem(int number, bool current) {
  // Items scrolled above row y, or falling below the last screen row, are not drawn. The menu
  // background is restored afterwards so later writes keep the menu colour.
  int row = itemRow(number);
  if (row < menu.y || row > fmwin::screenRows) return;
  fmwin::gotoXY(menu.x, row);
  fmwin::textColor(current ? 14 : 15);
  fmwin::textBackground(!current ? menu.background : menu.background == 0 ? 1 : 0);
  fmwin::write(fitted(menu.items[number - 1].text, menu.width, true));
  fmwin::textBackground(menu.background);
}

void drawItems() {
  for (int i = 1; i <= static_cast<int>(menu.items.size()); ++i) {
    if (itemRow(i) > fmwin::screenRows) break;
    writeItem(i, false);
  }
}

// Moves top back to an item above it, or forward until the item's row is on screen, and redraws
// only when top changed. Example: 30 rows, y 20, top 1, item 15 would sit on row 34, so top
// becomes 5 and the item lands on row 30.
void scrollTo(int number) {
  int oldTop = menu.top;
  if (number < menu.top) {
    menu.top = number;
  } else {
    while (itemRow(number) > fmwin::screenRows) ++menu.top;
  }
  if (menu.top != oldTop) drawItems();
}

// Upper-cases one byte through FmCrt and then forces a-z as well, so the letter search ignores
// case and whatever accents that call removes. An empty result keeps the byte.
uint8_t upperFolded(uint8_t c) {
  std::string one(1, static_cast<char>(c));
  std::string f = FmCrt::upperCaseNoAccents(one);
  uint8_t r = f.empty() ? c : static_cast<uint8_t>(f[0]);
  if (r >= 'a' && r <= 'z') r = static_cast<uint8_t>(r - 32);
  return r;
}

// The typed byte is already upper-cased before this test. Bytes from 91 up, accented letters
// included, never start a search; digits, A-Z and a few signs such as '*', '+', '-' and '/' do.
bool ignoredInSearch(uint8_t c) {
  return c == 0 || (c >= 27 && c <= 41) || c == 44 || c == 46 || (c >= 58 && c <= 64) || c >= 91;
}

// Right arrow spells the text. Otherwise a recording named by prompt is played if it exists.
// Failing that, a prompt made of a character, '|' and a recording name spells the character and
// plays the recording. If neither applies, the text is spoken.
void speakItem(const TOpcoes& item, bool spell) {
  if (spell) {
    FmCrt::spellText(item.text);
  } else if (!item.prompt.empty() && FmCrt::recordedExists(item.prompt)) {
    FmCrt::speakRecorded(item.prompt);
  } else if (item.prompt.size() > 1 && item.prompt[1] == '|' &&
             FmCrt::recordedExists(item.prompt.substr(2))) {
    FmCrt::spellText(item.prompt.substr(0, 1));
    FmCrt::speakRecorded(item.prompt.substr(2));
  } else {
    FmCrt::speakText(item.text);
  }
}

// Each pass unhighlights the previous item, applies the key read at the end of the last pass (no
// key on the first pass), clamps current with a beep, highlights, shows and speaks it, and then
// reads a new key. An extended key arrives as 0 followed by its code in ext. Enter or Esc ends the
// loop. The items are cleared on return, so each built menu runs once.
int runChoice(int start) {
  selectedText.clear();
  const int count = static_cast<int>(menu.items.size());
  drawItems();
  int current = start;
  if (current >= 1 && current <= count) scrollTo(current);
  int previous = 0;
  uint8_t key = 0, ext = 0;
  bool firstPass = true;
  bool done = false;
  while (!done) {
    if (previous >= 1 && previous <= count) writeItem(previous, false);
    if (!firstPass) {
      if (key == 0) {
        switch (ext) {
          case fmwin::key::Down: ++current; break;
          case fmwin::key::Up: --current; break;
          case fmwin::key::PageDown: current += 10; break;
          case fmwin::key::PageUp: current -= 10; break;
          case fmwin::key::Home: case fmwin::key::CtrlPageUp: current = 1; break;
          case fmwin::key::End: case fmwin::key::CtrlPageDown: current = count; break;
          case fmwin::key::F8: fmHora::speakTime(); break;
          case fmwin::key::CtrlF8: fmHora::speakDate(); break;
          case fmwin::key::CtrlF9:
            if (videofala::isReviewKey(ext)) videofala::screenReview();
            break;
          default: break;
        }
      } else if (key == fmwin::key::Enter || key == fmwin::key::Esc) {
        done = true;
      } else if (key == 17) {  // Ctrl+Q: where am I
        FmCrt::speakText(std::to_string(current) + " de " + std::to_string(count));
      } else {
        // A typed character searches forward from the item after current for one whose trimmed
        // text starts with it, ignoring case. The search wraps to item 1 with a click and leaves
        // current as it was if it comes back around. Example: items Abrir, Salvar and Sair,
        // current 2, key 's' -> item 3.
        uint8_t c = (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 32) : key;
        if (!ignoredInSearch(c) && count > 0) {
          int i = current;
          for (;;) {
            ++i;
            if (i > count) {
              i = 1;
              FmCrt::playClick();
            }
            if (i == current) break;
            std::string t = FmCrt::trimBlanks(menu.items[i - 1].text);
            if (!t.empty() && upperFolded(static_cast<uint8_t>(t[0])) == c) {
              current = i;
              break;
            }
          }
        }
      }
    }
    firstPass = false;
    // Moving past either end clamps and beeps. An empty menu beeps on every pass, shows nothing
    // and returns 0.
    if (count == 0 || current < 1) {
      current = 1;
      FmCrt::playBeep();
    } else if (current > count) {
      current = count;
      FmCrt::playBeep();
    }
    if (count > 0 && !done) {
      scrollTo(current);
      writeItem(current, true);
      const TOpcoes& item = menu.items[current - 1];
      fmAmplia::magnifierShowLine(item.text, 0);
      speakItem(item, key == 0 && ext == fmwin::key::Right);
      previous = current;
    }
    if (!done) {
      key = fmwin::readKey();
      FmCrt::stopSpeech();
      ext = 0;
      if (key == 0) ext = fmwin::readKey();
    }
  }
  int result = 0;
  // Esc (27) leaves the result at 0 and the selected text empty.
  if (current >= 1 && current <= count && key != 27) {
    writeItem(current, true);
    fmwin::textColor(15);
    result = current;
    selectedText = menu.items[current - 1].text;
  }
  fmwin::gotoXY(1, std::min(fmwin::screenRows, menu.y + count));
  menu.items.clear();
  return result;
}

// List -----------------------------------------------------------------------

struct ListState {
  std::vector<std::string> lines;
  std::vector<uint8_t> marks;
  int index = 0;
  int top = 0;
  int left = 1, right = fmwin::screenColumns, firstRow = 1, lastRow = fmwin::screenRows;
  int visibleCount = fmwin::screenRows;
  uint8_t attr = 7;
};

ListState list;

int lineCount() { return static_cast<int>(list.lines.size()); }
// Index -1 and index count stand for the positions before the first line and after the last.
// listSelect lets the cursor rest there, and this test rejects both.
bool validLine(int i) { return i >= 0 && i < lineCount(); }

void setMark(int i, bool on) {
  if (validLine(i)) list.marks[i] = on ? 1 : 0;
}

// Marks or unmarks lines a..b (0-based, either order), only those that exist.
void markRange(int a, int b, bool on) {
  if (a > b) std::swap(a, b);
  a = std::max(a, 0);
  b = std::min(b, lineCount() - 1);
  for (int i = a; i <= b; ++i) list.marks[i] = on ? 1 : 0;
}

// Redraws every visible row, blanking rows past the end. The current line gets colour 14, marked
// lines colour 2 and the others the saved foreground. With speak, a marked current line beeps
// before it is spoken. The cursor ends on the current line's row.
void drawList(bool speak) {
  const int width = list.right - list.left + 1;
  for (int i = list.top; i < list.top + list.visibleCount; ++i) {
    int row = list.firstRow + i - list.top;
    std::string text = validLine(i) ? list.lines[i] : std::string();
    uint8_t colour = i == list.index ? 14 : (validLine(i) && list.marks[i] ? 2 : (list.attr & 0x0F));
    fmwin::gotoXY(list.left, row);
    fmwin::textColor(colour);
    fmwin::write(fitted(text, width, true));
  }
  if (speak) {
    std::string current = validLine(list.index) ? list.lines[list.index] : std::string();
    if (validLine(list.index) && list.marks[list.index]) FmCrt::playBeep();
    fmAmplia::magnifierShowLine(current, 1);
    FmCrt::speakText(current);
  }
  fmwin::gotoXY(list.left, list.firstRow + list.index - list.top);
}

bool endsList(uint8_t ext) {
  namespace key = fmwin::key;
  // F1-F12, Left, Right, Delete, Ctrl+F1-F8, Ctrl+F10-F12, Ctrl+Left, Ctrl+Right.
  return (ext >= key::F1 && ext <= key::F12) || ext == key::Left || ext == key::Right || ext == key::Delete ||
         (ext >= key::CtrlF1 && ext <= key::CtrlF8) || (ext > key::CtrlF9 && ext <= key::CtrlF9 + 3) ||
         ext == key::CtrlLeft || ext == key::CtrlRight;
}

}  // namespace

// -----------------------------------------------------------------------------

void makeRoom(int n) {
  // Writing n line breaks scrolls the screen when the cursor is near the bottom. Going back n rows
  // from where those breaks leave the cursor lands on the original text line even if that line
  // moved up.
  int x = fmwin::whereX();
  for (int i = 0; i < n; ++i) fmwin::writeLn();
  fmwin::gotoXY(x, fmwin::whereY() - n);
}

// Saves the cursor and attribute for menuRun. It then shifts the box left or up so width columns
// and height rows fit on screen, but never past column or row 1. Example: 80 columns, x 78 and
// width 6 give x 74. Only the low four bits of background are used. The cells in the box are saved
// before anything is drawn.
void menuBegin(int x, int y, int width, int background, int height) {
  menu.savedX = fmwin::whereX();
  menu.savedY = fmwin::whereY();
  menu.savedAttr = fmwin::textAttr();
  width = std::clamp(width, 1, fmwin::screenColumns);
  height = std::max(height, 0);
  if (x + width > fmwin::screenColumns) x = fmwin::screenColumns - width;
  if (fmwin::screenRows < y + height) y = fmwin::screenRows - height + 1;
  if (y <= 0) y = 1;
  if (x < 1) x = 1;
  fmwin::textBackground(static_cast<uint8_t>(background & 0x0F));
  menu.background = static_cast<uint8_t>(background & 0x0F);
  menu.x = x;
  menu.y = std::max(y, 1);
  menu.width = width;
  menu.top = 1;
  menu.items.clear();
  menu.items.reserve(100);
  menu.boxX = x;
  menu.boxY = menu.y;
  menu.boxWidth = std::min(width, fmwin::screenColumns - x + 1);
  // Rows of the box clipped to the screen. A height of 0 gives 0, and then nothing is saved or
  // restored.
  menu.boxRows = std::max(0, std::min(menu.y + height - 1, fmwin::screenRows) - menu.y + 1);
  menu.savedChars.clear();
  menu.savedAttrs.clear();
  for (int r = 0; r < menu.boxRows; ++r) {
    for (int c = 0; c < menu.boxWidth; ++c) {
      menu.savedChars.push_back(fmwin::screenCharAt(menu.boxX + c, menu.boxY + r));
      menu.savedAttrs.push_back(fmwin::screenAttrAt(menu.boxX + c, menu.boxY + r));
    }
  }
}

void menuAddItem(const std::string& prompt, const std::string& text) {
  TOpcoes item;
  item.number = static_cast<int>(menu.items.size()) + 1;
  item.prompt = prompt;
  item.text = text;
  menu.items.push_back(std::move(item));
}

// Repaints each saved row, grouping consecutive cells with the same attribute into one
// writeConsoleChars call. Before each group the colour is set from the attribute's low and high
// four bits. current starts at -1, so the first cell always sets the colour. Then the caller's
// attribute and cursor are restored.
int menuRun() {
  int result = runChoice(1);
  for (int r = 0; r < menu.boxRows; ++r) {
    fmwin::gotoXY(menu.boxX, menu.boxY + r);
    int current = -1;
    std::string run;
    auto flush = [&] {
      if (!run.empty()) fmwin::writeConsoleChars(reinterpret_cast<const uint8_t*>(run.data()),
                                                 static_cast<uint16_t>(run.size()));
      run.clear();
    };
    for (int c = 0; c < menu.boxWidth; ++c) {
      size_t i = static_cast<size_t>(r * menu.boxWidth + c);
      if (menu.savedAttrs[i] != current) {
        flush();
        current = menu.savedAttrs[i];
        fmwin::textColor(static_cast<uint8_t>(current & 0x0F));
        fmwin::textBackground(static_cast<uint8_t>(current >> 4));
      }
      run += static_cast<char>(menu.savedChars[i]);
    }
    flush();
  }
  fmwin::setTextAttr(menu.savedAttr);
  fmwin::gotoXY(menu.savedX, menu.savedY);
  fmAmplia::magnifierRefresh();
  return result;
}

const std::string& menuSelectedText() { return selectedText; }

// A typed character returns at once, upper-cased and not checked against allowed. An extended key
// opens a menu of the allowed characters. The menu is six columns wide when any of them is a
// control byte, shown as Ctrl- and its letter (1 -> Ctrl-A). Each item's prompt is '_' and the
// byte's code. The chosen character is echoed and returned.
uint8_t readAllowedKey(const std::string& allowed) {
  uint8_t key = 0, ext = 0;
  FmCrt::readKeyEchoClock(key, ext);
  if (key != 0) {
    fmwin::writeLn();
    return static_cast<uint8_t>(FmCrt::upperCaseLatin1(std::string(1, static_cast<char>(key)))[0]);
  }
  const int n = static_cast<int>(allowed.size());
  bool control = std::any_of(allowed.begin(), allowed.end(),
                             [](char c) { return static_cast<uint8_t>(c) < 32; });
  makeRoom(n);
  menuBegin(fmwin::whereX(), fmwin::whereY(), control ? 6 : 1, 4, n);
  for (char ch : allowed) {
    uint8_t c = static_cast<uint8_t>(ch);
    std::string text = c < 32 ? "Ctrl-" + std::string(1, static_cast<char>(c + 64)) : std::string(1, ch);
    menuAddItem("_" + std::to_string(c), text);
  }
  int chosen = menuRun();
  if (chosen >= 1 && chosen <= n) {
    fmwin::write(std::string(1, allowed[chosen - 1]));
    fmwin::writeLn();
    return static_cast<uint8_t>(allowed[chosen - 1]);
  }
  fmwin::writeLn();
  return 27;
}

// Clears the lines and marks of any earlier list. At least one row stays visible even when bottom
// is above top.
void listBegin(int left, int top, int right, int bottom) {
  list = ListState{};
  list.left = left;
  list.right = right;
  list.firstRow = top;
  list.lastRow = bottom;
  list.visibleCount = std::max(bottom - top + 1, 1);
  list.index = 0;
  list.top = 0;
}

void listAddLine(const std::string& text) {
  list.lines.push_back(text);
  list.marks.push_back(0);
}

// Frees the lines and marks, so listCount is 0 afterwards.
void listEnd() { list = ListState{}; }

int listCount() { return lineCount(); }

// Each pass scrolls top so index is visible, draws, and reads a key. The first draw speaks only
// when speak is set; later draws always speak. Space, '+', '-', '*' and '/' toggle, set or clear
// the current mark, or set or clear all marks, and browsing continues. Any other character ends
// the browse with ext 0.
bool listSelect(int start, int& position, uint8_t& key, uint8_t& ext, bool speak) {
  list.attr = fmwin::textAttr();
  list.index = start - 1;
  bool speakNow = speak;
  for (;;) {
    if (list.index < list.top) list.top = list.index;
    if (list.index >= list.top + list.visibleCount) list.top = list.index - list.visibleCount + 1;
    if (list.index < 0) list.index = -1;
    if (list.top < 0) list.top = 0;
    drawList(speakNow);
    speakNow = true;

    const bool valid = validLine(list.index);
    ext = 0;
    key = fmwin::readKey();
    if (key != 0) {
      bool handled = true;
      switch (key) {
        case ' ': if (valid) list.marks[list.index] ^= 1; break;
        case '+': setMark(list.index, true); break;
        case '-': setMark(list.index, false); break;
        case '*': markRange(0, lineCount() - 1, true); break;
        case '/': markRange(0, lineCount() - 1, false); break;
        default: handled = false;
      }
      if (!handled) break;
      continue;
    }
    ext = fmwin::readKey();
    const bool shift = fmwin::lastKeyModifiers().shift;
    FmCrt::stopSpeech();
    bool ends = false;
    int& i = list.index;
    // Shift+Down marks the line left, beeping if it was unmarked, and also the line reached.
    // Shift+Up unmarks the line left. Shift+Home unmarks up to the first line and Shift+End marks
    // down to the last. Shift+Ctrl+Home marks and Shift+Ctrl+End unmarks; without Shift the Ctrl
    // forms do nothing.
    switch (ext) {
      case fmwin::key::Down:
        if (shift) {
          if (valid && !list.marks[i]) {
            FmCrt::playBeep();
            list.marks[i] = 1;
          }
          ++i;
          setMark(i, true);
        } else {
          ++i;
        }
        break;
      case fmwin::key::Up:
        if (shift) setMark(i, false);
        --i;
        break;
      case fmwin::key::PageDown: i += 10; break;
      case fmwin::key::PageUp: i -= 10; break;
      case fmwin::key::Home: case fmwin::key::CtrlPageUp:
        if (shift) markRange(i, 0, false);
        FmCrt::playBeep();
        i = 0;
        break;
      case fmwin::key::End: case fmwin::key::CtrlPageDown:
        if (shift) markRange(i, lineCount() - 1, true);
        FmCrt::playBeep();
        i = lineCount() - 1;
        break;
      case fmwin::key::CtrlHome:
        if (shift) {
          markRange(i, 0, true);
          FmCrt::playBeep();
          i = 0;
        }
        break;
      case fmwin::key::CtrlEnd:
        if (shift) {
          markRange(i, lineCount() - 1, false);
          i = lineCount() - 1;
          FmCrt::playBeep();
        }
        break;
      // Goes to screen review when videofala accepts Ctrl+F9 as the review key, and otherwise ends
      // the browse like the keys endsList accepts.
      case 102:  // Ctrl+F9
        if (videofala::isReviewKey(ext)) videofala::screenReview();
        else ends = true;
        break;
      default:
        ends = endsList(ext);
    }
    if (ends) break;
    // The cursor is clamped to one step outside the lines, with a beep: -1 before the first line,
    // count after the last.
    if (i < 0) {
      i = -1;
      FmCrt::playBeep();
    } else if (i >= lineCount()) {
      i = lineCount();
      FmCrt::playBeep();
    }
  }
  fmwin::setTextAttr(list.attr);
  // Made 1-based, so -1 becomes 0 and count becomes count + 1; the return value is false for both.
  position = list.index + 1;
  fmAmplia::magnifierRefresh();
  return position >= 1 && position <= lineCount();
}

void listGetLine(int position, std::string& text, bool& mark) {
  if (position >= 1 && position <= lineCount()) {
    text = list.lines[position - 1];
    mark = list.marks[position - 1] != 0;
  } else {
    text.clear();
    mark = false;
  }
}

// Blanks rows firstRow to lastRow across the list's columns; a negative width writes empty
// strings.
void listClearArea() {
  const int width = std::max(list.right - list.left + 1, 0);
  for (int row = list.firstRow; row <= list.lastRow; ++row) {
    fmwin::gotoXY(list.left, row);
    fmwin::write(std::string(static_cast<size_t>(width), ' '));
  }
  fmwin::gotoXY(list.left, list.firstRow);
}

}  // namespace fmform
