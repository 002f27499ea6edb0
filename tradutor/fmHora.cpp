// The time and the date in words: number words joined as one sound, and the
// recorded prompts for hours, minutes, weekdays and months.
#include "tradutor/fmHora.h"

#include <string>

#include "console/fmwin.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmlenum.h"
#include "tradutor/speech_log.h"

namespace fmHora {

namespace {

const char* const dayNames[7] = {"Domingo", "Segunda", "Terca", "Quarta",
                                 "Quinta",  "Sexta",   "Sabado"};
const char* const monthNames[12] = {"Janeiro", "Fevereiro", "Marco",    "Abril",
                                    "Maio",    "Junho",     "Julho",    "Agosto",
                                    "Setembro", "Outubro",  "Novembro", "Dezembro"};

}  // namespace

// Returns the weekday index into dayNames. A month outside 1-12 counts as January. For example, 1
// Jan 2000 gives y=1999 and d=1999+499-19+4+0+1=2484, and 2484 % 7 = 6, which is Saturday.
int dayOfWeek(int day, int month, int year) {
  // Sakamoto's method on the proleptic Gregorian calendar.
  static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 1 || month > 12) month = 1;
  long long y = year;
  // January and February count as part of the previous year, so that year's leap day falls after
  // them.
  if (month < 3) y -= 1;
  long long d = y + y / 4 - y / 100 + y / 400 + offsets[month - 1] + day;
  // Floor modulo, so years before 1 and odd days still give 0-6.
  return static_cast<int>(((d % 7) + 7) % 7);
}

// Hours 0 and 1 take "_hora". When speakEverything is off and the minute is non-zero, "_EHORA"
// replaces the hour prompt and the minute has no "_minuto(s)". With speakEverything on, 14:05 says
// 14, "_horas", 5, "_minutos".
void speakTimeOf(int hour, int minute) {
  fmlenum::speakWords(fmlenum::numberToWords(hour), true);
  if (!FmCrt::speakEverything && minute != 0) {
    FmCrt::speakRecorded("_EHORA");
  } else {
    FmCrt::speakRecorded(hour <= 1 ? "_hora" : "_horas");
  }
  if (minute != 0) {
    fmlenum::speakWords(fmlenum::numberToWords(minute), false);
    if (FmCrt::speakEverything) FmCrt::speakRecorded(minute <= 1 ? "_minuto" : "_minutos");
  }
}

// Day 1 is said as "_primeir" rather than a number word. A month outside 1-12 is skipped, but both
// "_de" prompts are still said.
void speakDateOf(int day, int month, int year) {
  FmCrt::speakRecorded(std::string("_") + dayNames[dayOfWeek(day, month, year)]);
  if (day == 1) {
    FmCrt::speakRecorded("_primeir");
  } else {
    fmlenum::speakWords(fmlenum::numberToWords(day), false);
  }
  FmCrt::speakRecorded("_de");
  if (month >= 1 && month <= 12) {
    // Prompt names take at most 7 letters of the month name: "Fevereiro" gives "_Feverei" and
    // "Setembro" gives "_Setembr".
    FmCrt::speakRecorded("_" + std::string(monthNames[month - 1]).substr(0, 7));
  }
  FmCrt::speakRecorded("_de");
  fmlenum::speakWords(fmlenum::numberToWords(year), false);
}

void speakTime() {
  FmCrt::speechlog::Call call;
  call.line("hora");
  uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
  fmwin::getTime(hour, minute, second, hundredths);
  speakTimeOf(hour, minute);
}

void speakDate() {
  FmCrt::speechlog::Call call;
  call.line("data");
  uint16_t year = 0, month = 0, day = 0, weekday = 0;
  fmwin::getDate(year, month, day, weekday);
  speakDateOf(day, month, year);
}

}  // namespace fmHora

namespace fmHora {

// For example, 3725 gives 1, 2 and 5, which becomes "1 hora, 2 minutos e 5 segundos". Zero parts
// are dropped, so 60 gives "1 minuto".
std::string durationText(long long seconds) {
  if (seconds < 0) seconds = 0;
  const long long values[3] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
  const char* const singular[3] = {" hora", " minuto", " segundo"};
  const char* const plural[3] = {" horas", " minutos", " segundos"};
  std::string parts[3];
  int count = 0;
  for (int i = 0; i < 3; ++i)
    if (values[i] != 0) parts[count++] = std::to_string(values[i]) + (values[i] == 1 ? singular[i] : plural[i]);
  if (count == 0) return "0 segundos";
  std::string text = parts[0];
  // Only the last part is joined with " e "; every earlier part is joined with ", ".
  for (int i = 1; i < count; ++i) text += (i == count - 1 ? " e " : ", ") + parts[i];
  return text;
}

}  // namespace fmHora
