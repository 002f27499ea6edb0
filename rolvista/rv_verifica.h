// The check-up: one line per part the program needs or uses (yt-dlp, the
// JavaScript runtime, ffmpeg, the player, the browser, the sound output, the
// voice, the braille display, the search service, the video site), what is
// wrong first, each with what to do.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rv_verifica {

struct Item {
  bool ok = false;
  bool needed = false;  // the program cannot do its work without it
  std::string text;     // Windows-1252, as the catalogue
};

// Every part in its order; then problems first (needed ones before the
// others), the order kept within each group.
std::vector<Item> checkUp();
// ROLVISTA/SONDASITE: host[:port] (443 by default) of the video site's
// network probe; written with "www.youtube.com" when missing.
std::string probeSite();
// Writes and speaks each line (the settings menu's "Verificar o sistema").
void speakCheckUp();
// `rolvista --verificar`: the lines in UTF-8 on `out`, no console, no speech.
// 0 when every needed part works, else 1.
int printCheckUp(std::FILE* out);

}  // namespace rv_verifica
