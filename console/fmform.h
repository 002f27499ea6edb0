// Menus, one-key prompts and the scrolling list with marks: the three ways
// besides free text in which the user answers the programs. Everything shown
// is also spoken.
#pragma once

#include <cstdint>
#include <string>

namespace fmform {

// Reserves n rows under the cursor (scrolling when needed) and returns to the
// same text position.
void makeRoom(int n);

// Menu ---------------------------------------------------------------------
// One menu at a time: menuBegin, then menuAddItem for each item, then menuRun.
void menuBegin(int x, int y, int width, int background, int height);
// prompt: a recording's name, or a character, "|" and a recording's name.
void menuAddItem(const std::string& prompt, const std::string& text);
// The chosen item's number, 0 when left with Esc. Restores the screen under
// the box.
int menuRun();
// The text of the item chosen by the last menuRun; empty when none.
const std::string& menuSelectedText();

// One-key prompt: any typed character is the answer (upper-cased); an
// extended key offers a menu of the allowed answers. 27 when that menu is left.
uint8_t readAllowedKey(const std::string& allowed);

// List ---------------------------------------------------------------------
void listBegin(int left, int top, int right, int bottom);
void listAddLine(const std::string& text);
void listEnd();
// Browses from line start (1-based) until a key it does not handle: position
// is then the current line (0 before the first, count + 1 after the last),
// key the key's byte (0 for an extended key) and ext its code (0 for a
// character). True when position names a line.
bool listSelect(int start, int& position, uint8_t& key, uint8_t& ext, bool speak);
// Text and mark of line position (1-based); empty and false outside the list.
void listGetLine(int position, std::string& text, bool& mark);
// Blanks the list's rectangle and puts the cursor at its top-left cell.
void listClearArea();
int listCount();

}  // namespace fmform
