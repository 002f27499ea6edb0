// Screen, speech and sound commands: the console window, speaking and
// spelling, beeps and tones, wave files, the speech settings and the waits.
// The multimedia command strings and MIDI are in roteira_som.cpp.
#include <unistd.h>

#include <algorithm>
#include <string>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/text1252.h"
#include "platform/window_control.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmHora.h"
#include "tradutor/fmwav.h"

namespace roteira {

namespace {

bool readInteger(std::string& args, int32_t& n) {
  std::string text;
  return readValue(args, text) && integerOf(text, n);
}

// Polls every 20 ms and keeps servicing sound while speech lasts.
void waitForSilence() {
  while (FmCrt::isSpeaking()) {
    serviceSound();
    fmwin::waitMessage(20);
  }
}

// The foreground window's title, upper-cased, contains the text.
bool foregroundTitleHas(const std::string& upperText) {
  std::string title = platform::activeWindowTitle();
  // The title is cut to 250 characters before it is searched.
  if (title.size() > 250) title.resize(250);
  return upperLatin1(title).find(upperText) != std::string::npos;
}

}  // namespace

// Waiting 45 ms gives slices of 20, 20 and 5. Zero or a negative wait skips the loop but still
// services sound once.
void waitMilliseconds(int64_t ms) {
  // In short slices, so that the sound being rendered keeps flowing.
  while (ms > 0) {
    int slice = static_cast<int>(std::min<int64_t>(ms, 20));
    serviceSound();
    fmwin::delay(static_cast<uint16_t>(slice));
    ms -= slice;
  }
  serviceSound();
}

bool commandTela(std::string& args) {
  // The argument is upper-cased, but a value read from a variable is not, so "limpa" held in a
  // variable matches none of the words.
  std::string arg = upperLatin1(args);
  // A single letter names the variable holding the operation (taken as is).
  if (arg.size() == 1 && arg[0] >= 'A' && arg[0] <= 'Z') {
    TVariable v;
    v.index = arg[0] - 'A';
    arg = getVariable(v);
  }
  if (arg == "LIMPA") {
    fmwin::clearScreen();
    return true;
  }
  if (arg == "MINIMIZADA" || arg == "NORMAL") {
    platform::setWindowVisible(arg == "NORMAL");
    return true;
  }
  // The position form is "@column,row"; for example, "@10, 5" gives column 10 and row 5.
  if (arg.empty() || arg[0] != '@') return false;
  size_t comma = arg.find(',');
  if (comma == std::string::npos) return false;
  int32_t column = 0, row = 0;
  if (!integerOf(trimmed(arg.substr(1, comma - 1)), column) || !integerOf(trimmed(arg.substr(comma + 1)), row)) {
    return false;
  }
  fmwin::gotoXY(column, row);
  return true;
}

bool commandCor(std::string& args) {
  int32_t c = 0;
  if (!readInteger(args, c)) return false;
  // Only the low byte is kept, so 257 becomes 1.
  fmwin::textColor(static_cast<uint8_t>(c));
  return true;
}

bool commandFundo(std::string& args) {
  int32_t c = 0;
  if (!readInteger(args, c)) return false;
  fmwin::textBackground(static_cast<uint8_t>(c));
  return true;
}

bool commandTitulo(std::string& args) {
  std::string title;
  if (!readValue(args, title)) return false;
  fmwin::setWindowTitle(title);
  return true;
}

bool commandHandle(std::string& args) {
  TVariable target;
  if (!readTarget(args, target)) return false;
  setVariable(target, decimal(static_cast<int64_t>(platform::windowHandle())));
  return true;
}

bool commandBipa(std::string& args) {
  std::string value;
  // Only the value "1" clicks. Anything else, no argument, or an unreadable one beeps, and the
  // command always succeeds.
  if (!args.empty() && readValue(args, value) && value == "1") {
    FmCrt::playClick();
  } else {
    FmCrt::playBeep();
  }
  return true;
}

bool commandAlarme(std::string& args) {
  int32_t frequency = 0, duration = 0;
  if (!readInteger(args, frequency) || !readInteger(args, duration)) return false;
  // Frequency and duration must each be between 0 and 20000. The tone stops once the wait is over.
  if (frequency < 0 || frequency > 20000 || duration < 0 || duration > 20000) return false;
  fmwin::soundTone(static_cast<uint16_t>(frequency));
  waitMilliseconds(duration);
  fmwin::stopTone();
  return true;
}

bool commandFala(std::string& args) {
  // A final & skips waiting for speech to end. With no text, speech is stopped.
  bool noWait = takeFinalAmpersand(args);
  if (args.empty()) {
    FmCrt::stopSpeech();
    if (!noWait) waitForSilence();
    return true;
  }
  std::string text, value;
  while (!args.empty() && readValue(args, value)) text += value;
  FmCrt::speakText(text);
  if (!noWait) waitForSilence();
  return args.empty();
}

bool commandSoletra(std::string& args) {
  std::string text;
  if (!readValue(args, text)) return false;
  // The text is also written to the console, and the command waits for speech to end.
  FmCrt::spellText(text);
  fmwin::write(text);
  waitForSilence();
  return true;
}

bool commandFalaHora(std::string& args) {
  std::string text;
  int32_t hour = 0, minute = 0;
  // Exactly "HH:MM" is required; for example, "09:30" gives hour 9 and minute 30. The ranges of
  // the two numbers are not checked here.
  if (!readValue(args, text) || text.size() != 5 || text[2] != ':' || !integerOf(text.substr(0, 2), hour) ||
      !integerOf(text.substr(3, 2), minute)) {
    return false;
  }
  fmHora::speakTimeOf(hour, minute);
  waitForSilence();
  return true;
}

bool commandMensagem(std::string& args) {
  std::string name;
  if (!readValue(args, name)) return false;
  // The name keeps its letter case: file names differ by case here.
  if (upperLatin1(name).find(".WAV") == std::string::npos) {
    name += ::access(platform::ansiToUtf8(name + ".wav").c_str(), F_OK) == 0 ? ".wav" : ".WAV";
  }
  fmwav::playWaveFile(name);
  return true;
}

// Six values are read: a mode from 0 to 2, then tradutor's VELOCIDADE and servfala's TIPOSAPI,
// VOZ, VELOCIDADE and TOM. A "-1" takes the stored setting instead.
bool commandSintConfig(std::string& args) {
  std::string v[6];
  for (auto& value : v) {
    if (!readValue(args, value)) return false;
  }
  int32_t mode = 0;
  if (!integerOf(v[0], mode) || mode < 0 || mode > 2) return false;
  const char* sections[] = {"tradutor", "servfala", "servfala", "servfala", "servfala"};
  const char* keys[] = {"VELOCIDADE", "TIPOSAPI", "VOZ", "VELOCIDADE", "TOM"};
  int32_t n[5] = {};
  for (int i = 0; i < 5; ++i) {
    std::string value = v[i + 1] == "-1" ? trimmed(FmCrt::readSetting(sections[i], keys[i])) : v[i + 1];
    if (!integerOf(value, n[i])) return false;
  }
  if (mode == 2) {
    std::string sapi = FmCrt::readSetting("TRADUTOR", "SAPI");
    // Mode 2 becomes 1 when the SAPI setting starts with S or s, and 0 otherwise.
    mode = !sapi.empty() && (sapi[0] == 'S' || sapi[0] == 's') ? 1 : 0;
  }
  FmCrt::configureSpeech(n[0], mode == 1, n[1], n[2], n[3], n[4]);
  return true;
}

bool commandEspera(std::string& args) {
  // The status code is reset first, so CHECA reads 0 unless a title wait runs out.
  setStatusCode(0);
  bool milliseconds = false;
  if (startsWithUpper(args, "MS")) {
    milliseconds = true;
    args.erase(0, 2);
    trimLeftInPlace(args);
  }
  int32_t count = 0;
  if (!readInteger(args, count)) return false;
  if (args.empty()) {
    waitMilliseconds(milliseconds ? static_cast<int64_t>(count) : static_cast<int64_t>(count) * 1000);
    return true;
  }
  std::string title;
  // A title that cannot be read ends the command at once with status 0.
  if (!readValue(args, title)) return true;
  // A count with bit 30 set, such as 1073741824, sets status 1 without waiting.
  if (count & (1 << 30)) {
    setStatusCode(1);
    return true;
  }
  std::string wanted = upperLatin1(title);
  // A negative count waits no half-second step at all.
  for (int64_t step = 0; step < static_cast<int64_t>(count) * 2; ++step) {
    if (foregroundTitleHas(wanted)) return true;
    waitMilliseconds(500);
  }
  setStatusCode(1);
  return true;
}

}  // namespace roteira
