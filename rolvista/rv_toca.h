// Playing a video: yt-dlp turns the watch-page link into a media address for
// the player (ROLVISTA/TOCADOR); without one, or on request, the watch page
// opens in the web browser. Either way the program waits until the user is
// back.
#pragma once

#include <string>
#include <vector>

namespace rv_toca {

// The player program and its options from ROLVISTA/TOCADOR; a missing
// setting is written first: "@/mpv/mpv" when the family directory holds that
// player (or "@/mpv" for one at its top), else "mpv" from PATH.
struct Player {
  std::string program;
  std::string options;
};
Player playerSetting();
// The player's parameters: the media address, then the options. Without a
// display the player is told not to show video (--no-video), unless the
// options already say how to show it.
std::vector<std::string> playerParameters(const std::string& mediaUrl, const std::string& options,
                                          bool display);
// browser: open the watch page in the web browser instead of playing it.
// The player gets the terminal (or shows its own window) until it ends.
void playVideo(const std::string& link, bool browser);
// The watch page in the web browser, and the wait for the user's return;
// ask: first "Execução via player não disponível." and the question whether
// to open it ("n" or Esc opens nothing).
void openInBrowser(const std::string& link, bool ask);
// The selected video of the page (the list's Enter and Ctrl+Enter): mpv
// with ROLVISTA/TOCADORFALANTE on plays in the spoken player, any other
// player (or the setting off) gets the video as playVideo gives it.
void playVideoAt(int index, bool browser);
// The list's "O": the same, without showing the video.
void playSoundAt(int index);

}  // namespace rv_toca
