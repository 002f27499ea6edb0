// Ondila speaking: our diphone renderer against the lines it is given, the
// engine writing wave files, the melody and timing measured on its own
// output, the adapter of kind 3 behind the speech layer, and rolvista
// speaking its prompt through it in a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "ondila/mbrola.h"
#include "ondila/uttsOndila.h"
#include "ondila/uttsPortug.h"
#include "ondila/uttsPreproc.h"
#include "ondila/uttsProsodia.h"
#include "platform/audio.h"
#include "platform/memory_backend.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "platform/wave_header.h"
#include "tests/support/test_env.h"
#include "tests/support/tmux_session.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmsapi.h"
#include "tradutor/fmwav.h"

namespace {

constexpr double kRate = 16000;

std::string ondilaDir() { return testenv::buildDir() + "/ondilatts/"; }

std::vector<int16_t> render(const std::vector<std::string>& lines, int noError = 1, int* firstRead = nullptr) {
  auto synth = mbrola::newRenderer();
  EXPECT_EQ(synth->init(ondilaDir() + "br4"), 0);
  synth->setNoError(noError);
  for (const std::string& l : lines) EXPECT_GE(synth->write(l + "\r\n"), 0) << l;
  synth->flush();
  std::vector<int16_t> out;
  int16_t buffer[4000];
  int got;
  bool first = true;
  while ((got = synth->read(buffer, 4000)) != 0) {
    if (first && firstRead) *firstRead = got;
    first = false;
    if (got < 0) continue;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

// Pitch by normalized autocorrelation around a sample; 0 where unvoiced.
double pitchAround(const std::vector<int16_t>& x, long centre, long half = 320) {
  if (centre - half < 0 || centre + half + 320 >= static_cast<long>(x.size())) return 0;
  std::vector<double> r(321, 0);
  double best = 0;
  for (long lag = 40; lag <= 320; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (long i = centre - half; i < centre + half; ++i) {
      xy += double(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i + lag)];
      xx += double(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
      yy += double(x[static_cast<size_t>(i + lag)]) * x[static_cast<size_t>(i + lag)];
    }
    r[static_cast<size_t>(lag)] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    best = std::max(best, r[static_cast<size_t>(lag)]);
  }
  if (best < 0.6) return 0;
  // The first peak close to the best one: the period, not a multiple of it.
  for (long lag = 41; lag < 320; ++lag) {
    const double v = r[static_cast<size_t>(lag)];
    if (v >= 0.9 * best && v >= r[static_cast<size_t>(lag - 1)] && v >= r[static_cast<size_t>(lag + 1)]) {
      return kRate / double(lag);
    }
  }
  return 0;
}

TEST(OndilaRenderer, LinesGiveExactlyTheDurationAskedFor) {
  const auto out = render({"_ 100", "k 80 50 110", "a 150 80 130", "z 90", "@ 120 50 90", "_ 100"});
  EXPECT_NEAR(double(out.size()), (100 + 80 + 150 + 90 + 120 + 100) * 16.0, 1.0);
  double energy = 0;
  for (int16_t s : out) energy += double(s) * s;
  EXPECT_GT(energy / double(out.size()), 100.0 * 100.0);  // it speaks
  // Fractions of a millisecond add up instead of being lost line by line.
  EXPECT_NEAR(double(render({"_ 10.5", "a 10.5", "_ 10.5"}).size()), 31.5 * 16.0, 1.0);
}

TEST(OndilaRenderer, UnknownDiphoneIsSilenceAndNeverAFailure) {
  const auto out = render({"_ 50", "a 100", "qq 300", "a 100", "_ 50"});
  ASSERT_NEAR(double(out.size()), 600 * 16.0, 1.0);
  long loud = 0;
  for (long i = (150 + 30) * 16; i < (450 - 30) * 16; ++i) loud += out[static_cast<size_t>(i)] != 0;
  EXPECT_EQ(loud, 0);
  // While missing diphones are errors, reading reports one (and goes on).
  int first = 0;
  render({"_ 50", "qq 100", "_ 50"}, 0, &first);
  EXPECT_LT(first, 0);
  // Lines it cannot read are refused; comments and empty lines are not lines.
  auto synth = mbrola::newRenderer();
  ASSERT_EQ(synth->init(ondilaDir() + "br4"), 0);
  EXPECT_LT(synth->write("a dez\r\n"), 0);
  EXPECT_GE(synth->write("; a comment\r\n"), 0);
  EXPECT_GE(synth->write("\r\n"), 0);
  EXPECT_LT(mbrola::newRenderer()->init(ondilaDir() + "nao-existe"), 0);
}

TEST(OndilaRenderer, PitchFollowsThePoints) {
  const auto low = render({"_ 50", "a 400 10 90 90 90", "_ 50"});
  const auto high = render({"_ 50", "a 400 10 150 90 150", "_ 50"});
  EXPECT_NEAR(pitchAround(low, 250 * 16), 90, 9);
  EXPECT_NEAR(pitchAround(high, 250 * 16), 150, 15);
}

// The engine with the installed data, writing into wave files.
class OndilaEngine : public ::testing::Test {
 protected:
  void SetUp() override { FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", testenv::buildDir()); }
  bool open(const std::string& output) {
    ondila::ondilaSetOutputFile(output);
    const std::string d = ondilaDir() + "portug";
    return ondila::ondilaOpen("br4", d + ".nrl", d + ".exc", d + ".abr", d + ".pro", d + ".dfn");
  }
  // Speaks a text into a file; the samples, and the phoneme lines it became.
  std::vector<int16_t> speak(const std::string& utf8, double pitch = 1.0, double duration = 1.0,
                             std::string* lines = nullptr) {
    const std::string file = settings.root() + "/fala.wav";
    EXPECT_TRUE(open(file)) << ondila::ondilaErrorText();
    ondila::ondilaSetProsody(pitch, duration);
    EXPECT_TRUE(ondila::ondilaSpeak(platform::utf8ToAnsi(utf8)));
    if (lines) *lines = ondila::ondilaPhonemeLines(platform::utf8ToAnsi(utf8));
    ondila::ondilaClose();
    const std::string bytes = testenv::readFile(file);
    EXPECT_GE(bytes.size(), 44u);
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
  }
  testenv::ScratchSettings settings;
};

using platform::le32;

TEST_F(OndilaEngine, WritesAValidWaveFile) {
  const std::string file = settings.root() + "/bom.wav";
  ASSERT_TRUE(open(file)) << ondila::ondilaErrorText();
  EXPECT_TRUE(ondila::ondilaSpeak("   "));  // blanks: nothing to say
  EXPECT_TRUE(ondila::ondilaSpeak("Bom dia."));
  EXPECT_FALSE(ondila::ondilaIsSpeaking());  // files never play
  ondila::ondilaClose();
  const std::string b = testenv::readFile(file);
  ASSERT_GT(b.size(), 44u + 16000);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(b, 24), 16000u);
  EXPECT_EQ(le32(b, 40), b.size() - 44);
  EXPECT_EQ(le32(b, 4), b.size() - 8);
}

TEST_F(OndilaEngine, OpeningFailsWithItsReason) {
  const std::string d = ondilaDir() + "portug";
  ondila::ondilaSetOutputFile("");
  EXPECT_FALSE(ondila::ondilaOpen("br4", "/nao/existe.nrl", d + ".exc", d + ".abr", d + ".pro", d + ".dfn"));
  EXPECT_EQ(ondila::ondilaErrorText(), platform::utf8ToAnsi("Erro na base de dados de português"));
  EXPECT_FALSE(ondila::ondilaOpen("br4", d + ".nrl", d + ".exc", "/nao/existe.abr", d + ".pro", d + ".dfn"));
  EXPECT_EQ(ondila::ondilaErrorText(), "Erro no arquivo de abreviaturas");
  EXPECT_FALSE(ondila::ondilaOpen("br4", d + ".nrl", d + ".exc", d + ".abr", d + ".pro", "/nao/existe.dfn"));
  EXPECT_EQ(ondila::ondilaErrorText(), platform::utf8ToAnsi("Erro no arquivo de prosódia"));
  EXPECT_FALSE(open(settings.root() + "/nao/existe/x.wav"));
  EXPECT_EQ(ondila::ondilaErrorText(), platform::utf8ToAnsi("Arquivo de saída não pode ser criado"));
  // Without our voice in the family directory, and no mbrola program, nothing speaks.
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", settings.root());
  mbrola::setProgramForTesting("/nao/existe/mbrola");
  EXPECT_FALSE(open(""));
  mbrola::setProgramForTesting("");
  ondila::ondilaClose();
}

// A text reaches the synthesizer a sentence at a time, and a sentence that
// runs on in runs of words, so what is held at once does not grow with the
// text; the pieces together are the lines of the whole text.
TEST_F(OndilaEngine, TextsGoToTheSynthesizerASentenceAtATime) {
  ASSERT_TRUE(open("")) << ondila::ondilaErrorText();
  ondila::ondilaSetProsody(1.0, 1.0);
  const std::string digits(3000, '7');
  const struct {
    std::string text;
    size_t pieces;  // 0: more than one
  } cases[] = {
      {"Bom dia.", 1},
      {"Bom dia. Tudo bem? Sim! E a casa, a rua: tudo.", 4},
      {"Sem ponto final", 1},
      {digits, 0},
  };
  for (const auto& c : cases) {
    const auto pieces = ondila::ondilaPhonemePieces(c.text);
    if (c.pieces != 0) EXPECT_EQ(pieces.size(), c.pieces) << c.text;
    else EXPECT_GT(pieces.size(), 10u);
    std::vector<std::string> joined;
    for (const auto& piece : pieces) {
      EXPECT_LE(std::count_if(piece.begin(), piece.end(), [](const std::string& l) { return !l.empty() && l[0] == ';'; }),
                70) << c.text.substr(0, 40);
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    if (c.pieces == 0) continue;  // runs of words are cut inside the sentence
    const auto whole = ondila::ondilaBuildPho(
        ondila::ondilaWordsToPhonemes(ondila::ondilaAssignPatterns(ondila::ondilaTokenize(ondila::ondilaNormalize(c.text)))),
        1.0, 1.0);
    EXPECT_EQ(joined, whole) << c.text;
  }
  ondila::ondilaClose();
}

// Where a phoneme line starts and how long it is, in ms, by its index.
struct Timed {
  std::string name;
  double start, ms;
  int position;  // of its pitch point, 0 when none
};
std::vector<Timed> timeline(const std::string& lines) {
  std::vector<Timed> out;
  std::istringstream in(lines);
  std::string line;
  double t = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') {
      if (line.empty()) out.push_back({"", t, 0, 0});
      continue;
    }
    std::istringstream f(line);
    Timed p{"", t, 0, 0};
    f >> p.name >> p.ms >> p.position;
    out.push_back(p);
    t += p.ms;
  }
  return out;
}

// Pitch at the stressed vowel of the last word and at that word's last phoneme.
std::pair<double, double> lastWordPitch(const std::vector<int16_t>& x, const std::string& lines) {
  const auto t = timeline(lines);
  size_t stressed = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].position == 80) stressed = i;
  }
  size_t last = stressed;
  while (last + 1 < t.size() && !t[last + 1].name.empty()) ++last;
  const double a = (t[stressed].start + 0.6 * t[stressed].ms) * 16;
  const double b = (t[last].start + 0.5 * t[last].ms) * 16;
  return {pitchAround(x, std::lround(a), 200), pitchAround(x, std::lround(b), 200)};
}

TEST_F(OndilaEngine, StatementFallsQuestionRises) {
  std::string statementLines, questionLines;
  const auto statement = speak("Você gosta da casa.", 1.0, 1.0, &statementLines);
  const auto question = speak("Você gosta da casa?", 1.0, 1.0, &questionLines);
  const auto [s1, s2] = lastWordPitch(statement, statementLines);
  const auto [q1, q2] = lastWordPitch(question, questionLines);
  ASSERT_GT(s1 * s2 * q1 * q2, 0) << s1 << " " << s2 << " " << q1 << " " << q2;
  EXPECT_LT(s2, s1 * 0.95) << statementLines;
  EXPECT_GT(q2, q1 * 1.1) << questionLines;
}

double meanPitch(const std::vector<int16_t>& x) {
  double sum = 0;
  int n = 0;
  for (long c = 400; c + 800 < static_cast<long>(x.size()); c += 480) {
    const double f = pitchAround(x, c, 200);
    if (f > 0) sum += f, ++n;
  }
  return n > 0 ? sum / n : 0;
}

TEST_F(OndilaEngine, DurationAndPitchFactorsScaleTheSpeech) {
  const char* text = "O vídeo mostra a cidade de noite, com muita gente na rua.";
  const auto normal = speak(text, 1.0, 1.0);
  const auto fast = speak(text, 1.0, 0.5);
  const double ratio = double(fast.size()) / double(normal.size());
  EXPECT_GT(ratio, 0.45);
  EXPECT_LT(ratio, 0.6);
  const auto high = speak(text, 1.3, 1.0);
  const double m1 = meanPitch(normal);
  const double m2 = meanPitch(high);
  ASSERT_GT(m1, 0);
  EXPECT_NEAR(m2 / m1, 1.3, 0.13) << m1 << " " << m2;
}

// The adapter behind the speech layer: kind 3 speaks through the wave output.
TEST_F(OndilaEngine, KindThreeSpeaksAndAKeyStopsIt) {
  auto log = std::make_shared<platform::MemoryAudioLog>();
  log->holdQueue = true;  // nothing finishes playing until drained
  fmwav::useOutput(platform::makeMemoryAudioOutput(log));
  fmwin::clearKeyQueue();
  ASSERT_TRUE(fmsapi::engineStart(0, 0, 0, 3));
  fmsapi::engineSpeak("Ondila fala.");
  ASSERT_FALSE(log->blocks.empty());
  EXPECT_EQ(log->blocks.front().format.rate, 16000u);
  EXPECT_EQ(log->blocks.front().format.bits, 16);
  EXPECT_TRUE(fmsapi::engineIsSpeaking(false));
  const uint8_t key = 'x';
  fmwin::queueKey(&key, 1);
  EXPECT_FALSE(fmsapi::engineIsSpeaking(false));  // the key stopped it
  EXPECT_GE(log->clears, 1);
  fmwin::clearKeyQueue();
  log->drain();
  fmsapi::engineFinish();
  // The settings' pitch and rate become factors: pitch 11 doubles the base
  // pitch (100 Hz), rate 3 gives durations of 0.8 - 3/15 = 0.6 (the opening
  // pause of 150 ms lasts 90).
  ASSERT_TRUE(fmsapi::engineStart(0, 3, 11, 3));
  const std::string lines = ondila::ondilaPhonemeLines("casa");
  EXPECT_EQ(lines.substr(0, lines.find('\n', 2) + 1), ";\n_ 90 50 200\n") << lines;
  fmsapi::engineFinish();
  fmwav::resetOutput();
}

// A prosody file that does not load: its message is shown, never spoken, the
// start fails, and the speech layer goes on with the built-in voice.
TEST_F(OndilaEngine, ABadProsodyFileIsShownAndTheBuiltInVoiceSpeaks) {
  const std::string dir = settings.root() + "/ondilatts/";
  for (const char* ext : {".nrl", ".exc", ".abr", ".dfn"}) {
    testenv::writeFile(dir + "portug" + ext, testenv::readFile(ondilaDir() + "portug" + ext));
  }
  testenv::writeFile(dir + "portug.pro", platform::utf8ToAnsi("[DURAÇÃO]\r\na=80\r\n"));
  FmCrt::writeSetting("ONDILATTS", "DIR", dir);
  FmCrt::writeSetting("TRADUTOR", "SAPI", "Sim");
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "3");
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", testenv::buildDir() + "/som/difones");
  FmCrt::writeSetting("TRADUTOR", "DIRLETRAS", testenv::buildDir() + "/som/letras");
  const std::string speechLog = settings.root() + "/fala.log";
  FmCrt::writeSetting("FALMIRA", "REGISTROFALA", speechLog);
  auto* memory = new platform::MemoryBackend;
  fmwin::useBackend(std::unique_ptr<platform::ConsoleBackend>(memory));
  ASSERT_TRUE(FmCrt::initSpeech(3, ""));
  EXPECT_FALSE(FmCrt::engineActive);
  const std::string message = platform::utf8ToAnsi("Prosódia: palavras chaves ausentes");
  EXPECT_NE(memory->written.find(message), std::string::npos) << memory->written;
  FmCrt::speakText("oi");
  EXPECT_EQ(testenv::readFile(speechLog).find(platform::ansiToUtf8(message)), std::string::npos);
  FmCrt::finishSpeech();
  FmCrt::writeSetting("FALMIRA", "REGISTROFALA", "");
  FmCrt::writeSetting("TRADUTOR", "SAPI", "");
  FmCrt::writeSetting("ONDILATTS", "DIR", "");
}

// rolvista in a terminal, with Ondila chosen: its prompt is heard in the
// capture file, and a key stops the speech at once.
TEST_F(OndilaEngine, RolvistaSpeaksItsPromptThroughOndila) {
  testenv::TmuxSession tmux(settings.root());
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  const std::string capture = settings.root() + "/captura.wav";
  FmCrt::writeSetting("TRADUTOR", "SAPI", "Sim");
  FmCrt::writeSetting("SERVFALA", "TIPOSAPI", "3");
  FmCrt::writeSetting("TRADUTOR", "SAIDADEAUDIO", "arquivo:" + capture);
  ASSERT_TRUE(tmux.start({"env", "FALMIRA_INTERFACE=TERMINAL", "XDG_CONFIG_HOME=" + settings.root() + "/config",
                          "FALMIRA_SYSCONFDIR=" + settings.systemDir(), testenv::buildDir() + "/rolvista"}));
  auto samples = [&] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(capture, ec);
    return ec || size < 44 ? size_t{0} : static_cast<size_t>(size - 44) / 2;
  };
  // The capture file is paced like a device: it grows while the prompt (some
  // five seconds of speech) is spoken.
  size_t heard = 0;
  for (int i = 0; i < 600 && heard < 22050 / 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    heard = samples();
  }
  ASSERT_GE(heard, 22050u / 2) << "nothing spoken" << tmux.screen();
  tmux.sendKeys({"Left"});  // at the start of the empty search line: silent
  // Within the wave output's latency the file stops growing.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const size_t afterKey = samples();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(samples() - afterKey, 22050u / 4);
  EXPECT_NE(tmux.screen().find("Qual sua busca"), std::string::npos) << tmux.screen();
}

// The mbrola program through its pipes, played here by a small script that
// answers 16 samples per millisecond of the lines it reads.
TEST(OndilaProgram, LinesGoThroughTheMbrolaProgram) {
  testenv::ScratchSettings settings;
  const std::string script = settings.root() + "/mbrola";
  testenv::writeFile(script,
                     "#!/usr/bin/python3\n"
                     "import sys\n"
                     "open(sys.argv[0] + '.args', 'a').write(' '.join(sys.argv[1:]) + '\\n')\n"
                     "ms = 0.0\n"
                     "for line in sys.stdin:\n"
                     "    f = line.split()\n"
                     "    if f and f[0][0] not in ';#':\n"
                     "        ms += float(f[1])\n"
                     "sys.stdout.buffer.write(b'\\x10\\x00' * int(round(ms * 16)))\n");
  ::chmod(script.c_str(), 0755);
  const std::string database = settings.root() + "/br9";
  testenv::writeFile(database, "not one of our voices");
  mbrola::setProgramForTesting(script);
  auto synth = mbrola::load(database);
  ASSERT_TRUE(synth != nullptr);
  ASSERT_EQ(synth->init(database), 0);
  synth->setNoError(-63);
  for (const char* l : {";casa", "_ 100", "a 150 50 120", "", "_ 50"}) EXPECT_GE(synth->write(std::string(l) + "\r\n"), 0);
  synth->flush();
  std::vector<int16_t> out;
  int16_t buffer[1000];
  for (int got; (got = synth->read(buffer, 1000)) > 0;) out.insert(out.end(), buffer, buffer + got);
  EXPECT_EQ(out.size(), 300u * 16);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 16; }));
  const std::string args = testenv::readFile(script + ".args");
  EXPECT_NE(args.find("-e " + database + " - -.raw\n"), std::string::npos) << args;
  // A program that fails does not accept the database.
  testenv::writeFile(script, "#!/bin/sh\nexit 3\n");
  EXPECT_LT(mbrola::load(database)->init(database), 0);
  // Without the program, only our own voices can be loaded.
  mbrola::setProgramForTesting("/nao/existe/mbrola");
  EXPECT_EQ(mbrola::load(database), nullptr);
  mbrola::setProgramForTesting("");
  // A program in the family directory is found before any on PATH.
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", settings.root());
  const char* path = std::getenv("PATH");
  const std::string savedPath = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  EXPECT_NE(mbrola::load(database), nullptr);
  setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
