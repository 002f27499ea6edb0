// The built-in voice with the data the build generates: a long Portuguese text
// through the rules and the diphone database, the recorded letters and words,
// and the voice data builder itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/FmCrt_console.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "platform/wave_header.h"
#include "tests/support/test_env.h"
#include "tradutor/fmdifone.h"
#include "tradutor/fmregras.h"

namespace {

namespace fs = std::filesystem;

std::string family() { return testenv::buildDir(); }

std::string sourceRoot() { return testenv::sourceDir(); }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The test text, in the programs' Windows-1252.
std::string testText() {
  return platform::utf8ToAnsi(slurp(sourceRoot() + "/tests/fixtures/texto_voz.txt"));
}

using platform::le16;
using platform::le32;

// Seconds of sound in a canonical WAV file; negative when it is not one.
double waveSeconds(const std::string& path) {
  const std::string b = slurp(path);
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(36, 4, "data") != 0) return -1;
  const uint32_t byteRate = le32(b, 28);
  return byteRate == 0 ? -1 : double(b.size() - 44) / byteRate;
}

struct Collected {
  size_t samples = 0;
};
void collect(const uint8_t*, size_t size, void* context) {
  static_cast<Collected*>(context)->samples += size - 44;
}

class Voz : public ::testing::Test {
 protected:
  void SetUp() override {
    FmCrt::writeSetting("TRADUTOR", "dirLetras", family() + "/som/letras");
    FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", family() + "/som/difones");
    ASSERT_EQ(fmdifone::diphoneOpen(), 0) << "voice data missing in " << family();
    fmdifone::setSoundSink(collect, &collected);
    fmdifone::resetUnitCounters();
  }
  void TearDown() override {
    fmdifone::setSoundSink(nullptr, nullptr);
    fmdifone::diphoneClose();
  }
  testenv::ScratchSettings settings;
  Collected collected;
};

bool letterByte(uint8_t c) {
  return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
}

// The runs of letters and spaces that the speech layer hands to the translator.
std::vector<std::string> letterRuns(const std::string& text) {
  std::vector<std::string> runs;
  std::string run;
  for (const char ch : text) {
    if (letterByte(static_cast<uint8_t>(ch))) {
      run.push_back(ch);
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(run);
  return runs;
}

TEST_F(Voz, LongTextHasNoMissingUnit) {
  const std::string text = testText();
  ASSERT_GT(text.size(), 3000u);
  for (const std::string& run : letterRuns(text)) {
    fmdifone::diphoneSpeak(fmregras::textToPhonetic(run));
    ASSERT_EQ(fmdifone::noiseUnitCount(), 0) << run << "\n" << fmregras::textToPhonetic(run);
    ASSERT_EQ(fmdifone::silentUnitCount(), 0) << run << "\n" << fmregras::textToPhonetic(run);
  }
  EXPECT_GT(collected.samples, 11025u * 60);  // more than a minute of speech
}

TEST_F(Voz, SyllablesOfEveryLetterAndAccentHaveTheirUnits) {
  // Every consonant and digraph with every vowel, in the places of a word
  // where the rules give it another unit: start, middle, before final s, r, l,
  // after a coda, in clusters, after diphthongs.
  const std::vector<std::string> consonants = {
      "b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "q", "r", "s", "t",
      "v", "x", "z", "ch", "lh", "nh", "rr", "ss", "qu", "gu", "\xe7"};
  const std::vector<std::string> vowels = {"a", "e", "i", "o", "u", "\xe1", "\xe9", "\xea",
                                           "\xf3", "\xf4", "\xe3", "\xf5", "\xed", "\xfa", "\xe2"};
  for (const std::string& c : consonants) {
    for (const std::string& v : vowels) {
      std::vector<std::string> words = {c + v, "a" + c + v, c + v + "s", c + v + "r", c + v + "l",
                                        "a" + c + v + "m", c + v + "nta", "es" + c + v,
                                        "ar" + c + v, "al" + c + v, "in" + c + v,
                                        v + "i" + c + "o", v + "u" + c + "a"};
      if (c != "lh" && c != "nh") {  // no Portuguese word has lh or nh before a consonant
        words.push_back(c + "r" + v);
        words.push_back(c + "l" + v);
      }
      for (const std::string& w : words) {
        fmdifone::diphoneSpeak(fmregras::textToPhonetic(w));
        ASSERT_EQ(fmdifone::noiseUnitCount() + fmdifone::silentUnitCount(), 0)
            << platform::ansiToUtf8(w) << " " << fmregras::textToPhonetic(w);
      }
    }
  }
}

TEST(VozArquivos, FreshInstallFindsItsDataInTheFamilyDirectory) {
  // No translator settings at all: the directories default to som/letras and
  // som/difones of the family directory.
  testenv::ScratchSettings scratch;
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", family());
  ASSERT_EQ(fmdifone::diphoneOpen(), 0);
  EXPECT_EQ(fmdifone::translatorLettersDirectory(), family() + "/som/letras/");
  EXPECT_EQ(fmdifone::diphoneDirectory(), family() + "/som/difones/");
  fmdifone::diphoneClose();
  // The same family directory without its voice data: error 1.
  const std::string empty = scratch.root() + "/vazia";
  mkdir(empty.c_str(), 0755);
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", empty);
  EXPECT_EQ(fmdifone::diphoneOpen(), 1);
  fmdifone::diphoneClose();
}

TEST(VozArquivos, LettersPromptsAndWordsAreCanonicalWaves) {
  const std::string dir = family() + "/som/letras/";
  std::vector<std::string> names;
  for (int c = 0; c < 256; ++c) names.push_back("_" + std::to_string(c));
  for (int c = 65; c <= 90; ++c) names.push_back("_FON" + std::to_string(c));
  for (int c = 97; c <= 122; ++c) names.push_back("_FON" + std::to_string(c));
  for (const char* n :
       {"_unknown", "_zero", "_MENOS", "_FON9", "_DEL", "_APFCPO", "_APICPO", "_CPOAPA",
        "_FALACI", "_FALDLG", "_VELOC", "_SEMBAT", "_SEMENER", "_um", "_uma", "_dois", "_duas",
        "_tres", "_dez", "_quatorz", "_dezesse", "_dezeset", "_dezenov", "_vinte", "_quarent",
        "_cinquen", "_cem", "_cento", "_duzento", "_quatroc", "_quinhen", "_e", "_mil",
        "_milhao", "_milhoes", "_bilhao", "_bilhoes", "_trilhao", "_trilhoe", "_hora",
        "_horas", "_EHORA", "_minuto", "_minutos", "_primeir", "_de", "_Domingo", "_Segunda",
        "_Terca", "_Quarta", "_Quinta", "_Sexta", "_Sabado", "_Janeiro", "_Feverei", "_Marco",
        "_Abril", "_Maio", "_Junho", "_Julho", "_Agosto", "_Setembr", "_Outubro", "_Novembr",
        "_Dezembr", "dtmf_0", "dtmf_5", "dtmf_9", "dtmf_#", "dtmf_X"}) {
    names.push_back(n);
  }
  for (const std::string& n : names) {
    const std::string b = slurp(dir + n + ".wav");
    ASSERT_GT(b.size(), 44u + 500u) << n;  // some real sound
    EXPECT_EQ(b.compare(0, 4, "RIFF"), 0) << n;
    EXPECT_EQ(le32(b, 4), b.size() - 8) << n;
    EXPECT_EQ(b.compare(8, 8, "WAVEfmt "), 0) << n;
    EXPECT_EQ(le16(b, 22), 1) << n;          // mono
    EXPECT_EQ(le32(b, 24), 11025u) << n;     // 11025 Hz
    EXPECT_EQ(le16(b, 34), 8) << n;          // 8 bits
    EXPECT_EQ(b.compare(36, 4, "data"), 0) << n;
    EXPECT_EQ(le32(b, 40), b.size() - 44) << n;
  }
}

// Strength of one frequency in 8-bit samples (Goertzel).
double toneLevel(const std::string& b, double freq) {
  const double w = 2 * M_PI * freq / 11025.0;
  double s1 = 0, s2 = 0;
  for (size_t i = 44; i < b.size(); ++i) {
    const double s = (uint8_t(b[i]) - 128.0) + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2);
}

TEST(VozArquivos, TelephoneTonesAreDualTones) {
  const struct {
    const char* key;
    double low, high;
  } keys[] = {{"1", 697, 1209}, {"5", 770, 1336}, {"9", 852, 1477},
              {"0", 941, 1336}, {"#", 941, 1477}, {"X", 941, 1209}};
  const double all[] = {697, 770, 852, 941, 1209, 1336, 1477};
  for (const auto& k : keys) {
    const std::string b = slurp(family() + "/som/letras/dtmf_" + k.key + ".wav");
    ASSERT_GT(b.size(), 1000u) << k.key;
    const double low = toneLevel(b, k.low);
    const double high = toneLevel(b, k.high);
    for (double f : all) {
      if (f == k.low || f == k.high) continue;
      EXPECT_GT(low, 5 * toneLevel(b, f)) << k.key << " " << f;
      EXPECT_GT(high, 5 * toneLevel(b, f)) << k.key << " " << f;
    }
  }
}

TEST(VozArquivos, DiphoneIndexIsSortedAndInsideTheData) {
  const std::string ind = slurp(family() + "/som/difones/DIFONES2.IND");
  const std::string dif = slurp(family() + "/som/difones/DIFONES2.DIF");
  ASSERT_EQ(ind.size() % 15, 0u);
  ASSERT_GT(ind.size() / 15, 300u);
  std::string previous;
  for (size_t i = 0; i < ind.size(); i += 15) {
    const size_t len = uint8_t(ind[i]);
    ASSERT_LE(len, 8u);
    const std::string name = ind.substr(i + 1, len);
    EXPECT_LT(previous, name);
    EXPECT_EQ(name[0], '$');
    previous = name;
    const uint32_t count = le16(ind, i + 9);
    const uint32_t offset = le32(ind, i + 11);
    EXPECT_GT(count, 0u) << name;
    EXPECT_LE(uint64_t(offset) + count, dif.size()) << name;
  }
  // The rules and exceptions the translator opens are the ones of the source tree.
  EXPECT_EQ(slurp(family() + "/som/difones/regras.rgr"),
            slurp(sourceRoot() + "/data/regras.rgr"));
  EXPECT_EQ(slurp(family() + "/som/difones/portug.exc"),
            slurp(sourceRoot() + "/data/portug.exc"));
}

// Every unit sounds, voiceless fricatives rise well above the 8-bit floor, and
// no unit ends in a stretch of near-silence (the closure of a consonant that
// is not part of it), which would be heard as a gap at every join.
TEST(VozArquivos, UnitsSoundToTheirEndAndFricativesAreHeard) {
  const std::string ind = slurp(family() + "/som/difones/DIFONES2.IND");
  const std::string dif = slurp(family() + "/som/difones/DIFONES2.DIF");
  int quietEnds = 0;
  size_t units = 0;
  for (size_t i = 0; i + 15 <= ind.size(); i += 15, ++units) {
    const std::string name = ind.substr(i + 1, uint8_t(ind[i]));
    const size_t count = le16(ind, i + 9);
    const size_t offset = le32(ind, i + 11);
    ASSERT_LE(offset + count, dif.size());
    int peak = 0;
    for (size_t k = 0; k < count; ++k) peak = std::max(peak, std::abs(uint8_t(dif[offset + k]) - 128));
    EXPECT_GE(peak, 8) << name;
    if (name == "$L") {
      EXPECT_GE(peak, 20) << name;
    }
    for (const char* fricative : {"$S", "$F", "$X", "$V", "$Z", "$J"}) {
      if (name == fricative) {
        EXPECT_GE(peak, 30) << name;
      }
    }
    // The last 25 ms (the 3 ms fade aside) below a tenth of the unit's peak.
    int tail = 0;
    for (size_t k = count > 310 ? count - 310 : 0; k + 33 < count; ++k) {
      tail = std::max(tail, std::abs(uint8_t(dif[offset + k]) - 128));
    }
    if (tail * 10 < peak) ++quietEnds;
  }
  EXPECT_GT(units, 400u);
  EXPECT_LE(quietEnds, 5) << "units that end in near-silence";
}

TEST(VozArquivos, BuilderIsDeterministic) {
  testenv::ScratchSettings scratch;
  const std::string out = scratch.root() + "/familia";
  int code = -1;
  const pid_t pid = platform::spawnProgram(
      {family() + "/tools/vozdados", out, sourceRoot() + "/data"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(platform::waitProgram(pid, 120000, code));
  ASSERT_EQ(code, 0);
  size_t compared = 0;
  for (const char* sub : {"/som/letras", "/som/difones"}) {
    for (const auto& e : fs::directory_iterator(out + sub)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(slurp(e.path().string()), slurp(family() + sub + "/" + name)) << name;
      ++compared;
    }
  }
  EXPECT_GT(compared, 400u);
}

// fala --wav of the test text against espeak-ng speaking the same text.
TEST(VozArquivos, DurationComparableToEspeak) {
  testenv::ScratchSettings scratch;
  const std::string utf8 = slurp(sourceRoot() + "/tests/fixtures/texto_voz.txt");
  const std::string ours = scratch.root() + "/fala.wav";
  const std::string theirs = scratch.root() + "/espeak.wav";
  const std::string espeak = platform::findProgram("espeak-ng");
  if (espeak.empty()) GTEST_SKIP() << "espeak-ng not installed";
  int code = -1;
  pid_t pid = platform::spawnProgram({espeak, "-v", "pt-br", "-w", theirs, utf8});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(platform::waitProgram(pid, 120000, code));
  ASSERT_EQ(code, 0);
  const double reference = waveSeconds(theirs);
  ASSERT_GT(reference, 60.0);

  double seconds = -1;
  const std::string fala = family() + "/fala";
  if (access(fala.c_str(), X_OK) == 0) {
    pid = platform::spawnProgram({fala, "--wav", ours, utf8});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(platform::waitProgram(pid, 120000, code));
    ASSERT_EQ(code, 0);
    seconds = waveSeconds(ours);
  }
  ASSERT_GT(seconds, 0) << "fala --wav wrote no sound";
  EXPECT_GE(seconds, 0.4 * reference) << seconds << " s against " << reference << " s";
  EXPECT_LE(seconds, 2.5 * reference) << seconds << " s against " << reference << " s";
}

// The installation's speed profiles (data/Falmira.ini): at every level a
// stressed syllable lasts longer than the same syllable unstressed.
TEST_F(Voz, StressedSyllablesOutlastUnstressedOnesAtEveryLevel) {
  const std::string ini = sourceRoot() + "/data/Falmira.ini";
  for (int level = 1; level <= 5; ++level) {
    const auto number = [&](const char* key) {
      int v = 0;
      EXPECT_TRUE(FmCrt::parseWholeNumber(
          FmCrt::readRawSetting("SINTETIZADOR", key + std::to_string(level), "", ini), v))
          << key << level;
      return v;
    };
    fmdifone::setDiphoneProfile(number("CORTEFON"), number("SOBRAFON"), number("INTERPAL"));
    for (const char* syllable : {"sa", "ka", "ni", "te~", "bo^", "lu"}) {
      std::string stressed = syllable;
      stressed[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(stressed[1])));
      collected.samples = 0;
      fmdifone::diphoneSpeak(std::string("[ ") + syllable + "]");
      const size_t weak = collected.samples;
      collected.samples = 0;
      fmdifone::diphoneSpeak("[ " + stressed + "]");
      EXPECT_GT(collected.samples, weak + 100) << syllable << " at level " << level;
    }
  }
}

// fala from the build folder, with a user settings file that names only the
// speed level: the machine settings file beside the programs gives the
// profiles, and each level up is faster.
TEST(VozArquivos, SpeedLevelsComeWithTheFamilyFolder) {
  testenv::ScratchSettings scratch;
  const std::string fala = family() + "/fala";
  if (access(fala.c_str(), X_OK) != 0) GTEST_SKIP() << "fala not built";
  ASSERT_TRUE(fs::exists(family() + "/etc/falmira/Falmira.ini"));
  EXPECT_EQ(slurp(family() + "/etc/falmira/Falmira.ini"), slurp(sourceRoot() + "/data/Falmira.ini"));
  const std::string text =
      "A manh\xc3\xa3 come\xc3\xa7ou cedo na casa de Joana, que abriu a janela do quarto.";
  const std::string sysconf = std::getenv("FALMIRA_SYSCONFDIR");
  ::unsetenv("FALMIRA_SYSCONFDIR");  // fala looks for the machine file as installed
  double seconds[6] = {};
  for (int level : {1, 3, 5}) {
    testenv::writeFile(scratch.userIni(), "[TRADUTOR]\r\nVELOCIDADE=" + std::to_string(level) + "\r\n");
    const std::string out = scratch.root() + "/nivel" + std::to_string(level) + ".wav";
    int code = -1;
    const pid_t pid = platform::spawnProgram({fala, "--wav", out, text});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(platform::waitProgram(pid, 60000, code));
    EXPECT_EQ(code, 0);
    seconds[level] = waveSeconds(out);
  }
  // The user's file was never replaced by the machine's: the profiles were read from there.
  EXPECT_EQ(FmCrt::readRawSetting("SINTETIZADOR", "CORTEFON3", "", scratch.userIni()), "");
  // A user without a settings file reads the family folder's; what the program
  // writes (its repaired defaults) goes to the user's own file.
  fs::remove(scratch.userIni());
  int code = -1;
  const pid_t pid = platform::spawnProgram({fala, "--wav", scratch.root() + "/novo.wav", "oi"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(platform::waitProgram(pid, 60000, code));
  ::setenv("FALMIRA_SYSCONFDIR", sysconf.c_str(), 1);
  EXPECT_TRUE(fs::exists(scratch.userIni()));
  EXPECT_EQ(slurp(family() + "/etc/falmira/Falmira.ini"), slurp(sourceRoot() + "/data/Falmira.ini"));
  EXPECT_LT(seconds[3], 0.95 * seconds[1]);
  EXPECT_LE(seconds[5], 0.6 * seconds[1]);
  EXPECT_GT(seconds[5], 0.5);
}

}  // namespace
