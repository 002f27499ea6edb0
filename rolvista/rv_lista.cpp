/*
 * Browses one page of results. showResultList draws the header and loads listLines into a form
 * list. browseResults then loops on listSelect and passes each key to handleVideoKey, which may
 * first replace the key through the F9 options menu. It then sends the key to extendedKey or
 * characterKey. Those read the rv_busca::infoFilme table at the selected index and change
 * rv_main::currentPage for paging. Actions on a video come in as function pointers through
 * setVideoActions, and a null pointer makes its key do nothing. Paging only changes the page
 * number and ends the loop; the caller loads the page.
 */
#include "rolvista/rv_lista.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "console/fmform.h"
#include "console/fmwin.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_msg.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmHora.h"

namespace rv_lista {

namespace {

using rv_busca::infoFilme;

// A copy kept by setVideoActions; each member is checked for null before it is called.
VideoActions actions;

// The options in menu order, and the key each one stands for.
constexpr const char* kOptionKeys[] = {"RVOP_ENT", "RVOP_I",   "RVOP_P",   "RVOP_A",  "RVOP_T",
                                       "RVOP_D",   "RVOP_CTRLD", "RVOP_V", "RVOP_TAB", "RVOP_BS",
                                       "RVOP_Q",   "RVOP_S",   "RVOP_M",   "RVOP_CTC", "RVOP_CTL",
                                       "RVOP_CTEN", "RVOP_O",   "RVOP_ESC"};
// Entry i is the key code that kOptionKeys entry i stands for. Each code is a control code or an
// upper-case letter, so characterKey treats a menu choice exactly like the typed key.
constexpr uint8_t kOptionCodes[] = {13, 73, 80, 65, 84, 68, 4, 86, 9, 8, 81, 83, 77, 3, 12, 10, 79, 27};
constexpr int kOptionCount = 18;
// Checks only kOptionCodes against the count; kOptionKeys is walked by range in optionsMenu and by
// kOptionCount in speakOptions.
static_assert(sizeof kOptionCodes == kOptionCount);

constexpr uint8_t kCtrlC = 3, kCtrlD = 4, kCtrlL = 12;

// Said before the slower actions, and only when speakEverything is on.
void aMoment() {
  if (FmCrt::speakEverything) rv_msg::speakMessage("RVMOMENT", 1);
}

void writeTitle(int index) {
  fmwin::textColor(14);
  fmwin::writeLn(infoFilme.title[index]);
  fmwin::textColor(15);
}

void speakSummary(int index) {
  writeTitle(index);
  FmCrt::playClick();
  fmwin::writeLn();
  fmwin::writeLn();
  FmCrt::playClick();
  // Pairs each label's message key with a pointer into the table, giving the speaking order
  // author, published, duration, views without copying the strings.
  const std::pair<const char*, const std::string*> lines[] = {
      {"RVAUTOR", &infoFilme.author[index]},
      {"RVTRANSM", &infoFilme.published[index]},
      {"RVDURA", &infoFilme.duration[index]},
      {"RVVISUAL", &infoFilme.views[index]},
  };
  bool first = true;
  for (const auto& [label, value] : lines) {
    // A click goes between fields but not before the first, which already follows the clicks after
    // the title.
    if (!first) FmCrt::playClick();
    first = false;
    fmwin::textColor(15);
    rv_msg::speakMessage(label, 0);
    fmwin::textColor(14);
    FmCrt::writeLnAndSpeak(*value);
  }
  fmwin::textColor(15);
  fmwin::writeLn();
}

void speakPosition(int index) {
  writeTitle(index);
  fmwin::writeLn();
  // The position is one-based. With index 4, 30 results and page 2, it says "5 de 30, na página
  // 2.".
  FmCrt::writeLnAndSpeak(std::to_string(index + 1) + " de " + std::to_string(rv_main::resultCount) +
                         ", na p\xE1gina " + std::to_string(rv_main::currentPage) + ".");
  fmwin::writeLn();
  FmCrt::playClick();
}

// The rows above the list (title, query, counts, separator), kept while the
// details reader takes the whole screen and drawn again when it returns.
class HeaderRows {
 public:
  // Keeps the region's bounds, then copies the character and attribute of every cell in rows
  // 1..region_[1], one byte each, row after row, screenColumns per row. Cells are read at offsets
  // relative to the region. restore passes each bound plus one back to setWindowRegion.
  HeaderRows() : region_{fmwin::regionMinX(), fmwin::regionMinY(), fmwin::regionMaxX(), fmwin::regionMaxY()} {
    for (int row = 1; row <= region_[1]; ++row)
      for (int x = 1; x <= fmwin::screenColumns; ++x) {
        chars_ += static_cast<char>(fmwin::screenCharAt(x - region_[0], row - region_[1]));
        attrs_ += static_cast<char>(fmwin::screenAttrAt(x - region_[0], row - region_[1]));
      }
  }
  void restore() const {
    const uint8_t attr = fmwin::textAttr();
    fmwin::setWindowRegion(1, 1, fmwin::screenColumns, fmwin::screenRows);
    for (int row = 1; row <= region_[1]; ++row) {
      fmwin::gotoXY(1, row);
      // Offset of this row's first cell in the row-major buffers.
      const size_t start = static_cast<size_t>((row - 1) * fmwin::screenColumns);
      // Writes each run of cells with the same attribute in one call. A row whose attributes are
      // 7,7,14 takes two writes.
      for (size_t x = start; x < start + fmwin::screenColumns;) {
        size_t end = x;
        while (end < start + fmwin::screenColumns && attrs_[end] == attrs_[x]) ++end;
        fmwin::setTextAttr(static_cast<uint8_t>(attrs_[x]));
        fmwin::write(std::string_view(chars_).substr(x, end - x));
        x = end;
      }
    }
    // The caller's attribute and window region come back after drawing over the full screen.
    fmwin::setTextAttr(attr);
    fmwin::setWindowRegion(region_[0] + 1, region_[1] + 1, region_[2] + 1, region_[3] + 1);
  }

 private:
  int region_[4];
  std::string chars_, attrs_;
};

// The header is captured before the action and drawn again after it, since the details view may
// take the whole screen.
void showDetails(int index, bool copy) {
  if (!actions.showDetails) return;
  aMoment();
  FmCrt::playClick();
  HeaderRows header;
  actions.showDetails(index, copy);
  header.restore();
}

void extendedKey(uint8_t ext, bool shift, int index) {
  switch (ext) {
    case fmwin::key::F1: speakOptions(); break;
    case fmwin::key::F8: fmHora::speakTime(); break;
    case 101: fmHora::speakDate(); break;  // Ctrl+F8
    case fmwin::key::Delete: FmCrt::speakText(rv_main::kVersion); break;
    case fmwin::key::Right: FmCrt::speakText(infoFilme.author[index]); break;
    case fmwin::key::CtrlLeft: FmCrt::speakText(infoFilme.duration[index]); break;
    case fmwin::key::Left:
      // Shift+Left speaks the views, Left alone the publication field.
      FmCrt::speakText(shift ? infoFilme.views[index] : infoFilme.published[index]);
      break;
    case fmwin::key::CtrlRight: showDetails(index, false); break;
    default: break;
  }
}

void characterKey(uint8_t key, bool& done, int index) {
  using namespace fmwin::key;
  // toupper lets lower-case letters match; control codes such as Ctrl+C (3) pass through
  // unchanged.
  switch (std::toupper(key)) {
    case Enter:
      if (actions.playVideo) {
        aMoment();
        // false plays in the player; Ctrl+Enter below passes true for the browser and says no "um
        // momento".
        actions.playVideo(index, false);
      }
      break;
    case CtrlEnter:
      if (actions.playVideo) actions.playVideo(index, true);
      break;
    case 'O':
      if (actions.playSound) {
        aMoment();
        actions.playSound(index);
      }
      break;
    case 'S':
      if (actions.saveVideo) {
        aMoment();
        actions.saveVideo(index);
      }
      break;
    case 'M':
      if (actions.saveAudioMp3) {
        aMoment();
        actions.saveAudioMp3(index);
      }
      break;
    case 'D': showDetails(index, false); break;
    case kCtrlD: showDetails(index, true); break;
    case 'I': speakSummary(index); break;
    case 'Q': speakPosition(index); break;
    case 'A': FmCrt::speakText(infoFilme.author[index]); break;
    case 'T': FmCrt::speakText(infoFilme.duration[index]); break;
    case 'V': FmCrt::speakText(infoFilme.views[index]); break;
    case 'P': FmCrt::speakText(infoFilme.published[index]); break;
    case kCtrlC:
      fmwin::setClipboardText(infoFilme.title[index] + "\r\n" + infoFilme.link[index]);
      FmCrt::playClick();
      break;
    case kCtrlL:
      fmwin::setClipboardText(infoFilme.link[index]);
      FmCrt::playClick();
      break;
    case Tab:
      FmCrt::playClick();
      // Only the page number moves here; setting done ends browseResults, and the caller loads the
      // new page.
      ++rv_main::currentPage;
      done = true;
      break;
    case Backspace:
      // On page 1 there is no previous page: a beep, then the current page number is spoken.
      if (rv_main::currentPage > 1) {
        FmCrt::playClick();
        --rv_main::currentPage;
        done = true;
      } else {
        FmCrt::playBeep();
        rv_msg::speakMessage("RVPAG", 0);
        FmCrt::writeNumberAndSpeak(rv_main::currentPage);
      }
      break;
    case Esc:
      rv_msg::speakMessage("RVFOLTRM", 1);
      done = true;
      break;
    default: break;
  }
}

}  // namespace

// Stores a copy; pointers left null keep their keys inert.
void setVideoActions(const VideoActions& a) { actions = a; }

bool showResultList() {
  // Without results nothing is drawn, and the caller learns it from false.
  if (rv_main::resultCount == 0) return false;
  // The header uses the full 80x25 window: row 3 is cleared, the counts are spoken when
  // speakEverything is on, then a 79-dash separator is drawn on background 4.
  fmwin::setWindowRegion(1, 1, 80, 25);
  fmwin::gotoXY(1, 3);
  fmwin::clearToEndOfLine();
  if (FmCrt::speakEverything) {
    rv_msg::speakMessage("RVNUMLID", 0);
    FmCrt::writeNumberAndSpeak(rv_main::resultCount);
    rv_msg::speakMessage("RVPAG", 0);
    FmCrt::writeNumberAndSpeak(rv_main::currentPage);
  }
  fmwin::writeLn();
  fmwin::textBackground(4);
  fmwin::write(std::string(79, '-'));
  fmwin::writeLn();
  fmwin::textBackground(0);
  // The window now starts on the row below the separator. HeaderRows later saves every row above
  // it.
  fmwin::setWindowRegion(1, fmwin::whereY(), 80, 25);
  // Row 30 lies below the window; a list reaching past the region's last row
  // would draw its lower lines on top of one another there, hiding the
  // selected line. The list ends at the window's bottom instead.
  int lastRow = std::min(30, fmwin::regionMaxY() - fmwin::regionMinY() + 1);
  fmform::listBegin(fmwin::whereX(), fmwin::whereY(), 80, lastRow);
  // Bounded by both resultCount and the table size, so listLines is never read past its end.
  for (int i = 0; i < rv_main::resultCount && i < rv_busca::kTableSize; ++i)
    fmform::listAddLine(rv_busca::listLines[i]);
  return true;
}

uint8_t browseResults() {
  // One-based, passed to listSelect both as the start and as the out selection; handleVideoKey
  // receives position - 1.
  int position = 1;
  bool speakLine = true;
  uint8_t key = ' ';
  bool done = false;
  do {
    rv_msg::holdFailure();
    fmwin::clearScreen();
    uint8_t ext = 0;
    bool selected = fmform::listSelect(position, position, key, ext, speakLine);
    bool shift = fmwin::lastKeyModifiers().shift;
    done = false;
    // A key that selected nothing gets a beep.
    if (selected) handleVideoKey(key, ext, shift, done, position - 1);
    else FmCrt::playBeep();
    // After keys that only speak a field or the time, date or version, the list does not speak the
    // line again, which would cut off what was just said.
    speakLine = !(key == 0 && (ext == fmwin::key::F8 || ext == fmwin::key::Left ||
                               ext == fmwin::key::Right || ext == fmwin::key::Delete ||
                               ext == 101 || ext == fmwin::key::CtrlLeft));
  } while (!done && key != fmwin::key::Esc);
  // This may be a key chosen in the options menu, because handleVideoKey writes that key back into
  // `key`.
  return key;
}

void handleVideoKey(uint8_t& key, uint8_t& ext, bool shift, bool& done, int index) {
  done = false;
  fmwin::clearScreen();
  // The screen is cleared first even when an out-of-range index makes the key do nothing.
  if (index < 0 || index >= rv_main::resultCount || index >= rv_busca::kTableSize) return;
  // F9 opens the options menu. The chosen code replaces key, and ext becomes 0, so the code goes
  // through characterKey as if typed. A blank means nothing was chosen.
  if (key == 0 && ext == fmwin::key::F9) {
    writeTitle(index);
    fmwin::writeLn();
    uint8_t chosen = optionsMenu();
    if (chosen == ' ') return;
    key = chosen;
    ext = 0;
  }
  if (key == 0) extendedKey(ext, shift, index);
  else characterKey(key, done, index);
}

void speakOptions() {
  fmwin::writeLn();
  rv_msg::speakMessage("RVOPCAO", 1);
  for (int i = 0; i < kOptionCount; ++i)
    rv_msg::speakMessage(kOptionKeys[i], i == kOptionCount - 1 ? 2 : 1);
  // Waits for one key, then drops any others typed during the list.
  fmwin::readKey();
  FmCrt::flushKeyboard();
}

uint8_t optionsMenu() {
  rv_msg::speakMessage("RVSELSET", 2);
  fmform::menuBegin(fmwin::whereX(), fmwin::whereY(), 50, 4, 11);
  for (const char* k : kOptionKeys) menuAddMessage(k);
  int n = fmform::menuRun();
  // A result outside 1..kOptionCount gives a blank, which handleVideoKey treats as no choice.
  return n >= 1 && n <= kOptionCount ? kOptionCodes[n - 1] : ' ';
}

void menuAddMessage(const std::string& key) { fmform::menuAddItem(key, rv_msg::getMessageText(key)); }

}  // namespace rv_lista
