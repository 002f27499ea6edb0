// The speech layer's built-in voice, observed through the wave output's trace
// (files asked to play, diphone runs, number words, pauses, clicks) and through
// the speech log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/audio.h"
#include "tests/support/test_env.h"
#include "tests/tradutor/wave_fixtures.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmHora.h"
#include "tradutor/fmlenum.h"
#include "tradutor/fmsapi.h"
#include "tradutor/fmwav.h"
#include "tradutor/speech_log.h"

namespace {

using Events = std::vector<std::string>;

// Fixture for the built-in voice: a scratch letters directory with a short wave for byte codes 0
// to 255 and for the named prompts, sound output kept in memory in log->blocks, and every trace
// event from the wave layer collected into events. FmCrt and fmwav settings are globals that
// outlive a test, so SetUp resets each one the tests below depend on.
class Speech : public ::testing::Test {
 protected:
  void SetUp() override {
    letters = settings.root() + "/letras/";
    sounds = settings.root() + "/sons/";
    std::filesystem::create_directories(letters);
    std::filesystem::create_directories(sounds);
    // One small valid wave is shared by every letter and prompt file. Tests that care about sizes
    // or contents write their own files over these.
    const std::string tiny = wavefix::str(wavefix::wave(wavefix::ramp(50)));
    for (int c = 0; c < 256; ++c) {
      // Code 200 gets no file on purpose, so speakChar(200) shows the fallback to _unknown.
      if (c != 200) testenv::writeFile(letters + "_" + std::to_string(c) + ".wav", tiny);
    }
    // Prompts the speech layer reaches for: _zero for leading zeros, _MENOS for a leading minus,
    // _FON9 for a tab, the hour words, and the two battery messages.
    for (const char* name : {"_unknown", "_zero", "_MENOS", "_FON9", "_hora", "_horas", "_EHORA",
                             "_SEMBAT", "_SEMENER"}) {
      testenv::writeFile(letters + name + ".wav", tiny);
    }
    log = std::make_shared<platform::MemoryAudioLog>();
    fmwav::useOutput(platform::makeMemoryAudioOutput(log));
    // Other tests set these flags (click, dial tones, speed profiles), so each test starts from
    // normal playback.
    fmwav::cutSpeech = false;
    fmwav::fastPlayback = false;
    FmCrt::setSoundDirectories(sounds, letters);
    FmCrt::speakEverything = true;
    // The pause lengths here are the numbers that show up as pausa:250, pausa:150 and pausa:200 in
    // the expected traces.
    FmCrt::periodPause = 250;
    FmCrt::commaPause = 150;
    FmCrt::colonPause = 200;
    // A key left queued by an earlier test would silence all speech in this one.
    fmwin::clearKeyQueue();
    // The callback captures this, so TearDown clears it before the fixture goes away.
    fmwav::setTrace([this](const std::string& e) { record(e); });
  }
  void TearDown() override {
    fmwav::setTrace(nullptr);
    fmwin::clearKeyQueue();
  }
  // Files as their names without directory and ".wav"; runs of nothing but
  // blanks (the space speakText appends, the blank after a number) left out.
  void record(const std::string& e) {
    // Seven is the length of "difone:". A diphone run made only of spaces is dropped, so "difone:
    // " is dropped and "difone: b " is kept.
    if (e.rfind("difone:", 0) == 0 && e.find_first_not_of(' ', 7) == std::string::npos) return;
    // Only files under the letters directory are shortened, for example letters + "_65.wav"
    // becomes "_65". Files from the sounds directory keep their full path, as
    // RecordedPromptsComeFromTheirDirectories expects.
    if (e.rfind(letters, 0) == 0 && e.size() > 4 && e.compare(e.size() - 4, 4, ".wav") == 0) {
      events.push_back(e.substr(letters.size(), e.size() - letters.size() - 4));
      return;
    }
    events.push_back(e);
  }
  // Swapping leaves events empty, so each check sees only what happened since the last take.
  Events take() {
    Events e;
    e.swap(events);
    return e;
  }
  void pressKey(uint8_t k) { fmwin::queueKey(&k, 1); }

  testenv::ScratchSettings settings;
  std::string letters, sounds;
  std::shared_ptr<platform::MemoryAudioLog> log;
  Events events;
};

// Each text maps to the exact trace it must produce. Worked cases: "007" speaks one _zero per
// leading zero and then the rest in words. Six digits (123456) become one word run, while seven
// (1234567) are read one digit at a time. Five '=' play four letters and a click.
TEST_F(Speech, SpeakTextRules) {
  struct Case {
    const char* text;
    Events expected;
  } cases[] = {
      {"007", {"_zero", "_zero", "palavras:_sete"}},
      {"-5", {"_MENOS", "palavras:_cinco"}},
      {"5-3", {"_53", "_45", "_51"}},
      {"2024-01-05", {"_50", "_48", "_50", "_52", "_45", "_48", "_49", "_45", "_48", "_53"}},
      {"1234567", {"_49", "_50", "_51", "_52", "_53", "_54", "_55"}},
      {"123456",
       {"palavras:_cento _e _vinte _e _tres _mil _e _quatroc _e _cinquen _e _seis"}},
      {"17", {"palavras:_dezeset"}},
      {"www.", {"_119", "_119", "_119", "_46", "pausa:250"}},
      {"www", {"difone:www "}},
      {"WwW.x", {"_87", "_119", "_87", "_46", "difone:x "}},
      {"guarda-chuva", {"difone:guarda", "difone:chuva "}},
      {"a - b", {"difone:a ", "_45", "pausa:150", "difone: b "}},
      {"=====", {"_61", "_61", "_61", "_61", "clique"}},
      {"-----", {"_45", "_45", "_45", "_45", "clique", "_45", "pausa:150"}},
      {"a.b.c.d.e.",
       {"difone:a", "_46", "difone:b", "_46", "difone:c", "_46", "difone:d", "_46", "difone:e",
        "clique"}},
      {"Ol\xE1, mundo.", {"difone:Ol\xE1", "_44", "pausa:150", "difone: mundo", "_46", "pausa:250"}},
      {"http://x", {"difone:http", "_58", "_47", "_47", "difone:x "}},
      {"a\tb\r\n", {"difone:a", "_FON9", "difone:b"}},
      {"(x);", {"_40", "pausa:200", "difone:x", "_41", "pausa:200", "_59", "pausa:200"}},
      {"-x", {"_45", "difone:x "}},
  };
  // Every case is checked on its own, so state carried from one call into the next shows up as a
  // mismatch.
  for (const Case& c : cases) {
    FmCrt::speakText(c.text);
    EXPECT_EQ(take(), c.expected) << c.text;
  }
}

// 1500 letters split as 999 + 501 = 1500. Only the last piece carries the trailing space that
// speakText appends.
TEST_F(Speech, LongRunsOfLettersAreSpokenInPiecesOf999) {
  FmCrt::speakText(std::string(1500, 'a'));
  Events e = take();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], "difone:" + std::string(999, 'a'));
  EXPECT_EQ(e[1], "difone:" + std::string(501, 'a') + " ");
}

// With a key already queued, speakText and spellText produce no trace at all and play nothing.
// speakPause is still traced. The key is not consumed: it is still there to be read afterwards.
TEST_F(Speech, APendingKeyStopsSpeechAndStaysQueued) {
  pressKey('k');
  FmCrt::speakText("abc 123 ===");
  FmCrt::spellText("xyz");
  FmCrt::speakPause(1000);
  EXPECT_EQ(take(), (Events{"pausa:1000"}));
  EXPECT_TRUE(log->blocks.empty());
  EXPECT_EQ(fmwin::keyCount(), 1);
  EXPECT_FALSE(FmCrt::isSpeaking());
  EXPECT_EQ(fmwin::readKey(), 'k');
}

// 65 plays its own file, 200 has none and falls back to _unknown, 5 and 31 give no event at all,
// and 0 and 12 play their files.
TEST_F(Speech, LettersFallBackToUnknownAndControlCodesAreSilent) {
  FmCrt::speakChar(65);
  FmCrt::speakChar(200);
  FmCrt::speakChar(5);
  FmCrt::speakChar(31);
  FmCrt::speakChar(0);
  FmCrt::speakChar(12);
  EXPECT_EQ(take(), (Events{"_65", "_unknown", "_0", "_12"}));
  // With the fallback file gone too, the event is still traced but no sound block is added.
  std::filesystem::remove(letters + "_unknown.wav");
  size_t blocks = log->blocks.size();
  FmCrt::speakChar(200);
  EXPECT_EQ(take(), (Events{"_unknown"}));
  EXPECT_EQ(log->blocks.size(), blocks);  // nothing played
}

// Names without a leading underscore are looked up in the sounds directory, names with one in the
// letters directory. So "_RVQBUSCA" is false even though RVQBUSCA.wav exists. speakRecorded traces
// a missing plain name (NADA) but nothing for an empty name, which gives three events.
TEST_F(Speech, RecordedPromptsComeFromTheirDirectories) {
  testenv::writeFile(sounds + "RVQBUSCA.wav", wavefix::str(wavefix::wave(wavefix::ramp(80))));
  EXPECT_TRUE(FmCrt::recordedExists("RVQBUSCA"));
  EXPECT_TRUE(FmCrt::recordedExists("_zero"));
  EXPECT_FALSE(FmCrt::recordedExists("_RVQBUSCA"));
  EXPECT_FALSE(FmCrt::recordedExists("NADA"));
  EXPECT_FALSE(FmCrt::recordedExists(""));
  FmCrt::speakRecorded("RVQBUSCA");
  FmCrt::speakRecorded("_zero");
  FmCrt::speakRecorded("NADA");
  FmCrt::speakRecorded("");
  Events e = take();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], sounds + "RVQBUSCA.wav");
  EXPECT_EQ(e[1], "_zero");
  EXPECT_EQ(e[2], sounds + "NADA.wav");
}

// playClick leaves cutSpeech as it found it. Each sound is one block.
TEST_F(Speech, ClickAndBeepAreTheirShortSounds) {
  fmwav::cutSpeech = true;
  FmCrt::playClick();
  EXPECT_TRUE(fmwav::cutSpeech);
  FmCrt::playBeep();
  ASSERT_EQ(log->blocks.size(), 2u);
  const auto& click = log->blocks[0].bytes;
  ASSERT_EQ(click.size(), 256u);
  // The click is 64 samples at or above the 128 midpoint, then silence at exactly 128 up to 256
  // bytes.
  for (size_t i = 0; i < 64; ++i) ASSERT_TRUE(click[i] >= 128 && click[i] <= 187) << i;
  for (size_t i = 64; i < 256; ++i) ASSERT_EQ(click[i], 128) << i;
  const auto& beep = log->blocks[1].bytes;
  ASSERT_EQ(beep.size(), 512u);
  const uint8_t triangle[8] = {128, 112, 96, 80, 64, 80, 96, 112};
  // The beep repeats an 8-sample shape, so beep[9] is triangle[1] = 112, and its very last byte
  // returns to 128.
  for (size_t i = 0; i + 1 < 512; ++i) ASSERT_EQ(beep[i], triangle[i % 8]) << i;
  EXPECT_EQ(beep[511], 128);
}

// "1a*#" gives three tones: '*' plays dtmf_X, and 'a' plays nothing. fastPlayback is left as it
// was, and every tone block plays at 11025 Hz.
TEST_F(Speech, DialTonesPlayTheirFiles) {
  for (const char* t : {"dtmf_1", "dtmf_X", "dtmf_#"}) {
    testenv::writeFile(letters + t + ".wav", wavefix::str(wavefix::wave(wavefix::ramp(30))));
  }
  fmwav::fastPlayback = true;
  FmCrt::playDialTones("1a*#");
  EXPECT_TRUE(fmwav::fastPlayback);
  EXPECT_EQ(take(), (Events{"dtmf_1", "dtmf_X", "dtmf_#"}));
  for (const auto& b : log->blocks) EXPECT_EQ(b.format.rate, 11025u);
}

// Each case reads a power-supply tree of type/online/capacity files. A battery reads its capacity
// in words followed by _37. _SEMENER is added only when the mains entry reports 0. With no battery
// entry, or an empty tree, the result is _SEMBAT.
TEST_F(Speech, BatteryStatusFromThePowerSupplies) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    Events expected;
  } cases[] = {
      {"no battery", {{"AC/type", "Mains"}, {"AC/online", "1"}}, {"_SEMBAT"}},
      {"on battery",
       {{"BAT0/type", "Battery"}, {"BAT0/capacity", "85"}, {"AC/type", "Mains"}, {"AC/online", "0"}},
       {"palavras:_oitenta _e _cinco", "_37", "_SEMENER"}},
      {"on mains", {{"BAT0/type", "Battery"}, {"BAT0/capacity", "100"}, {"ACAD/type", "Mains"},
                    {"ACAD/online", "1"}},
       {"palavras:_cem", "_37"}},
      {"nothing known", {}, {"_SEMBAT"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh directory per case, so files from one case cannot leak into the next.
    std::string dir = settings.root() + "/power" + std::to_string(n++);
    std::filesystem::create_directories(dir);
    for (const auto& [name, value] : c.files) testenv::writeFile(dir + "/" + name, value + "\n");
    FmCrt::setPowerSupplyDirectory(dir);
    FmCrt::speakBatteryStatus();
    EXPECT_EQ(take(), c.expected) << c.what;
  }
}

TEST_F(Speech, UpperCaseFoldings) {
  // Bytes 0xE0 to 0xFF, 0xF7 and 0xFF included, each lose 0x20. 0xDF, 0xC0, 0xAA and 0x80 pass
  // unchanged.
  EXPECT_EQ(FmCrt::upperCaseLatin1("abz AZ 09 \xE0\xE7\xF7\xFF\xDF\xC0\xAA\x80"),
            "ABZ AZ 09 \xC0\xC7\xD7\xDF\xDF\xC0\xAA\x80");
  struct Case {
    uint8_t from, to;
  } cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'1', '1'}, {'@', '@'}, {131, 'A'}, {143, 'A'}, {160, 'A'},
      {197, 'A'}, {229, 'A'}, {128, 'C'}, {135, 'C'}, {199, 'C'}, {231, 'C'}, {130, 'E'},
      {144, 'E'}, {203, 'E'}, {235, 'E'}, {139, 'I'}, {161, 'I'}, {207, 'I'}, {239, 'I'},
      {164, 'N'}, {165, 'N'}, {209, 'N'}, {241, 'N'}, {147, 'O'}, {153, 'O'}, {162, 'O'},
      {214, 'O'}, {246, 'O'}, {129, 'U'}, {154, 'U'}, {163, 'U'}, {220, 'U'}, {252, 'U'},
      {215, 'X'}, {247, 'X'}, {152, 'Y'}, {221, 'Y'}, {253, 'Y'}, {198, 145}, {230, 145},
      {145, 254}, {146, 254}, {155, 254}, {159, 254}, {166, 254}, {191, 254}, {208, 254},
      {216, 254}, {222, 254}, {223, 254}, {240, 254}, {248, 254}, {254, 254}, {255, 254},
  };
  // Each byte is folded on its own; the table gives the single result byte expected for each
  // input.
  for (const Case& c : cases) {
    std::string in(1, static_cast<char>(c.from));
    EXPECT_EQ(static_cast<uint8_t>(FmCrt::upperCaseNoAccents(in)[0]), c.to) << int(c.from);
  }
}

TEST_F(Speech, WaveHeaderIsTheCanonicalOne) {
  uint8_t h[44];
  // The header must match wavefix::wave for the same data length, rate, bits and channels, except
  // for the two block-align bytes.
  FmCrt::makeWaveHeader(h, 1000, 22050, 16, 2);
  std::vector<uint8_t> expected = wavefix::wave(std::vector<uint8_t>(1000, 0), 22050, 16, 2);
  expected[32] = 1;  // block align stays 1
  expected[33] = 0;
  EXPECT_TRUE(std::equal(h, h + 44, expected.begin()));
}

// The speech log -------------------------------------------------------------------

class SpeechLog : public Speech {
 protected:
  // The log path is read from the settings only when reopen is called, so the setting is written
  // first.
  void SetUp() override {
    Speech::SetUp();
    logPath = settings.root() + "/fala.log";
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", logPath);
    FmCrt::speechlog::reopen();
  }
  void TearDown() override {
    // Emptying the path and reopening before the base TearDown keeps later tests from writing to
    // this file.
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", "");
    FmCrt::speechlog::reopen();
    Speech::TearDown();
  }
  // The lines without their times; every line must start with one.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(testenv::readFile(logPath));
    std::string line;
    static const std::regex timed("^([0-9]+) (.*)$");
    while (std::getline(in, line)) {
      std::smatch m;
      // A line without the leading number and space fails here and is then kept whole in the
      // result.
      EXPECT_TRUE(std::regex_match(line, m, timed)) << line;
      out.push_back(m.size() > 2 ? m[2].str() : line);
    }
    return out;
  }
  std::string logPath;
};

// Each public call adds exactly one line, even when it speaks through other calls. Windows-1252
// text is written as UTF-8 (0xE1 becomes two bytes, 0x80 three). Tab, CR and LF appear as \t, \r
// and \n. writeAndSpeak logs as texto.
TEST_F(SpeechLog, OneLinePerOutsideCall) {
  FmCrt::speakText("Ol\xE1\tfim\r\n 12. ");
  FmCrt::spellText("ab");
  FmCrt::speakChar(65);
  FmCrt::speakRecorded("_zero");
  FmCrt::playClick();
  FmCrt::playBeep();
  FmCrt::speakPause(120);
  FmCrt::playDialTones("1#");
  fmHora::speakTime();
  fmHora::speakDate();
  FmCrt::writeAndSpeak("====== \x80");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "texto: Ol\xC3\xA1\\tfim\\r\\n 12. ",
                         "soletra: ab",
                         "letra: 65",
                         "gravado: _zero",
                         "clique",
                         "bipe",
                         "pausa: 120",
                         "tons: 1#",
                         "hora",
                         "data",
                         "texto: ====== \xE2\x82\xAC",
                     }));
  struct stat sb;
  ASSERT_EQ(::stat(logPath.c_str(), &sb), 0);
  // The log file is created readable and writable by its owner only.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST_F(SpeechLog, ControlCharactersAreEscaped) {
  // The literal is split before "0" so that \x9D stays one byte and is not read as the escape
  // \x9D0.
  FmCrt::speakText("t\x1B]52;c;eA==\x07\x90q\x7F\x9D" "0\x81\x8D\x8F\x01");
  // The escape byte, 0x07, 0x7F and the listed upper-half codes are all written as lowercase \xNN,
  // so the log holds no raw control bytes.
  EXPECT_EQ(lines(), (std::vector<std::string>{"texto: t\\x1b]52;c;eA==\\x07\\x90q\\x7f\\x9d" "0\\x81\\x8d\\x8f\\x01"}));
}

// A call silenced by a pending key is still logged. The key read back with echo is logged as a
// letter: 'q' is 113.
TEST_F(SpeechLog, CallsSilencedByAKeyAreLoggedAndEchoesAreLetters) {
  pressKey('q');
  FmCrt::speakText("nada");
  EXPECT_EQ(FmCrt::readKeyWithEcho(), 'q');
  EXPECT_EQ(lines(), (std::vector<std::string>{"texto: nada", "letra: 113"}));
}

// Two two-byte entries starting with 0 (carrying 66 and 101) speak the time and then the date. The
// prompt keeps reading until 'x', which is returned with extended set to ' ' and echoed as letra:
// 120.
TEST_F(SpeechLog, TheClockKeysOfAPromptSpeakTimeAndDate) {
  const uint8_t keys[] = {0, 66, 0, 101, 'x'};
  fmwin::queueKey(keys, 2);
  fmwin::queueKey(keys + 2, 2);
  fmwin::queueKey(keys + 4, 1);
  uint8_t key = 0, extended = 0;
  FmCrt::readKeyEchoClock(key, extended);
  EXPECT_EQ(key, 'x');
  EXPECT_EQ(extended, ' ');
  EXPECT_EQ(lines(), (std::vector<std::string>{"hora", "data", "letra: 120"}));
}

// Numbers, time and date -------------------------------------------------------------

TEST(NumberWords, GroupsScalesAndConnectors) {
  // Scale words end in a space when nothing follows (1000 is "mil "), and "e" joins each following
  // group: 1120 is "mil e cento e vinte", and 1001000 is "um milhão e um mil ".
  struct Case {
    long long n;
    const char* words;
  } cases[] = {
      {0, "zero"},
      {1, "um"},
      {10, "dez"},
      {17, "dezessete"},
      {21, "vinte e um"},
      {100, "cem"},
      {101, "cento e um"},
      {110, "cento e dez"},
      {999, "novecentos e noventa e nove"},
      {1000, "mil "},
      {1001, "mil e um"},
      {1100, "mil e cem"},
      {1120, "mil e cento e vinte"},
      {2005, "dois mil e cinco"},
      {2024, "dois mil e vinte e quatro"},
      {123456, "cento e vinte e tres mil e quatrocentos e cinquenta e seis"},
      {1000000, "um milh\xE3o "},
      {2000000, "dois milh\xF5" "es "},
      {1001000, "um milh\xE3o e um mil "},
      {1000001, "um milh\xE3o e um"},
      {2000000000, "dois bilh\xF5" "es "},
      {1000000000000LL, "um trilh\xE3o "},
      {999999999999999LL,
       "novecentos e noventa e nove trilh\xF5" "es novecentos e noventa e nove bilh\xF5"
       "es novecentos e noventa e nove milh\xF5" "es novecentos e noventa e nove mil e novecentos "
       "e noventa e nove"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmlenum::numberToWords(c.n), c.words) << c.n;
}

// Words become file names of at most eight characters with the accent dropped ("milhões" gives
// _milhoes, "trilhões" gives _trilhoe). feminine changes um to _uma and dois to _duas. Blank space
// yields no file, so "" gives an empty list.
TEST(NumberWords, FileNames) {
  struct Case {
    const char* words;
    bool feminine;
    std::vector<std::string> files;
  } cases[] = {
      {"um", true, {"_uma"}},
      {"dois", true, {"_duas"}},
      {"dois", false, {"_dois"}},
      {"vinte e um", true, {"_vinte", "_e", "_uma"}},
      {"um mil ", true, {"_um", "_mil"}},
      {"dezessete", false, {"_dezeset"}},
      {"dezesseis", false, {"_dezesse"}},
      {"quatrocentos e cinquenta", false, {"_quatroc", "_e", "_cinquen"}},
      {"duzentos", false, {"_duzento"}},
      {"um milh\xE3o e um mil ", false, {"_um", "_milhao", "_e", "_um", "_mil"}},
      {"dois milh\xF5" "es ", false, {"_dois", "_milhoes"}},
      {"tres trilh\xF5" "es ", false, {"_tres", "_trilhoe"}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmlenum::wordFileNames(c.words, c.feminine), c.files) << c.words;
  }
}

// _um is 30 bytes, shorter than a wave header, and adds no sound. The two 100-byte words are
// joined into one block.
TEST_F(Speech, WordsAreJoinedIntoOneSoundAndNeverOverrunTheBuffer) {
  const std::string a = wavefix::str(wavefix::wave(std::vector<uint8_t>(100, 60)));
  const std::string big = wavefix::str(wavefix::wave(std::vector<uint8_t>(40000, 70)));
  testenv::writeFile(letters + "_vinte.wav", a);
  testenv::writeFile(letters + "_e.wav", a);
  testenv::writeFile(letters + "_um.wav", std::string(30, 'R'));  // shorter than a header
  testenv::writeFile(letters + "_mil.wav", big);
  fmlenum::speakWords("vinte e um", false);
  ASSERT_EQ(log->blocks.size(), 1u);  // one sound, padded to the shortest block
  EXPECT_EQ(log->blocks[0].bytes.size(), 256u);
  EXPECT_EQ(std::count(log->blocks[0].bytes.begin(), log->blocks[0].bytes.end(), 60), 199);
  log->blocks.clear();
  // 100 + 40000 + 100 = 40200 bytes of sound. All of it arrives; only the last block is short, and
  // its 100 bytes are padded with 156 to reach 256.
  fmlenum::speakWords("vinte mil e", false);
  size_t total = 0;
  for (const auto& b : log->blocks) total += b.bytes.size();
  EXPECT_EQ(total, 100u + 40000u + 100u + 156u);  // the short last block padded to 256
}

TEST(DayOfWeek, KnownDates) {
  struct Case {
    int d, m, y, weekday;
  } cases[] = {{1, 1, 2000, 6}, {29, 2, 2024, 4}, {1, 2, 2024, 4}, {16, 12, 2026, 3},
               {4, 7, 1776, 4}, {31, 12, 1999, 5}, {1, 3, 2100, 1}};
  // 0 is Sunday: 1 Jan 2000 was a Saturday (6). 1 Mar 2100 is a Monday (1), which checks that 2100
  // is not a leap year.
  for (const Case& c : cases) EXPECT_EQ(fmHora::dayOfWeek(c.d, c.m, c.y), c.weekday) << c.y;
}

TEST(DurationText, HoursMinutesAndSecondsWithTheirSingulars) {
  struct Case {
    long long seconds;
    const char* text;
  } cases[] = {{0, "0 segundos"},
               {-5, "0 segundos"},
               {1, "1 segundo"},
               {60, "1 minuto"},
               {190, "3 minutos e 10 segundos"},
               {725, "12 minutos e 5 segundos"},
               {3600, "1 hora"},
               {3725, "1 hora, 2 minutos e 5 segundos"},
               {7201, "2 horas e 1 segundo"}};
  // A negative count reads as 0 segundos. Parts that are zero are left out. The last two parts are
  // joined by "e" and any earlier one by a comma, so 3725 gives "1 hora, 2 minutos e 5 segundos".
  for (const Case& c : cases) EXPECT_EQ(fmHora::durationText(c.seconds), c.text) << c.seconds;
}

TEST_F(Speech, TimeAndDateInWords) {
  struct Case {
    int hour, minute;
    bool everything;
    Events expected;
  } cases[] = {
      {1, 0, true, {"palavras:_uma", "_hora"}},
      {2, 1, true, {"palavras:_duas", "_horas", "palavras:_um", "_minuto"}},
      {2, 30, false, {"palavras:_duas", "_EHORA", "palavras:_trinta"}},
      {0, 0, true, {"palavras:_zero", "_hora"}},
      {21, 45, true, {"palavras:_vinte _e _uma", "_horas", "palavras:_quarent _e _cinco", "_minutos"}},
  };
  // Hours use the feminine forms (_uma, _duas), minutes the masculine (_um). 0 and 1 take the
  // singular _hora. With speakEverything off, _EHORA stands between the numbers and the minute
  // word is left out.
  for (const Case& c : cases) {
    FmCrt::speakEverything = c.everything;
    fmHora::speakTimeOf(c.hour, c.minute);
    EXPECT_EQ(take(), c.expected) << c.hour << ":" << c.minute;
  }
  // speakEverything is a global, so it is put back before the date checks and before other tests.
  FmCrt::speakEverything = true;
  // A date reads weekday, day, _de, month, _de, year in words. Day 1 is _primeir instead of a
  // number.
  fmHora::speakDateOf(1, 2, 2024);
  EXPECT_EQ(take(), (Events{"_Quinta", "_primeir", "_de", "_Feverei", "_de",
                            "palavras:_dois _mil _e _vinte _e _quatro"}));
  fmHora::speakDateOf(25, 12, 2026);
  EXPECT_EQ(take(), (Events{"_Sexta", "palavras:_vinte _e _cinco", "_de", "_Dezembr", "_de",
                            "palavras:_dois _mil _e _vinte _e _seis"}));
}

}  // namespace

// Start-up with the engine selector -----------------------------------------------------

namespace engine {
int starts = 0, stops = 0, finishes = 0;
int voice = -1, rate = -1, pitch = -1;
std::vector<std::string> spoken;
bool start(int v, int r, int p) {
  ++starts;
  voice = v, rate = r, pitch = p;
  return true;
}
void finish() { ++finishes; }
void speak(const std::string& t) { spoken.push_back(t); }
int busyPolls = 0;  // isSpeaking answers true this many more times
// Reports busy while busyPolls lasts, one poll at a time, then idle.
bool isSpeaking(bool) {
  if (busyPolls > 0) {
    --busyPolls;
    return true;
  }
  return false;
}
void stop() { ++stops; }
}  // namespace engine

class SpeechStart : public Speech {
 protected:
  // On top of the base fixture, registers the stub engine for both engine classes. Per-test
  // counters are cleared after registering.
  void SetUp() override {
    Speech::SetUp();
    // The smallest translator data that opens: empty index, rules and exceptions.
    std::string difones = settings.root() + "/difones/";
    // Empty translator files are the smallest set that still opens, so initSpeech gets past the
    // built-in voice.
    for (const char* f : {"DIFONES2.IND", "DIFONES2.DIF", "regras.rgr", "portug.exc"}) {
      testenv::writeFile(difones + f, "");
    }
    FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", difones);
    FmCrt::writeSetting("TRADUTOR", "DIRLETRAS", letters);
    fmsapi::Engine e;
    e.start = engine::start, e.finish = engine::finish, e.speak = engine::speak;
    e.isSpeaking = engine::isSpeaking, e.stop = engine::stop;
    for (auto c : {fmsapi::EngineClass::Sapi4, fmsapi::EngineClass::Sapi5}) fmsapi::registerEngine(c, e);
    engine::starts = 0, engine::spoken.clear();
  }
  void TearDown() override {
    for (auto c : {fmsapi::EngineClass::Sapi4, fmsapi::EngineClass::Sapi5}) {
      // Empty engines go back in for both classes, and engineActive is cleared so no later test
      // starts with the stub in use.
      fmsapi::registerEngine(c, fmsapi::Engine{});
    }
    FmCrt::engineActive = false;
    Speech::TearDown();
  }
};

TEST_F(SpeechStart, TheEngineSettingChoosesTheVoice) {
  struct Case {
    const char* sapi;
    const char* kind;  // nullptr: missing
    bool active;
    int expectedRate;
    int expectedKind;
  } cases[] = {
      {"Sim", nullptr, true, 0, 0},  // a missing kind is SAPI 5; its rate above 10 becomes 0
      {"1", "5", true, 0, 5},
      {"sim", "4", true, 15, 4},  // SAPI 4 keeps its rate
      {"N\xE3o", "5", false, 0, 5},
      {"n", "5", false, 0, 5},
      {"", "5", false, 0, 5},
  };
  // engineActive and starts are reset before each initSpeech, so each case shows only whether its
  // own setting started the engine.
  for (const Case& c : cases) {
    FmCrt::writeSetting("TRADUTOR", "SAPI", c.sapi);
    FmCrt::writeSetting("SERVFALA", "TIPOSAPI", c.kind ? c.kind : "");
    FmCrt::writeSetting("SERVFALA", "VOZ", "2");
    FmCrt::writeSetting("SERVFALA", "VELOCIDADE", "15");
    FmCrt::writeSetting("SERVFALA", "TOM", "3");
    FmCrt::engineActive = false;
    engine::starts = 0;
    // Only "Sim", "1" and "sim" start the engine; "Não", "n" and "" do not.
    FmCrt::initSpeech(3, sounds);
    EXPECT_EQ(FmCrt::engineActive, c.active) << c.sapi;
    EXPECT_EQ(engine::starts, c.active ? 1 : 0) << c.sapi;
    if (c.active) {
      EXPECT_EQ(engine::voice, 2);
      EXPECT_EQ(engine::rate, c.expectedRate) << c.sapi;
      EXPECT_EQ(engine::pitch, 3);
      EXPECT_EQ(FmCrt::engineKind, c.expectedKind);
    }
  }
  FmCrt::writeSetting("TRADUTOR", "SAPI", "Sim");
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "5");
  FmCrt::initSpeech(3, sounds);
  ASSERT_TRUE(FmCrt::engineActive);
  // Discards whatever initSpeech traced, so the next check sees only the two calls below.
  take();
  // With the engine active, the whole text goes to the engine as given. Nothing goes through the
  // number or letter rules.
  FmCrt::speakText("Ol\xE1 12 ===== ");
  FmCrt::speakChar('A');
  EXPECT_EQ(engine::spoken, (std::vector<std::string>{"Ol\xE1 12 ===== "}));  // unchanged
  EXPECT_EQ(take(), (Events{"_65"}));  // letters still play through the wave output
  // finishSpeech turns the engine off again.
  FmCrt::finishSpeech();
  EXPECT_FALSE(FmCrt::engineActive);
}

// Profile keys end in the level number. initSpeech(0) takes the level from TRADUTOR VELOCIDADE,
// which is 2 here, so the *2 keys apply. "Sim" turns cutSpeech on, and so does "x" for
// fastPlayback. "muito" is not a number, so the comma pause keeps 150.
TEST_F(SpeechStart, TheSpeedProfileReachesTheWaveOutputAndThePauses) {
  FmCrt::writeSetting("SINTETIZADOR", "CORTAFALA2", "Sim");
  FmCrt::writeSetting("SINTETIZADOR", "RAPIDINHO2", "x");
  FmCrt::writeSetting("SINTETIZADOR", "PAUSAPONTO2", "400");
  FmCrt::writeSetting("SINTETIZADOR", "PAUSAVIRG2", "muito");
  FmCrt::writeSetting("SINTETIZADOR", "CORTAFALA4", "nao");
  FmCrt::writeSetting("TRADUTOR", "VELOCIDADE", "2");
  FmCrt::initSpeech(0, sounds);
  EXPECT_TRUE(fmwav::cutSpeech);
  EXPECT_TRUE(fmwav::fastPlayback);
  EXPECT_EQ(FmCrt::periodPause, 400);
  EXPECT_EQ(FmCrt::commaPause, 150);  // not a number: the default
  EXPECT_EQ(FmCrt::colonPause, 200);
  // An explicit level 4 uses the *4 keys: "nao" turns cutting off, and with no PAUSAPONTO4 the
  // period pause is back to 250.
  FmCrt::initSpeech(4, sounds);
  EXPECT_FALSE(fmwav::cutSpeech);
  EXPECT_FALSE(fmwav::fastPlayback);
  EXPECT_EQ(FmCrt::periodPause, 250);
  // VELOCIDADE 9 is out of range and falls back to level 3, so PAUSAPONTO3 gives 333.
  FmCrt::writeSetting("TRADUTOR", "VELOCIDADE", "9");  // out of range: level 3
  FmCrt::writeSetting("SINTETIZADOR", "PAUSAPONTO3", "333");
  FmCrt::initSpeech(0, sounds);
  EXPECT_EQ(FmCrt::periodPause, 333);
  // Level 2 left both flags on; they are cleared so later tests play normally.
  fmwav::cutSpeech = false;
  fmwav::fastPlayback = false;
}

TEST_F(Speech, OpeningTargetsWithTheirAssociatedPrograms) {
  const std::string out = settings.root() + "/aberto.txt";
  const std::string prog = settings.root() + "/programa";
  // The script writes its arguments to a temporary file and renames it, so out appears only once
  // it is complete.
  testenv::writeFile(prog, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > " + out + ".tmp && mv " + out +
                               ".tmp " + out + "\n");
  ::chmod(prog.c_str(), 0755);
  struct Case {
    const char* target;
    const char* key;
    std::string expectedArgs;
  } cases[] = {
      {"notas.txt", "PROG.TXT", "notas.txt|"},
      {"readme", "PROG.REA", "readme|"},
      {"/tmp/my.dir/a.txt", "PROG.DIR", "/tmp/my.dir/a.txt|"},
      {"http://exemplo.com.br/x", "PROG.HTM", "http://exemplo.com.br/x|"},
      {"www.exemplo.com.br", "PROG.HTM", "http://www.exemplo.com.br|"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(out);
    FmCrt::writeSetting("FALMIRA", c.key, prog);
    FmCrt::openWithAssociatedProgram(c.target);
    // The program runs on its own, so this waits up to 200 × 25 ms = 5 s for its output.
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(testenv::readFile(out), prog + "|" + c.expectedArgs) << c.target;
    FmCrt::writeSetting("FALMIRA", c.key, "");
  }
}

// The engine stays off after initSpeech(3) because SAPI was never set. configureSpeech then starts
// it at once with kind 4 and rate 20. With 5 as its first argument, the RAPIDINHO5 setting shows
// up as fastPlayback.
TEST_F(SpeechStart, ConfigureSpeechSwitchesVoiceWhileRunning) {
  FmCrt::writeSetting("SERVFALA", "VOZ", "7");
  FmCrt::writeSetting("SINTETIZADOR", "RAPIDINHO5", "Sim");
  FmCrt::initSpeech(3, sounds);
  EXPECT_FALSE(FmCrt::engineActive);
  FmCrt::configureSpeech(5, true, 4, 0, 20, 1);
  EXPECT_TRUE(FmCrt::engineActive);
  EXPECT_TRUE(fmwav::fastPlayback);
  EXPECT_EQ(engine::voice, 7);  // voice 0 takes the setting
  EXPECT_EQ(engine::rate, 20);  // no rate limit here
  EXPECT_EQ(FmCrt::engineKind, 4);
  int finishes = engine::finishes;
  // Turning the engine off calls finish exactly once, and fastPlayback clears.
  FmCrt::configureSpeech(1, false, 0, 0, 0, 0);
  EXPECT_FALSE(FmCrt::engineActive);
  EXPECT_EQ(engine::finishes, finishes + 1);
  EXPECT_FALSE(fmwav::fastPlayback);
}

// A letter spoken after engine speech first waits for the engine to go idle: all 5 busy polls are
// used up before _65 plays.
TEST_F(SpeechStart, ALetterAfterEngineSpeechWaitsForItAndAKeyStopsBoth) {
  FmCrt::writeSetting("TRADUTOR", "SAPI", "Sim");
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "5");
  FmCrt::initSpeech(3, sounds);
  ASSERT_TRUE(FmCrt::engineActive);
  take();
  FmCrt::speakText("frase");
  engine::busyPolls = 5;
  FmCrt::speakChar('A');
  EXPECT_EQ(engine::busyPolls, 0);  // waited for the engine first
  EXPECT_EQ(take(), (Events{"_65"}));

  FmCrt::speakText("outra frase");
  // The engine now stays busy far longer than the test, so only the pending key can end the wait.
  // The key stops the engine, B is never played, and the key stays queued.
  engine::busyPolls = 1000000;
  int stops = engine::stops;
  pressKey('k');
  FmCrt::speakChar('B');
  EXPECT_GT(engine::stops, stops);
  EXPECT_TRUE(log->blocks.size() == 1u);  // only the first letter ever played
  EXPECT_EQ(fmwin::keyCount(), 1);
  // Reset so later tests see an idle engine.
  engine::busyPolls = 0;
}
