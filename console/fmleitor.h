// A text reader on the console: the lines of a text shown a screen at a time
// (long lines wrapped at word boundaries), a reading line that the arrows
// move and that is spoken at each move, and the screen review as in every
// other place. Any program can show a text file this way.
#pragma once

#include <string>
#include <vector>

namespace fmleitor {

// Keys: Up and Down move one row and speak it; PgUp and PgDn move a screen;
// Home and End go to the first and last row of the screen, Ctrl+Home and
// Ctrl+End to the first and last row of the text; L reads from the reading
// row to the end (any key stops it); Ctrl+Alt+F9 (or Ctrl+Shift+F9) enters
// the screen review; Esc or Enter returns. A move past either end beeps. On
// opening, the number of rows and these keys are said once. The screen is
// cleared on return.
void readLines(const std::vector<std::string>& lines);
// The file's lines (Windows-1252, LF or CR LF); false when it cannot be read.
bool readTextFile(const std::string& path);
// The rows a text is shown in, at most `width` characters each.
std::vector<std::string> wrapLines(const std::vector<std::string>& lines, size_t width);

}  // namespace fmleitor
