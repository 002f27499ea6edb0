// The speech layer: one set of speaking operations over either a speech engine
// (asynchronous) or the built-in voice (synchronous: recorded letters and
// words, diphone speech for runs of letters). Every loop looks at the key
// queue first, so a key stops speech at once and stays queued for the caller.
#include "tradutor/FmCrt_speech.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>

#include "console/FmCrt_console.h"
#include "console/fmAmplia.h"
#include "console/fmwin.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "platform/wave_header.h"
#include "tradutor/fmHora.h"
#include "tradutor/fmdifone.h"
#include "tradutor/fmlenum.h"
#include "tradutor/fmregras.h"
#include "tradutor/fmsapi.h"
#include "tradutor/fmwav.h"
#include "tradutor/speech_log.h"

namespace FmCrt {

// Set only from the result of fmsapi::engineStart in initSpeech or configureSpeech; while true,
// speakText hands whole texts to the engine and isSpeaking also asks the engine.
bool engineActive = false;
bool speakingEnabled = true;
bool echoTypedKeys = true;
bool speakEverything = true;
// The kind given to the last engine start, kept even when the start failed; stopSpeech always
// stops a kind 3 engine, even one that says it is silent.
int engineKind = 5;
// The three pauses are in milliseconds and come from the speed profile; speakPause drops any part
// under a 50 ms step, so 175 gives 150.
int periodPause = 250;
int commaPause = 150;
int colonPause = 200;

namespace {

using speechlog::Call;

// One state for the whole process, reached only through st(), which builds it on first use.
struct SpeechState {
  bool unitStarted = false;
  std::string soundDirectory;
  std::string lettersDirectory;
  // Where letterFile, the dtmf tones and _unknown are read; lettersDirectory serves the recorded
  // names that start with '_'.
  std::string translatorLettersDirectory;
  // Set after each engine utterance and at start-up; waitPendingSpeech waits once for speech to
  // end, then clears it, so a letter never talks over the engine.
  bool utterancePending = true;
  // Set by stopSpeech and cleared when speakWithBuiltInVoice starts; it ends that loop between
  // runs.
  bool stopRequested = false;
  // 2 halves the click (256 to 128 samples) and the beep (512 to 256).
  int soundDivisor = 1;
  // A 44-byte WAV header followed by room for 256 samples; playClick rewrites the header for the
  // current length each time.
  std::array<uint8_t, 44 + 256> clickSound{};
  std::string powerSupplyDirectory = "/sys/class/power_supply";
  std::vector<uint8_t> scratch;  // playWaveBufferAndWait's copy
};

SpeechState& st() {
  static SpeechState s;
  return s;
}

// "Sim" and "s..." give true; empty, "Nao" or anything else gives false.
bool startsWithS(const std::string& value) {
  return !value.empty() && std::toupper(static_cast<unsigned char>(value[0])) == 'S';
}


// Whole-text integer; false for anything else (empty, trailing letters).
bool parseInt(const std::string& text, int& value) { return parseWholeNumber(text, value); }

// The default also comes back when the value is present but is not a whole number, such as "3x".
int intSetting(const std::string& section, const std::string& key, int def) {
  int v = def;
  return parseInt(readSetting(section, key), v) ? v : def;
}

// An empty directory stays empty rather than becoming "/".
std::string withSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// As the wave output opens them: the name as given, else in UTF-8.
bool fileExists(const std::string& path) {
  struct stat sb;
  // A name that exists but is not a regular file gives false without the UTF-8 try.
  if (::stat(path.c_str(), &sb) == 0) return S_ISREG(sb.st_mode);
  return ::stat(platform::ansiToUtf8(path).c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// Only peeks: the key stays queued for whoever reads it next.
bool keyPending() { return fmwin::keyPressed(); }

// Space counts as part of a word run, so a phrase reaches the diphone voice in one piece; every
// byte from 128 up is taken as a letter.
bool isWordChar(uint8_t c) {
  return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
}
bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Start-up of the unit: the FALMIRA switches and the click. Runs on the first
// use of the layer (it reads the settings file, which tests point elsewhere
// before they speak).
void startUnit() {
  SpeechState& s = st();
  // Later calls return at once; every public entry point calls this, so the defaults exist before
  // any directory or switch is read.
  if (s.unitStarted) return;
  s.unitStarted = true;
  // The switches start at their defaults; a value in the settings replaces
  // the default, and a missing one is written with it. This runs at the first
  // use of the layer, so a switch the program changed before then stays as
  // the program set it unless the settings say otherwise.
  auto yesNo = [](const char* key, const char* def, bool& flag) {
    // A value of blanks only counts as missing.
    std::string value = trimBlanks(readSetting("FALMIRA", key));
    if (value.empty()) {
      readSettingOrDefault("FALMIRA", key, def);
    } else {
      flag = startsWithS(value);
    }
  };
  yesNo("FALANDO", "Sim", speakingEnabled);
  s.utterancePending = true;
  // LEGADO changes legacySettings only when the settings give a value; initSpeech later reads it
  // unconditionally.
  if (!trimBlanks(readSetting("FALMIRA", "LEGADO")).empty()) {
    legacySettings = startsWithS(readSetting("FALMIRA", "LEGADO"));
  }
  yesNo("ECOAROPCAO", "Sim", echoTypedKeys);
  yesNo("FALARTUDO", "Sim", speakEverything);
  bool shortSounds = false;
  yesNo("BIPSCLECSCURTOS", "NAO", shortSounds);
  // The length change also reaches playBeep through soundDivisor.
  if (shortSounds) s.soundDivisor = 2;
  // The click: noise on the upper half for its first quarter, then silence.
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> noise(0, 59);
  const int length = 256 / s.soundDivisor;
  uint8_t* samples = s.clickSound.data() + 44;
  for (int i = 0; i < length; ++i) {
    samples[i] = static_cast<uint8_t>(i < length / 4 ? 128 + noise(random) : 128);
  }
  // Until initSpeech says otherwise, the family's own letters directory.
  std::string letters = withSlash(familyDirectory()) + "som/letras/";
  s.lettersDirectory = letters;
  s.translatorLettersDirectory = letters;
}

// Looser than startsWithS: any value not starting with N or n is yes, e.g. "1" or "Sim".
bool yesSwitch(const std::string& value) {
  return !value.empty() && value[0] != 'N' && value[0] != 'n';
}

// The profile keys are installation defaults: a key missing from the user's
// file comes from the machine's settings file.
void loadSpeedProfile(int speed) {
  // The speed is appended to each key name, so speed 3 reads CORTEFON3, PAUSAPONTO3 and so on.
  const std::string n = std::to_string(speed);
  const auto value = [&n](const char* key) { return readInstalledSetting("SINTETIZADOR", key + n); };
  const auto number = [&value](const char* key, int def) {
    int v = def;
    return parseInt(value(key), v) ? v : def;
  };
  // Missing diphone profile keys give 0.
  fmdifone::setDiphoneProfile(number("CORTEFON", 0), number("SOBRAFON", 0), number("INTERPAL", 0));
  fmwav::cutSpeech = yesSwitch(value("CORTAFALA"));
  fmwav::fastPlayback = yesSwitch(value("RAPIDINHO"));
  periodPause = number("PAUSAPONTO", 250);
  commaPause = number("PAUSAVIRG", 150);
  colonPause = number("PAUSADOISPONTOS", 200);
}

// Silence of the given length: a wait in 50 ms steps that a key cuts short;
// into a file written without pacing, the silence itself.
void waitSilently(int milliseconds) {
  if (milliseconds <= 0) return;
  // When output goes to a file, the silence is written as samples of 128; cutting and fast
  // playback are switched off so the silence keeps its length, then restored.
  if (!fmwav::outputIsRealTime()) {
    const bool cut = fmwav::cutSpeech, fast = fmwav::fastPlayback;
    fmwav::cutSpeech = fmwav::fastPlayback = false;
    // 250 ms gives 250 * 11025 / 1000 = 2756 samples.
    std::vector<uint8_t> silence(static_cast<size_t>(milliseconds) * 11025 / 1000, 128);
    fmwav::playWaveData(silence.data(), silence.size(), 11025, 8, 1);
    fmwav::cutSpeech = cut, fmwav::fastPlayback = fast;
    return;
  }
  // Only whole 50 ms steps are waited; once a key is pending, the remaining steps pass without
  // delay.
  for (int step = 0; step < milliseconds / 50; ++step) {
    if (!keyPending()) fmwin::delay(50);
  }
}

// isSpeaking stops speech and returns false when a key is pending, so this wait also ends at a
// key.
void waitWhileSpeaking() {
  while (isSpeaking()) fmwin::waitMessage(10);
}

// The file is named by the byte's decimal code, e.g. 'a' (97) gives "_97.wav".
std::string letterFile(uint8_t c) {
  return st().translatorLettersDirectory + "_" + std::to_string(c) + ".wav";
}

// The pause step of speakText, for a text whose first character is a mark.
void pauseStep(std::string_view text) {
  if (keyPending()) return;
  // The mark's name must not start over speech still playing.
  waitWhileSpeaking();
  const uint8_t c = static_cast<uint8_t>(text[0]);
  const bool spaceFollows = text.size() > 1 && text[1] == ' ';
  speakChar(c);
  // Brackets, colon and semicolon always pause; comma, hyphen and period pause only before a
  // space, so "3.5" or "a,b" run straight on.
  switch (c) {
    case '(': case ')': case ':': case ';':
      speakPause(colonPause);
      break;
    case ',': case '-':
      if (spaceFollows) speakPause(commaPause);
      break;
    case '.':
      if (spaceFollows) speakPause(periodPause);
      break;
    default:
      break;
  }
}

void speakWithBuiltInVoice(std::string_view original) {
  SpeechState& s = st();
  std::string text(original);
  // The added space ends the last run and lets a final period see a following space, so "Fim."
  // gets its period pause.
  text += ' ';
  uint8_t lastSymbol = ' ';
  int repeatCount = 0;
  s.stopRequested = false;
  size_t pos = 0;
  while (!s.stopRequested && pos < text.size()) {
    if (keyPending()) {
      stopSpeech();
      return;
    }
    // Leading zeros are spoken one at a time, so "007" says zero, zero, then seven.
    while (pos < text.size() && text[pos] == '0') {
      speakRecorded("_zero");
      ++pos;
    }
    if (pos >= text.size()) break;
    const uint8_t c = static_cast<uint8_t>(text[pos]);
    if (c >= '1' && c <= '9') {
      size_t end = pos;
      while (end < text.size() && (isDigit(static_cast<uint8_t>(text[end])) || text[end] == '-')) ++end;
      std::string run = text.substr(pos, end - pos);
      // Runs with a hyphen, such as "555-1234", or of seven or more characters are spelled digit
      // by digit; "123456" is read as one number.
      if (run.find('-') != std::string::npos || run.size() >= 7) {
        spellText(run);
      } else {
        // The run here is all digits and at most six long, so the value fits a long long.
        fmlenum::speakWords(fmlenum::numberToWords(std::stoll(run)), false);
      }
      pos = end;
    } else if (isWordChar(c)) {
      size_t end = pos;
      while (end < text.size() && isWordChar(static_cast<uint8_t>(text[end]))) ++end;
      std::string run = text.substr(pos, end - pos);
      // "www" in any case is spelled, not pronounced.
      if (upperCaseLatin1(run) == "WWW") {
        spellText(run);
        pos = end;
      } else {
        // A longer run is spoken 999 characters at a time: the rest is the
        // next pass's run, so nothing of the text is lost.
        if (run.size() > 999) run.resize(999);
        fmwav::trace("difone:" + run);
        // pos then points at the first character that is not part of the run.
        fmdifone::diphoneSpeak(fmregras::textToPhonetic(run));
        pos += run.size();
      }
      // A hyphen inside a word is silent.
      if (pos + 1 < text.size() && text[pos] == '-' && isLetter(static_cast<uint8_t>(text[pos + 1]))) {
        ++pos;
      }
    } else {
      uint8_t choice = c;
      // lastSymbol survives word runs, so symbols count as repeats across them; in "!!!!!" the
      // first four are spoken and the fifth and later give a click each and are otherwise silent.
      if (c == lastSymbol) {
        ++repeatCount;
        if (repeatCount > 3) {
          playClick();
          choice = ' ';
        }
      } else {
        repeatCount = 0;
        lastSymbol = c;
      }
      std::string_view rest(text.data() + pos, text.size() - pos);
      // The hyphen is looked at before the repeat check, so repeated hyphens never click; d is
      // read only when at least two characters follow, e.g. "-5" at the end gives "menos".
      if (rest[0] == '-') {
        const uint8_t d = rest.size() >= 3 ? static_cast<uint8_t>(rest[1]) : ' ';
        if (d == ' ' || d == '-') {
          pauseStep(rest);
        } else if (isDigit(d)) {
          speakRecorded("_MENOS");
        } else {
          speakChar('-');
        }
      } else if (rest.substr(0, 3) == "://") {
        spellText(":");
      } else {
        switch (choice) {
          case '(': case ')': case ',': case '.': case ':': case ';':
            pauseStep(rest);
            break;
          // A silenced repeat arrives here as ' ' and says nothing.
          case ' ': case '\r': case '\n':
            break;
          case '\t':
            speakRecorded("_FON9");
            break;
          default:
            if (!keyPending()) speakChar(c);
            break;
        }
      }
      ++pos;
    }
  }
}

}  // namespace

// Does not start the unit: empty until initSpeech or setSoundDirectories sets it.
const std::string& soundDirectory() { return st().soundDirectory; }
const std::string& lettersDirectory() {
  startUnit();
  return st().lettersDirectory;
}
const std::string& translatorLettersDirectory() {
  startUnit();
  return st().translatorLettersDirectory;
}
// Both letters directories take the same value, replacing any translator directory chosen at
// start-up.
void setSoundDirectories(const std::string& soundDir, const std::string& letters) {
  startUnit();
  st().soundDirectory = withSlash(soundDir);
  st().lettersDirectory = withSlash(letters);
  st().translatorLettersDirectory = st().lettersDirectory;
}
void setPowerSupplyDirectory(const std::string& directory) { st().powerSupplyDirectory = directory; }

// Start and end -------------------------------------------------------------------

bool initSpeech(int speed, const std::string& soundDir) {
  startUnit();
  speechlog::reopen();
  SpeechState& s = st();
  fmAmplia::loadMagnifierSettings();
  // Here a missing LEGADO gives false, unlike in startUnit.
  legacySettings = startsWithS(readSetting("FALMIRA", "LEGADO"));
  // 0 or less reads VELOCIDADE; anything outside 1 to 5 then becomes 3, e.g. 7 gives 3.
  if (speed < 1) speed = intSetting("TRADUTOR", "VELOCIDADE", 0);
  if (speed < 1 || speed > 5) speed = 3;
  loadSpeedProfile(speed);
  // On failure the error is shown, the exit code set to 1, and a line is read so the user sees the
  // message before the console closes.
  int error = fmdifone::diphoneOpen();
  if (error != 0) {
    fmwin::writeLn("Erro de inicializa\xE7\xE3o: " + std::to_string(error));
    fmwin::writeLn("Banco de dados de voz: DIFONES2");
    fmdifone::diphoneClose();
    // The program cannot speak: it ends, and a command-line caller learns it.
    fmwin::setExitCode(1);
    char line[256];
    fmwin::readConsoleLine(line, sizeof line);
    fmwin::closeConsole();
  }
  s.soundDirectory = withSlash(soundDir);
  std::string letters = readSetting("TRADUTOR", "DIRLETRAS");
  if (letters.empty()) letters = withSlash(familyDirectory()) + "som/letras";
  s.lettersDirectory = withSlash(letters);
  // The letters as the translator found them when it opened (the same key,
  // "dirLetras": keys ignore case).
  s.translatorLettersDirectory = fmdifone::translatorLettersDirectory().empty()
                                     ? s.lettersDirectory
                                     : fmdifone::translatorLettersDirectory();
  loadSpeedProfile(speed);
  engineActive = false;
  std::string sapi = readSetting("TRADUTOR", "SAPI");
  // SAPI set to anything not starting with N turns the engine on.
  if (!sapi.empty() && sapi[0] != 'N' && sapi[0] != 'n') {
    int voice = intSetting("SERVFALA", "VOZ", 0);
    int rate = intSetting("SERVFALA", "VELOCIDADE", 0);
    int pitch = intSetting("SERVFALA", "TOM", 0);
    int kind = intSetting("SERVFALA", "TIPOSAPI", 0);
    // Rates above 10 become 0 except for kind 4.
    if (kind != 4 && rate > 10) rate = 0;
    engineActive = fmsapi::engineStart(voice, rate, pitch, kind);
    engineKind = kind;
  }
  // From here on the user can hear it when the settings cannot be saved.
  setSettingsWriteReporter([](const std::string& message) { writeLnAndSpeak(message); });
  // The surface shows the warning itself; the user hears it.
  fmwin::setSizeWarningHandler([](const std::string& text) { speakText(text); });
  // Keys lost by the console are heard as a beep.
  fmwin::setLostKeysHandler([] { playBeep(); });
  if (std::string notice = fmAmplia::takeTerminalNotice(); !notice.empty()) speakText(notice);
  return true;
}

// Waits until speech ends or a key arrives, then releases the engine and the diphone database.
void finishSpeech() {
  startUnit();
  while (isSpeaking()) fmwin::waitMessage(10);
  stopSpeech();
  if (engineActive) {
    fmsapi::engineFinish();
    engineActive = false;
  }
  fmdifone::diphoneClose();
}

// The old engine is always released first; unlike initSpeech, the rate is passed on as given.
void configureSpeech(int speed, bool useEngine, int kind, int voice, int rate, int pitch) {
  startUnit();
  stopSpeech();
  if (engineActive) fmsapi::engineFinish();
  engineActive = false;
  if (speed < 1 || speed > 5) speed = 3;
  loadSpeedProfile(speed);
  if (useEngine) {
    // A voice of 0 falls back to the configured voice.
    if (voice == 0) voice = intSetting("SERVFALA", "VOZ", 0);
    engineActive = fmsapi::engineStart(voice, rate, pitch, kind);
    engineKind = kind;
  }
}

// Speaking ------------------------------------------------------------------------

void speakText(std::string_view text) {
  // Each public speaking call logs its kind and argument through speechlog::Call.
  Call call;
  call.line("texto", text);
  startUnit();
  if (engineActive) {
    while (isSpeaking()) fmwin::waitMessage(10);
    if (!keyPending()) {
      fmsapi::engineSpeak(std::string(text));
      st().utterancePending = true;
    }
    return;
  }
  speakWithBuiltInVoice(text);
}

void writeAndSpeak(std::string_view text) {
  fmwin::write(text);
  speakText(text);
}

void writeLnAndSpeak(std::string_view text) {
  writeAndSpeak(text);
  fmwin::writeLn();
}

void writeNumberAndSpeak(long n) { writeAndSpeak(std::to_string(n)); }

void speakChar(uint8_t c) {
  Call call;
  call.line("letra", std::to_string(c));
  startUnit();
  waitPendingSpeech();
  // Codes 1 to 11 and 13 to 31 are silent; 0 and 12 have recordings and are spoken.
  if ((c >= 1 && c <= 11) || (c >= 13 && c <= 31)) return;
  std::string file = letterFile(c);
  // A byte with no recording plays "símbolo desconhecido".
  if (!fileExists(file)) file = st().translatorLettersDirectory + "_unknown.wav";
  fmwav::playWaveFile(file);
}

void spellText(std::string_view text) {
  Call call;
  call.line("soletra", text);
  startUnit();
  // A key stops spelling before the next character; tabs use their own recording.
  for (char ch : text) {
    if (keyPending()) break;
    if (ch == '\t') {
      speakRecorded("_FON9");
    } else {
      speakChar(static_cast<uint8_t>(ch));
    }
  }
}

namespace {

std::string recordedPath(const std::string& name) {
  const SpeechState& s = st();
  // Names starting with '_' are letters, e.g. "_zero" gives lettersDirectory + "_zero.wav"; others
  // come from the sound directory. Callers pass a non-empty name.
  return (name[0] == '_' ? s.lettersDirectory : s.soundDirectory) + name + ".wav";
}

}  // namespace

void speakRecorded(const std::string& name) {
  Call call;
  call.line("gravado", name);
  startUnit();
  if (name.empty()) return;
  waitPendingSpeech();
  fmwav::playWaveFile(recordedPath(name));
}

bool recordedExists(const std::string& name) {
  startUnit();
  return !name.empty() && fileExists(recordedPath(name));
}

void speakPause(int milliseconds) {
  Call call;
  call.line("pausa", std::to_string(milliseconds));
  fmwav::trace("pausa:" + std::to_string(milliseconds));
  // Rounded down to 50 ms steps: 175 gives 150, and anything under 50 gives no pause.
  waitSilently(milliseconds / 50 * 50);
}

void playClick() {
  Call call;
  call.line("clique");
  fmwav::trace("clique");
  startUnit();
  waitPendingSpeech();
  SpeechState& s = st();
  const bool saved = fmwav::cutSpeech;
  // The speech cutter must not shorten the click; it is restored after the click has played.
  fmwav::cutSpeech = false;
  const uint32_t length = 256u / static_cast<uint32_t>(s.soundDivisor);
  makeWaveHeader(s.clickSound.data(), length, 11025, 8, 1);
  fmwav::playWaveBuffer(s.clickSound.data(), 44 + length);
  waitWhileSpeaking();
  fmwav::cutSpeech = saved;
}

void playBeep() {
  Call call;
  call.line("bipe");
  fmwav::trace("bipe");
  startUnit();
  waitPendingSpeech();
  // Unlike the other sounds, the beep discards every queued key first.
  flushKeyboard();
  // A triangle of period 8 samples, about 11025 / 8 = 1378 Hz at the output rate.
  static constexpr uint8_t triangle[8] = {128, 112, 96, 80, 64, 80, 96, 112};
  const uint32_t length = 512u / static_cast<uint32_t>(st().soundDivisor);
  std::array<uint8_t, 44 + 512> beep{};
  for (uint32_t i = 0; i < length; ++i) beep[44 + i] = triangle[i % 8];
  // The last sample returns to the centre value 128.
  beep[44 + length - 1] = 128;
  makeWaveHeader(beep.data(), length, 11025, 8, 1);
  fmwav::playWaveBuffer(beep.data(), 44 + length);
  waitWhileSpeaking();
}

void playDialTones(std::string_view text) {
  Call call;
  call.line("tons", text);
  startUnit();
  const bool saved = fmwav::fastPlayback;
  // Tones play at full length; fast playback is restored at the end.
  fmwav::fastPlayback = false;
  for (char ch : text) {
    if (keyPending()) break;
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (isDigit(static_cast<uint8_t>(c)) || c == '#' || c == '*') {
      // The tone files name the star key X.
      if (c == '*') c = 'X';
      fmwav::playWaveFile(st().translatorLettersDirectory + "dtmf_" + c + ".wav");
      waitWhileSpeaking();
      // 100 ms between tones; a comma waits 1 s and other characters are skipped.
      waitSilently(100);
    } else if (c == ',') {
      waitSilently(1000);
    }
  }
  fmwav::fastPlayback = saved;
}

namespace {

// The first line, trimmed; a missing file gives "".
std::string readLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return trimBlanks(line);
}

}  // namespace

void speakBatteryStatus() {
  startUnit();
  // The power supplies as the kernel lists them: batteries give the charge,
  // any other supply (mains, USB-C) tells whether external power is present.
  bool haveBattery = false;
  int charge = 0;
  int externalSupplies = 0;
  bool externalOnline = false;
  // A directory that cannot be opened leaves no battery, so "sem bateria" is spoken.
  if (DIR* dir = ::opendir(st().powerSupplyDirectory.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      // Skips ".", ".." and hidden entries.
      if (e->d_name[0] == '.') continue;
      std::string base = st().powerSupplyDirectory + "/" + e->d_name + "/";
      std::string type = readLineOf(base + "type");
      if (type == "Battery") {
        int value = 0;
        // Only the first battery with a readable capacity counts, clamped to 0..100; e.g. 87 is
        // spoken from "87%".
        if (!haveBattery && parseInt(readLineOf(base + "capacity"), value)) {
          haveBattery = true;
          charge = std::clamp(value, 0, 100);
        }
      } else if (!type.empty()) {
        ++externalSupplies;
        if (readLineOf(base + "online") == "1") externalOnline = true;
      }
    }
    ::closedir(dir);
  }
  if (!haveBattery) {
    speakRecorded("_SEMBAT");
  } else {
    speakText(std::to_string(charge) + "%");
  }
  // "sem energia externa" only when some external supply exists and none is online.
  if (externalSupplies > 0 && !externalOnline) speakRecorded("_SEMENER");
}

// Control -------------------------------------------------------------------------

bool isSpeaking() {
  // Asking has a side effect: a pending key stops all speech and reports silence.
  if (keyPending()) {
    stopSpeech();
    return false;
  }
  if (engineActive) return fmwav::wavePlaying() || fmsapi::engineIsSpeaking(false);
  return fmwav::wavePlaying();
}

void waitPendingSpeech() {
  SpeechState& s = st();
  // Waits only once per utterance; later calls return at once until speech sets the flag again.
  if (!s.utterancePending) return;
  while (isSpeaking()) fmwin::waitMessage(10);
  s.utterancePending = false;
}

void stopSpeech() {
  fmwav::waveStop();
  st().stopRequested = true;
  // The engine is stopped only when it reports speech, except for kind 3, which is always stopped.
  if (engineActive && (fmsapi::engineIsSpeaking(false) || engineKind == 3)) fmsapi::engineStop();
  // Waits in this layer poll with short timeouts, so the change is seen at
  // once without a message to wake them.
}

// Keys ------------------------------------------------------------------------------

uint8_t readKeyWithEcho() {
  // The key is echoed after speech stops, so the echo is never delayed by an earlier utterance.
  uint8_t key = fmwin::readKey();
  stopSpeech();
  speakChar(key);
  return key;
}

void readKeyEchoClock(uint8_t& key, uint8_t& extended) {
  for (;;) {
    waitWhileSpeaking();
    extended = ' ';
    key = fmwin::readKey();
    // 222 and 223 are dropped and the next key read in their place.
    if (key == 222 || key == 223) key = fmwin::readKey();
    // A zero key is followed by an extended code; after 16, 17 or 18 one more key is read into
    // key.
    if (key == 0) {
      extended = fmwin::readKey();
      if (extended == 16 || extended == 17 || extended == 18) key = fmwin::readKey();
    }
    // Extended code 66 speaks the time and 101 the date, then the loop waits for another key.
    if (key == 0 && extended == 66) {
      fmHora::speakTime();
      continue;
    }
    if (key == 0 && extended == 101) {
      fmHora::speakDate();
      continue;
    }
    break;
  }
  // Only keys from 32 up are shown; they are spoken only when echoTypedKeys is on.
  if (key >= 32) {
    fmwin::write(std::string(1, static_cast<char>(key)));
    if (echoTypedKeys) speakChar(key);
  }
}

void flushKeyboard() {
  while (fmwin::keyPressed()) fmwin::readKey();
}

// Utilities ---------------------------------------------------------------------------

std::string upperCaseLatin1(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 'a' && c <= 'z') {
      ch = static_cast<char>(c - 32);
    } else if (c >= 224) {
      ch = static_cast<char>(c - 32);
    }
  }
  return out;
}

namespace {

// Built at compile time: ASCII stays, except that lower case goes to upper; every byte from 128 up
// not set below maps to 254, e.g. 233 gives 'E' and 199 gives 'C'.
constexpr std::array<uint8_t, 256> noAccentsTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  for (int i = 'a'; i <= 'z'; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(i - 32);
  for (int i = 128; i < 256; ++i) t[static_cast<size_t>(i)] = 254;
  auto set = [&t](int from, int to, char letter) {
    for (int i = from; i <= to; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(letter);
  };
  set(131, 134, 'A'), set(142, 143, 'A'), set(160, 160, 'A'), set(192, 197, 'A'), set(224, 229, 'A');
  set(128, 128, 'C'), set(135, 135, 'C'), set(199, 199, 'C'), set(231, 231, 'C');
  set(130, 130, 'E'), set(136, 138, 'E'), set(144, 144, 'E'), set(200, 203, 'E'), set(232, 235, 'E');
  set(139, 141, 'I'), set(161, 161, 'I'), set(204, 207, 'I'), set(236, 239, 'I');
  set(164, 165, 'N'), set(209, 209, 'N'), set(241, 241, 'N');
  set(147, 149, 'O'), set(153, 153, 'O'), set(162, 162, 'O'), set(210, 214, 'O'), set(242, 246, 'O');
  set(129, 129, 'U'), set(150, 151, 'U'), set(154, 154, 'U'), set(163, 163, 'U'), set(217, 220, 'U');
  set(249, 252, 'U');
  set(215, 215, 'X'), set(247, 247, 'X');
  set(152, 152, 'Y'), set(221, 221, 'Y'), set(253, 253, 'Y');
  // 198 and 230 both map to 145 rather than to a letter.
  t[198] = 145;
  t[230] = 145;
  return t;
}

constexpr std::array<uint8_t, 256> noAccents = noAccentsTable();

}  // namespace

std::string upperCaseNoAccents(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(noAccents[static_cast<uint8_t>(ch)]);
  return out;
}

void makeWaveHeader(uint8_t* h, uint32_t dataSize, uint32_t sampleRate, uint16_t bitsPerSample,
                    uint16_t channels) {
  // The block align of the template, never recomputed.
  platform::writeWaveHeader(h, dataSize, sampleRate, bitsPerSample, channels, 1);
}

void playWaveBufferAndWait(const std::vector<uint8_t>& wave) {
  // The wave output may rewrite the samples in place (speech cutter).
  std::vector<uint8_t>& copy = st().scratch;
  copy.assign(wave.begin(), wave.end());
  playWaveImageAndWait(copy.data(), copy.size());
}

void playWaveImageAndWait(uint8_t* image, size_t size) {
  startUnit();
  // Speech already playing ends first; then the image plays and this waits until it ends or a key
  // arrives.
  waitPendingSpeech();
  fmwav::playWaveBuffer(image, size);
  while (isSpeaking()) fmwin::waitMessage(10);
}

void openWithAssociatedProgram(const std::string& target) {
  startUnit();
  std::vector<std::string> argv;
  auto starts = [&target](const char* prefix) {
    return target.compare(0, std::strlen(prefix), prefix) == 0;
  };
  auto openDocument = [](std::string what) {
    return std::vector<std::string>{"xdg-open", std::move(what)};
  };
  if (starts("http://") || starts("https://") || starts("www.")) {
    std::string program = readSetting("FALMIRA", "PROG.HTM");
    std::string address = starts("www.") ? "http://" + target : target;
    argv = program.empty() ? openDocument(address) : std::vector<std::string>{program, address};
  } else {
    // The extension is the three characters after the first dot, upper-cased: "a.b.txt" gives
    // "B.T"; with no dot, the first three characters are used.
    size_t dot = target.find('.');
    std::string ext = upperCaseLatin1(dot == std::string::npos ? target.substr(0, 3)
                                                               : target.substr(dot + 1, 3));
    // EXE and COM targets are run themselves; a relative name is made absolute from the current
    // directory.
    if (ext == "EXE" || ext == "COM") {
      std::string program = target;
      if (program.empty() || program[0] != '/') {
        char cwd[4096];
        std::string dir = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        program = withSlash(dir) + target;
      }
      argv = {program};
    } else {
      // Other extensions use the PROG. key of that extension, e.g. PROG.DOC, else xdg-open.
      std::string program = readSetting("FALMIRA", "PROG." + ext);
      argv = program.empty() ? openDocument(target) : std::vector<std::string>{program, target};
    }
  }
  while (isSpeaking()) fmwin::waitMessage(10);
  // When the program is not found, nothing is started and nothing is said.
  std::string path = platform::findProgram(argv[0], familyDirectory());
  if (!path.empty()) {
    argv[0] = path;
    platform::SpawnOptions options;
    options.hidden = true;
    // The program runs hidden and detached, so this returns without waiting for it.
    options.detached = true;
    platform::spawnProgram(argv, options);
  }
  while (isSpeaking()) fmwin::waitMessage(10);
}

}  // namespace FmCrt
