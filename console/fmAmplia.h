// The magnifier for low vision: the line the user works on (the edited text,
// the current menu item or list line, the row under the review cursor) shown
// in enlarged letters across the top of the window, with the character just
// before the cursor in its own colour. The strip lives over the cells and
// disappears with the next refresh.
#pragma once

#include <string>
#include <string_view>

namespace fmAmplia {

// Reads BAIXAVISAO/AMPLIACAO, CORLETRA, CORFUNDO and CORCURSOR; with a zoom
// above 0 the magnifier starts (when the console can draw pixels). A zoom of
// 0 leaves a running magnifier as it is.
void loadMagnifierSettings();
// When the settings asked for the magnifier on a terminal, which cannot
// enlarge one line: what to tell the user (Windows-1252), once a run; empty
// otherwise.
std::string takeTerminalNotice();
// Draws the strip for text with the cursor at position (1-based; 0 or less
// counts as 1). Nothing while the magnifier is off.
void magnifierShowLine(std::string_view text, int position);
// Removes the strip: the window shows its cells again.
void magnifierRefresh();

// What the strip shows, as computed by the last magnifierShowLine.
struct StripState {
  bool on = false;
  int zoom = 0;          // enlargement of the running magnifier
  int stripStart = 1;    // first text position shown
  std::string before, mark, after;
  int letterColour = 14, backgroundColour = 6, cursorColour = 3;
};
const StripState& magnifierState();
// Starts the magnifier at a zoom of 1..10 whether or not the console has
// pixels (tests; the strip is then only computed).
void startMagnifier(int zoom);
// Turns the magnifier off (tests).
void stopMagnifier();

}  // namespace fmAmplia
