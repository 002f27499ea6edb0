#include "console/fmleitor.h"

#include <algorithm>

#include "console/fmwin.h"
#include "console/videofala.h"
#include "platform/text1252.h"
#include "tradutor/FmCrt_speech.h"

namespace fmleitor {

namespace {

constexpr size_t rowWidth = fmwin::screenColumns - 1;  // the last column stays free
constexpr int pageRows = fmwin::screenRows;

struct Reader {
  std::vector<std::string> rows;
  int current = 0;
  int top = 0;

  int last() const { return static_cast<int>(rows.size()) - 1; }

  void draw() {
    if (current < top) top = current;
    if (current >= top + pageRows) top = current - pageRows + 1;
    fmwin::setWindowRegion(1, 1, fmwin::screenColumns, fmwin::screenRows);
    fmwin::textBackground(0);
    fmwin::textColor(7);
    fmwin::clearScreen();
    for (int r = 0; r < pageRows && top + r <= last(); ++r) {
      fmwin::gotoXY(1, r + 1);
      bool reading = top + r == current;
      fmwin::textColor(reading ? 15 : 7);
      fmwin::textBackground(reading ? 1 : 0);
      fmwin::write(rows[static_cast<size_t>(top + r)]);
    }
    fmwin::textColor(7);
    fmwin::textBackground(0);
    fmwin::gotoXY(1, current - top + 1);
  }

  // How the text is read, and its size, said once on opening.
  void speakIntroduction() {
    const std::string count = std::to_string(rows.size());
    FmCrt::speakText(count + (rows.size() == 1 ? " linha" : " linhas") +
                     ". Setas leem, L l\xEA at\xE9 o fim, Esc ou Enter sai.");
  }

  // Reads from the reading line to the end, each row as it is reached; any
  // key stops it and stays for the reader.
  void readToEnd() {
    for (;;) {
      speakCurrent();
      while (FmCrt::isSpeaking() && !fmwin::keyPressed()) fmwin::waitMessage(20);
      if (fmwin::keyPressed()) {
        FmCrt::stopSpeech();
        return;
      }
      if (current >= last()) return;
      ++current;
      draw();
    }
  }

  // interrupt: what is being said stops first (a move); not after the introduction.
  void speakCurrent(bool interrupt = true) {
    if (interrupt) FmCrt::stopSpeech();
    const std::string& row = rows[static_cast<size_t>(current)];
    if (row.find_first_not_of(' ') == std::string::npos) {
      FmCrt::playClick();  // an empty row: heard, not skipped
    } else {
      FmCrt::speakText(row);
    }
  }

  void moveTo(int row) {
    row = std::clamp(row, 0, last());
    if (row == current) {
      FmCrt::playBeep();
      return;
    }
    current = row;
    draw();
    speakCurrent();
  }

  // One extended key; false when it means nothing here.
  void extended(uint8_t ext) {
    namespace k = fmwin::key;
    switch (ext) {
      case k::Up: moveTo(current - 1); break;
      case k::Down: moveTo(current + 1); break;
      case k::PageUp: moveTo(current - pageRows); break;
      case k::PageDown: moveTo(current + pageRows); break;
      case k::Home: moveTo(top); break;
      case k::End: moveTo(std::min(top + pageRows - 1, last())); break;
      case k::CtrlHome: moveTo(0); break;
      case k::CtrlEnd: moveTo(last()); break;
      default:
        if (videofala::isReviewKey(ext)) {
          videofala::screenReview();
          draw();
        }
        break;
    }
  }
};

// Splits a line into rows at blanks, or inside a word longer than a row.
void wrapInto(const std::string& line, size_t width, std::vector<std::string>& rows) {
  std::string rest = line;
  while (rest.size() > width) {
    size_t cut = rest.rfind(' ', width);
    if (cut == std::string::npos || cut == 0) {
      rows.push_back(rest.substr(0, width));
      rest.erase(0, width);
    } else {
      rows.push_back(rest.substr(0, cut));
      rest.erase(0, cut + 1);
    }
  }
  rows.push_back(rest);
}

}  // namespace

std::vector<std::string> wrapLines(const std::vector<std::string>& lines, size_t width) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    std::string clean = line;
    for (char& c : clean) {
      if (c == '\t') c = ' ';
    }
    wrapInto(clean, std::max<size_t>(width, 1), rows);
  }
  if (rows.empty()) rows.emplace_back();
  return rows;
}

void readLines(const std::vector<std::string>& lines) {
  Reader reader;
  reader.rows = wrapLines(lines, rowWidth);
  reader.draw();
  reader.speakIntroduction();
  reader.speakCurrent(false);
  for (;;) {
    uint8_t key = fmwin::readKey();
    if (key == fmwin::key::Esc || key == fmwin::key::Enter) break;
    if (key == 'l' || key == 'L') reader.readToEnd();
    if (key == 0) reader.extended(fmwin::readKey());
  }
  FmCrt::stopSpeech();
  fmwin::clearScreen();
}

bool readTextFile(const std::string& path) {
  std::vector<std::string> lines;
  if (!platform::readTextLines(path, lines)) return false;
  readLines(lines);
  return true;
}

}  // namespace fmleitor
