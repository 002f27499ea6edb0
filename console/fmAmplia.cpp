/*
 * Holds one file-wide StripState that the other functions share. loadMagnifierSettings reads the
 * zoom and colours and starts the magnifier only when the console has pixel cells. Each
 * magnifierShowLine call then cuts the text into before, mark and after around the cursor and
 * hands them to the backend. stripStart persists between calls, so the strip scrolls only when the
 * cursor leaves it.
 */
#include "console/fmAmplia.h"

#include <algorithm>
#include <cctype>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"

namespace fmAmplia {

namespace {

StripState state;
// The magnifier was asked for on a terminal and the user not yet told.
bool terminalNoticePending = false;
bool terminalNoticeGiven = false;


// Blank gives whenEmpty; a non-number or a value outside lo..hi gives whenWrong. For example,
// AMPLIACAO "12" gives 3.
int setting(const char* key, int lo, int hi, int whenEmpty, int whenWrong) {
  std::string v = FmCrt::readSetting("BAIXAVISAO", key);
  if (v.empty()) return whenEmpty;
  int n = 0;
  if (!FmCrt::parseWholeNumber(v, n) || n < lo || n > hi) return whenWrong;
  return n;
}

void drawStrip() {
  platform::ConsoleBackend* b = fmwin::backend();
  if (b == nullptr) return;
  platform::MagnifierStrip strip;
  strip.zoom = state.zoom;
  strip.row = 1;
  strip.before = state.before;
  strip.mark = state.mark;
  strip.after = state.after;
  strip.letter = fmwin::screenRgb(static_cast<uint8_t>(state.letterColour));
  strip.background = fmwin::screenRgb(static_cast<uint8_t>(state.backgroundColour));
  strip.cursor = fmwin::screenRgb(static_cast<uint8_t>(state.cursorColour));
  b->setMagnifierStrip(&strip);
}

}  // namespace

const StripState& magnifierState() { return state; }

void startMagnifier(int zoom) {
  state.on = true;
  state.zoom = std::clamp(zoom, 1, 10);
  state.stripStart = 1;
  state.before.clear();
  state.mark.clear();
  state.after.clear();
}

void stopMagnifier() {
  // The backend's strip is cleared only when the magnifier was running.
  if (state.on) magnifierRefresh();
  state.on = false;
  state.zoom = 0;
}

void loadMagnifierSettings() {
  int zoom = setting("AMPLIACAO", 0, 10, 0, 3);
  state.letterColour = setting("CORLETRA", 0, 15, 14, 14);
  state.backgroundColour = setting("CORFUNDO", 0, 15, 6, 6);
  state.cursorColour = setting("CORCURSOR", 0, 15, 3, 3);
  // The colours are loaded first, so a zoom of 0 still updates them for a running magnifier.
  if (zoom <= 0) return;
  fmwin::ensureConsoleWindow();
  // A terminal cannot enlarge one line: the magnifier needs a pixel surface.
  platform::ConsoleBackend* b = fmwin::backend();
  if (b == nullptr || b->cellWidth() <= 0 || b->cellHeight() <= 0) {
    // terminalNoticeGiven keeps the notice to one per run once takeTerminalNotice has handed it
    // out.
    if (b != nullptr && std::string(b->name()) == "terminal" && !terminalNoticeGiven) terminalNoticePending = true;
    return;
  }
  startMagnifier(zoom);
}

std::string takeTerminalNotice() {
  if (!terminalNoticePending) return {};
  terminalNoticePending = false;
  terminalNoticeGiven = true;
  return "A amplia\xE7\xE3o s\xF3 funciona na janela; no terminal, aumente a fonte do terminal com Ctrl+mais.";
}

void magnifierShowLine(std::string_view text, int position) {
  if (!state.on || state.zoom <= 0) return;
  if (position < 1) position = 1;
  int& start = state.stripStart;
  if (position - 1 < start) start = position - 1;
  if (start < 1) start = 1;
  // At zoom 4, 20 characters fit.
  int visible = std::min(80, 80 / state.zoom);
  // Zoom 4, start 1, cursor at 30: 1+20 < 30, so start becomes 10. Then k is 21, mark is text
  // position 29 and before is positions 10..28.
  if (start + visible < position) start = position - visible;

  std::string shown;
  // A start past the text's end leaves shown empty, so the strip shows only blanks.
  if (static_cast<size_t>(start - 1) < text.size()) {
    shown = std::string(text.substr(start - 1, visible));
  }
  int k = position - start + 1;  // the cursor's index in shown, 1-based
  auto piece = [&](int from, int count) {  // 1-based, clipped to shown
    if (count <= 0 || from < 1 || from > static_cast<int>(shown.size())) return std::string();
    return shown.substr(from - 1, count);
  };
  state.before = k > 2 ? piece(1, k - 2) : std::string();
  state.mark = k > 1 ? piece(k - 1, 1) : std::string();
  state.after = k >= 1 ? piece(k, visible) : shown;
  // Padding to visible keeps the strip the same width on short lines.
  if (static_cast<int>(state.after.size()) < visible) state.after.resize(visible, ' ');
  drawStrip();
}

void magnifierRefresh() {
  platform::ConsoleBackend* b = fmwin::backend();
  if (b != nullptr) b->setMagnifierStrip(nullptr);
}

}  // namespace fmAmplia
