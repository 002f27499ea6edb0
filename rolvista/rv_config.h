// The settings menu of the search prompt (F9).
#pragma once

namespace rv_config {

// Offers the configuration options; "D" toggles rv_main::debugMode.
void settingsMenu();

}  // namespace rv_config
