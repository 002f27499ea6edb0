// Browsing a page of results: the list, the keys that speak, copy or act on
// the selected video, paging, the spoken key list (F1) and the options menu (F9).
#pragma once

#include <cstdint>
#include <string>

namespace rv_lista {

// The actions on a video live in their own modules; they plug in here. An
// action not installed makes its key do nothing.
struct VideoActions {
  void (*playVideo)(int index, bool browser) = nullptr;  // Enter (player), Ctrl+Enter (browser)
  void (*playSound)(int index) = nullptr;                // O (the sound only)
  void (*saveVideo)(int index) = nullptr;                // S
  void (*saveAudioMp3)(int index) = nullptr;             // M
  void (*showDetails)(int index, bool copy) = nullptr;   // D, Ctrl+Right; Ctrl+D copies
};
void setVideoActions(const VideoActions& actions);

// Header and list of the current page; false (nothing shown) without results.
bool showResultList();
// The browsing loop; returns the key that ended it (Esc, Tab, Backspace, or
// the key chosen in the options menu that ended it).
uint8_t browseResults();
// One key on video `index`. A key chosen in the options menu (F9) replaces
// `key` (and `ext` becomes 0), so the caller sees what really happened.
void handleVideoKey(uint8_t& key, uint8_t& ext, bool shift, bool& done, int index);
// F1: every option spoken, then one key is awaited and the rest discarded.
void speakOptions();
// F9: the key of the chosen option, or a blank when none was chosen.
uint8_t optionsMenu();
// A menu item whose recording is the message key and whose text is its message.
void menuAddMessage(const std::string& key);

}  // namespace rv_lista
