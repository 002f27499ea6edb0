// The current time and date, and given ones, spoken with the recorded number
// words and the time and date prompts.
#pragma once

#include <string>

namespace fmHora {

void speakTime();
void speakDate();
void speakTimeOf(int hour, int minute);
void speakDateOf(int day, int month, int year);
// 0 Sunday ... 6 Saturday (Gregorian calendar).
int dayOfWeek(int day, int month, int year);

}  // namespace fmHora

namespace fmHora {

// A length of time as it is said: "3 minutos e 10 segundos", "1 hora, 2
// minutos e 5 segundos", "0 segundos" (digits, which the voices say as
// words; negative counts as 0).
std::string durationText(long long seconds);

}  // namespace fmHora
