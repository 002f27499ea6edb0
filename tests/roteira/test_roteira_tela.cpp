// The screen, speech, sound and MIDI commands inside the test process, on the
// headless console: what runs and what fails, what is said (the speech log),
// what is heard (the audio capture file) and what the keys do.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "roteira/roteira.h"
#include "roteira/roteira_values.h"
#include "tests/roteira/roteira_test_support.h"
#include "tests/support/test_env.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmwav.h"
#include "tradutor/speech_log.h"

namespace {

using roteiratest::runLines;

// Value of the one-letter variable named by c; 'A' maps to index 0 and 'X' to 23.
std::string letter(char c) { return roteira::getVariable({false, c - 'A'}); }

// One parameterised case: a description, the statements run together, and the status code
// expected, 0 when they all run and 1 when one fails.
struct Case {
  const char* what;
  std::vector<std::string> lines;
  int code;
};

// Lets gtest print a case by its description instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ScreenCommand : public ::testing::TestWithParam<Case> {
 protected:
  testenv::ScratchSettings settings;
};

TEST_P(ScreenCommand, RunsOrFails) {
  const Case& c = GetParam();
  EXPECT_EQ(runLines(c.lines).code, c.code) << c.what;
}

// MIDI stays open from one run to the next, so one start serves every case.
TEST(Midi, RefusesValuesOutOfRangeAndASecondStart) {
  testenv::ScratchSettings settings;
  ASSERT_EQ(runLines({"midi inicia"}).code, 0);
  // Refused: channels 17 and 0, the value 128, an extra argument, a negative value, the unknown
  // subcommand XX, and a second INICIA while MIDI is open.
  const char* refused[] = {"midi nl 17 60 100", "midi nl 0 60 100", "midi nl 1 60 128", "midi nl 1 60 100 0",
                           "midi nd 1 128",     "midi tt 1 -1",     "midi xx 1 1",       "midi inicia"};
  for (const char* line : refused) EXPECT_EQ(runLines({line}).code, 1) << line;
  // The upper bounds, channel 16 and values of 127, are accepted. TERMINA closes MIDI, so later
  // tests start with it closed.
  roteira::RunResult r = runLines({"midi nl 16 127 127", "midi nd 16 127", "midi tt 10 0", "midi pane", "midi termina"});
  EXPECT_EQ(r.code, 0) << "line " << r.lastLine;
}

// The cases fix the edges of each command: LIMPA matches only in capitals, 20000 is allowed for
// both ALARME values and 20001 is refused, FALAHORA needs two-digit hours and a colon, and IMAGEM
// with "&" does not fail on a missing file.
INSTANTIATE_TEST_SUITE_P(
    Roteira, ScreenCommand,
    ::testing::Values(
        Case{"TELA with a letter holding LIMPA", {"seja t \"LIMPA\"", "tela t"}, 0},
        Case{"TELA with a letter holding limpa", {"seja t \"limpa\"", "tela t"}, 1},
        Case{"TELA MINIMIZADA and NORMAL without a window", {"tela minimizada", "tela normal"}, 0},
        Case{"TELA @ column, row", {"tela @ 10, 5"}, 0},
        Case{"TELA @ without a row", {"tela @10"}, 1},
        Case{"TELA with an unknown word", {"tela grande"}, 1},
        Case{"COR with a non-number", {"cor \"azul\""}, 1},
        Case{"TITULO without argument", {"titulo"}, 1},
        Case{"ALARME at 20000 Hz for 0 ms", {"alarme 20000 0"}, 0},
        Case{"ALARME above 20000 Hz", {"alarme 20001 10"}, 1},
        Case{"ALARME above 20000 ms", {"alarme 440 20001"}, 1},
        Case{"FALAHORA with a one-digit hour", {"falahora \"9:30\""}, 1},
        Case{"FALAHORA without the colon", {"falahora \"09.30\""}, 1},
        Case{"MIDI TERMINA while closed", {"midi termina"}, 1},
        Case{"MIDI NL while closed", {"midi nl 1 60 100"}, 1},
        Case{"IMAGEM of a missing file", {"imagem \"/nao/existe.jpg\""}, 1},
        Case{"IMAGEM of a missing file with &", {"imagem \"/nao/existe.jpg\" &"}, 0},
        Case{"IMAGEM with a column and no row", {"imagem \"x.bmp\" 10"}, 1},
        Case{"SINTCONFIG with mode 3", {"sintconfig 3 -1 -1 -1 -1 -1"}, 1},
        Case{"SINTCONFIG with five values", {"sintconfig 0 -1 -1 -1 -1"}, 1},
        Case{"ESPERA with a non-number", {"espera \"x\""}, 1}));

class ScreenSpeech : public ::testing::Test {
 protected:
  // Speech is logged to a file in this test's scratch directory. The reopen makes the new setting
  // take effect.
  void SetUp() override {
    log_ = settings.root() + "/fala.log";
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", log_);
    FmCrt::speechlog::reopen();
  }
  // MIDI is closed without checking the status, since TERMINA fails when it is already closed. The
  // log and audio output settings are then cleared, and the wave output is reset so later tests
  // stop writing to this test's files.
  void TearDown() override {
    runLines({"midi termina"});
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", "");
    FmCrt::speechlog::reopen();
    FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "");
    fmwav::resetOutput();
  }
  std::string speech() { return testenv::readFile(log_); }
  testenv::ScratchSettings settings;
  std::string log_;
};

TEST_F(ScreenSpeech, BeepsSpeechAndTime) {
  EXPECT_EQ(runLines({"bipa 1", "bipa", "fala \"ol\xE1 \" \"mundo\"", "soletra \"ab\"", "falahora \"09:30\""}).code,
            0);
  std::string s = speech();
  size_t click = s.find(" clique\n");
  size_t beep = s.find(" bipe\n");
  EXPECT_NE(click, std::string::npos) << s;
  EXPECT_NE(beep, std::string::npos) << s;
  // The plain BIPA runs second, so a click line must come before a beep line.
  EXPECT_LT(click, beep) << s;
  // The script's Windows-1252 text is logged as UTF-8 (\xE1 becomes \xC3\xA1), and the two FALA
  // arguments are joined into one text.
  EXPECT_NE(s.find("texto: ol\xC3\xA1 mundo\n"), std::string::npos) << s;
  EXPECT_NE(s.find("soletra: ab\n"), std::string::npos) << s;
}

TEST_F(ScreenSpeech, MensagemPlaysTheNamedWaveFile) {
  std::vector<std::string> played;
  // The trace collects each file name the wave player is given. Neither file exists and the run's
  // status is not checked, since only the names matter.
  fmwav::setTrace([&played](const std::string& e) { played.push_back(e); });
  std::string dir = settings.root();
  runLines({"mensagem \"" + dir + "/SOM.wav\"", "mensagem \"" + dir + "/outro\""});
  fmwav::setTrace(nullptr);
  std::string all;
  for (const auto& p : played) all += p + "\n";
  // The names keep their letter case; ".WAV" is added where none is given.
  EXPECT_NE(all.find(dir + "/SOM.wav\n"), std::string::npos) << all;
  EXPECT_NE(all.find(dir + "/outro.WAV\n"), std::string::npos) << all;
}

TEST_F(ScreenSpeech, EsperaForATitleThatNeverShowsGivesStatus1) {
  ::unsetenv("DISPLAY");  // no desktop: no active window, ever
  auto start = std::chrono::steady_clock::now();
  // The title wait lasts its full second and then sets status 1, while a plain wait in
  // milliseconds sets status 0.
  EXPECT_EQ(runLines({"espera 1 \"janela que nunca aparece\"", "checa s", "espera ms 10", "checa t"}).code, 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(letter('S'), "1");
  EXPECT_EQ(letter('T'), "0");
  EXPECT_GE(took, std::chrono::milliseconds(900));
}

TEST_F(ScreenSpeech, MciAnswersAndRefusesUnknownCommands) {
  // Each MCI string is refused: an unknown verb, the status of an alias never opened, and the open
  // of a missing file, whose path the doubled quotes put in quotes inside the command.
  EXPECT_EQ(runLines({"mci r \"tocar tudo agora\"", "mci s \"status semalias mode\"",
                      "mci t \"open \"\"/nao/existe.wav\"\" alias x\""})
                .code,
            0);
  EXPECT_EQ(letter('R').rfind("Erro", 0), 0u) << letter('R');
  EXPECT_EQ(letter('S').rfind("Erro", 0), 0u) << letter('S');
  EXPECT_EQ(letter('T').rfind("Erro", 0), 0u) << letter('T');
}

// The peak of the 16-bit samples of a WAV file written by the capture.
int peakOf(const std::string& wav) {
  int peak = 0;
  // Skips the 44-byte header and reads signed little-endian 16-bit samples, keeping the largest
  // magnitude: the bytes 0x18 0xFC make 0xFC18, which is -1000, so 1000 counts.
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    int v = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | (static_cast<uint8_t>(wav[i + 1]) << 8));
    peak = std::max(peak, std::abs(v));
  }
  return peak;
}

TEST_F(ScreenSpeech, MidiNoteIsHeardInTheCaptureFile) {
  std::string capture = settings.root() + "/som.wav";
  FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "arquivo:" + capture);
  fmwav::resetOutput();
  ASSERT_EQ(runLines({"midi inicia", "midi tt 1 0", "midi nl 1 60 110", "espera ms 700", "midi nd 1 60",
                      "espera ms 100", "midi pane", "midi termina"})
                .code,
            0);
  std::string wav = testenv::readFile(capture);
  ASSERT_GT(wav.size(), 44u + 22050u);  // at least half a second of sound
  // A peak above 1000 shows the note was actually rendered rather than silence.
  EXPECT_GT(peakOf(wav), 1000);
}

// A wave file of `ms` milliseconds of a quiet tone, 16-bit mono 22050 Hz.
void writeToneFile(const std::string& path, int ms) {
  // 22050 frames per second: 5000 ms gives 110250 frames and 220500 data bytes after the 44-byte
  // header.
  uint32_t frames = 22050u * static_cast<uint32_t>(ms) / 1000u;
  std::vector<uint8_t> wav(44 + frames * 2);
  FmCrt::makeWaveHeader(wav.data(), frames * 2, 22050, 16, 1);
  for (uint32_t i = 0; i < frames; ++i) {
    // A 440 Hz sine at amplitude 2000, stored low byte first.
    auto v = static_cast<int16_t>(2000 * std::sin(i * 2 * 3.14159 * 440 / 22050));
    wav[44 + 2 * i] = static_cast<uint8_t>(v & 0xFF);
    wav[45 + 2 * i] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  testenv::writeFile(path, std::string(wav.begin(), wav.end()));
}

TEST_F(ScreenSpeech, TocaReturnsOnAKeyAndConsumesIt) {
  // SDL's dummy device plays in real time without a sound card.
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string file = settings.root() + "/longo.wav";
  writeToneFile(file, 5000);
  // First checks through MCI that the file really plays on the dummy device, reporting mode
  // "playing", then closes it.
  EXPECT_EQ(runLines({"mci a \"open \"\"" + file + "\"\" alias teste\"", "mci a \"play teste\"",
                      "mci m \"status teste mode\"", "mci a \"close teste\""})
                .code,
            0);
  ASSERT_EQ(letter('M'), "playing");
  const uint8_t key = 'x';
  // The key is queued before TOCA, so the 5-second file must return well under 3 seconds and the
  // key must be consumed.
  fmwin::queueKey(&key, 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runLines({"toca \"" + file + "\"", "mci m \"status myfile mode\""}).code, 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(fmwin::keyCount(), 0);
  EXPECT_EQ(letter('M').rfind("Erro", 0), 0u) << letter('M');  // closed again
}

// A PNG and a JPEG of our own are decoded and shown; the BMP made on the way
// does not stay behind.
TEST_F(ScreenSpeech, ImagemShowsPicturesOfOtherTypes) {
  // A plain 8x4 red picture, written as both PNG and JPEG.
  SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 8, 4, 24, SDL_PIXELFORMAT_RGB24);
  ASSERT_NE(picture, nullptr);
  SDL_FillRect(picture, nullptr, SDL_MapRGB(picture->format, 200, 30, 30));
  std::string png = settings.root() + "/quadro.png", jpg = settings.root() + "/quadro.jpg";
  ASSERT_EQ(IMG_SavePNG(picture, png.c_str()), 0);
  ASSERT_EQ(IMG_SaveJPG(picture, jpg.c_str(), 90), 0);
  SDL_FreeSurface(picture);
  // TMPDIR points at a fresh empty directory, so any file IMAGEM writes on the way lands where it
  // can be listed afterwards.
  std::string tmp = settings.root() + "/tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  EXPECT_EQ(runLines({"imagem \"" + png + "\" 5 7", "imagem \"" + jpg + "\"", "imagem"}).code, 0);
  // A directory is not a picture, so the statement fails.
  EXPECT_EQ(runLines({"imagem \"" + settings.root() + "/tmp\""}).code, 1);  // not a picture
  ::unsetenv("TMPDIR");
  std::string left;
  for (const auto& e : std::filesystem::directory_iterator(tmp)) left += e.path().string() + "\n";
  EXPECT_EQ(left, "");
}

}  // namespace
