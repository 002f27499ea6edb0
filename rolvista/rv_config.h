// The settings menu of the search prompt (F9).
#pragma once

namespace rv_config {

// Offers the configuration options: "A" updates yt-dlp now, "H" and "C"
// turn its automatic update on and off, "D" toggles rv_main::debugMode, "N"
// chooses the update channel, "V" goes back to the previous yt-dlp (offered
// only when there is one), "B" chooses the browser whose cookies yt-dlp
// uses, "S" checks the system and says what is wrong.
void settingsMenu();
// When automatic updating is on and a week has passed since the last check,
// starts the update in the background (rvbusca --atualizar) and returns.
void autoUpdateAtStart();

}  // namespace rv_config
