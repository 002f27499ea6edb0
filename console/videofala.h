// Screen review: a reading cursor over the console's 80x25 cells that moves by
// rows, words, characters and fields of equal colour, searches for text and
// reads any part of the screen aloud, without changing the screen.
#pragma once

#include <cstdint>
#include <string>

namespace videofala {

// Modal: returns on Esc, with the console cursor where it was.
void screenReview();

// True when the extended code just read is Ctrl+Alt+F9, the key that enters
// the review from the editor, menus and lists. Desktops keep Ctrl+Alt+F-keys
// for themselves, so Ctrl+Shift+F9 counts too.
bool isReviewKey(uint8_t ext);

// The text searched by the last F5 (kept for Ctrl+F5 between calls).
const std::string& lastSearchText();

}  // namespace videofala
