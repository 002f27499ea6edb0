// Time and date in words, spoken with the recorded number words.
#pragma once

namespace fmHora {

// Speaks the current time (F8 at any prompt).
void speakTime();
// Speaks the current date (Ctrl+F8 at any prompt).
void speakDate();

}  // namespace fmHora
