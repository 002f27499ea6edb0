// The current time and date, and given ones, spoken with the recorded number
// words and the time and date prompts.
#pragma once

namespace fmHora {

void speakTime();
void speakDate();
void speakTimeOf(int hour, int minute);
void speakDateOf(int day, int month, int year);
// 0 Sunday ... 6 Saturday (Gregorian calendar).
int dayOfWeek(int day, int month, int year);

}  // namespace fmHora
