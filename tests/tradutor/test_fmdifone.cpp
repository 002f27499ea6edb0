// Diphone synthesis against a small database whose units are constant runs of
// distinct byte values, so the assembled sound shows which units were played,
// how long each was, and where silence and noise went.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/wave_header.h"
#include "tests/support/test_env.h"
#include "tradutor/fmdifone.h"

namespace {

struct Captured {
  std::vector<std::vector<uint8_t>> images;
  std::vector<uint8_t> samples() const {
    std::vector<uint8_t> all;
    for (const auto& im : images) all.insert(all.end(), im.begin() + 44, im.end());
    return all;
  }
};

void capture(const uint8_t* image, size_t size, void* context) {
  static_cast<Captured*>(context)->images.emplace_back(image, image + size);
}

// (value, length) runs of the samples; noise shows as many short runs.
using Runs = std::vector<std::pair<int, int>>;
Runs runsOf(const std::vector<uint8_t>& s) {
  Runs runs;
  for (uint8_t b : s) {
    if (!runs.empty() && runs.back().first == b) {
      ++runs.back().second;
    } else {
      runs.emplace_back(b, 1);
    }
  }
  return runs;
}

void put16(std::string& b, uint16_t v) { platform::appendLe16(b, v); }
void put32(std::string& b, uint32_t v) { platform::appendLe32(b, v); }

std::string waveFile(const std::string& samples, const std::string& before = "") {
  std::string b = "RIFF";
  put32(b, uint32_t(36 + samples.size() + before.size()));
  b += "WAVEfmt ";
  put32(b, 16);
  put16(b, 1);
  put16(b, 1);
  put32(b, 11025);
  put32(b, 11025);
  put16(b, 1);
  put16(b, 8);
  b += before;
  b += "data";
  put32(b, uint32_t(samples.size()));
  return b + samples;
}

struct UnitSpec {
  const char* name;
  int length;
  int value;
};

// The test database, sorted by name: every unit a run of one value outside
// the noise range.
const std::vector<UnitSpec> kUnits = {
    {"$A", 500, 20},      {"$ACIRC", 400, 40}, {"$AY", 1000, 70},  {"$K", 300, 30},
    {"$KA", 900, 10},     {"$KACIRC", 700, 80}, {"$NN", 600, 50},  {"$PA", 350, 210},
    {"$RR", 250, 240},    {"$S", 200, 60},     {"$TA", 200, 220},  {"$Y", 100, 230},
};

class Difone : public ::testing::Test {
 protected:
  void SetUp() override {
    family = settings.root() + "/familia";
    letters = family + "/letras";
    diphones = family + "/difones";
    mkdir(family.c_str(), 0755);
    mkdir(letters.c_str(), 0755);
    mkdir(diphones.c_str(), 0755);
    std::string index, data;
    for (const UnitSpec& u : kUnits) {
      std::string name = u.name;
      index.push_back(char(name.size()));
      name.resize(8, '\0');
      index += name;
      put16(index, uint16_t(u.length));
      put32(index, uint32_t(data.size()));
      data += std::string(size_t(u.length), char(u.value));
    }
    testenv::writeFile(diphones + "/DIFONES2.IND", index + "xyz");  // trailing bytes ignored
    testenv::writeFile(diphones + "/DIFONES2.DIF", data);
    testenv::writeFile(diphones + "/regras.rgr", "(A)=a\n");
    testenv::writeFile(diphones + "/portug.exc", "");
    testenv::writeFile(letters + "/_65.wav", waveFile(std::string(100, char(5))));
    FmCrt::writeSetting("TRADUTOR", "dirLetras", letters);
    FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", diphones);
    fmdifone::setSoundSink(capture, &captured);
    fmdifone::resetUnitCounters();
  }
  void TearDown() override {
    fmdifone::diphoneClose();
    fmdifone::setSoundSink(nullptr, nullptr);
  }
  Runs speak(const std::string& phonetic) {
    captured.images.clear();
    fmdifone::diphoneSpeak(phonetic);
    return runsOf(captured.samples());
  }

  testenv::ScratchSettings settings;
  std::string family, letters, diphones;
  Captured captured;
};

TEST_F(Difone, CutKeepAndFactors) {
  ASSERT_EQ(fmdifone::diphoneOpen(), 0);
  fmdifone::setDiphoneProfile(400, 300, 100);
  struct Case {
    const char* phonetic;
    Runs expected;
  };
  const std::vector<Case> cases = {
      {"[ka]", {{10, 500}}},                // 900 - 400
      {"[kA]", {{10, 900}}},                // a stressed group is never shortened
      {"[a]", {{20, 500}}},                 // a one-phone name is never shortened
      {"[pa]", {{210, 300}}},               // 350 - 400 < 300: keeps 300
      {"[ta]", {{220, 200}}},               // shorter than what is kept: whole
      {"[kay]", {{10, 300}, {70, 600}}},    // 60 % of the cut unit, then the pair
      {"[kas]", {{10, 500}, {60, 200}}},    // a final consonant is its own unit
      {"[as]", {{20, 350}, {60, 200}}},     // 70 % before a final s
      {"[karr]", {{10, 500}, {240, 250}}},
      {"[k/a]", {{10, 500}}},               // "/" joins outputs into one unit
  };
  for (const Case& c : cases) EXPECT_EQ(speak(c.phonetic), c.expected) << c.phonetic;
  EXPECT_EQ(fmdifone::noiseUnitCount(), 0);
  EXPECT_EQ(fmdifone::silentUnitCount(), 0);
  // Negative values from the settings: a unit is never longer than it is,
  // and a negative gap is no gap.
  fmdifone::setDiphoneProfile(-2000000000, 0, -500);
  EXPECT_EQ(speak("[ka][pa]"), (Runs{{10, 900}, {210, 350}}));
}

TEST_F(Difone, FallbacksForMissingUnits) {
  ASSERT_EQ(fmdifone::diphoneOpen(), 0);
  fmdifone::setDiphoneProfile(400, 0, 100);
  // $KATIL is missing: its closed form at 0.9, stressed, then $NN (cut, 0.9).
  EXPECT_EQ(speak("[ka~]"), (Runs{{80, 630}, {50, 180}}));
  // A semivowel after a vowel: 60 % of the syllable, then the pair.
  EXPECT_EQ(speak("[kAy]"), (Runs{{10, 540}, {70, 1000}}));
  // $KAA is missing: its last vowel phone is split off, the rest at 0.9.
  EXPECT_EQ(speak("[kAa]"), (Runs{{10, 810}, {20, 500}}));
  // A closed vowel alone is a name of six characters: cut like any other.
  EXPECT_TRUE(speak("[a^]").empty());
  EXPECT_EQ(speak("[A^]"), (Runs{{40, 400}}));
  EXPECT_EQ(fmdifone::noiseUnitCount(), 0);
  // A missing short name plays 300 bytes of noise.
  const Runs noise = speak("[b]");
  int total = 0;
  for (auto [v, n] : noise) {
    EXPECT_GE(v, 88);
    EXPECT_LE(v, 167);
    total += n;
  }
  EXPECT_EQ(total, 300);
  EXPECT_EQ(fmdifone::noiseUnitCount(), 1);
  // A longer name that cannot be broken down plays nothing.
  EXPECT_TRUE(speak("[zz]").empty());
  EXPECT_EQ(fmdifone::silentUnitCount(), 1);
}

TEST_F(Difone, LettersPausesAndWordGap) {
  ASSERT_EQ(fmdifone::diphoneOpen(), 0);
  fmdifone::setDiphoneProfile(0, 0, 300);
  EXPECT_EQ(speak("[ /_A]"), (Runs{{5, 100}}));
  EXPECT_EQ(speak("[ /_,]"), (Runs{{128, 4000}}));
  EXPECT_EQ(speak("[ /_.]"), (Runs{{128, 8000}}));
  EXPECT_EQ(speak("[ /_;]"), (Runs{{128, 6000}}));
  // A word gap after each "]" that is not the end of the string.
  EXPECT_EQ(speak("[ka][a]"), (Runs{{10, 900}, {128, 300}, {20, 500}}));
  // A letter without a file plays nothing.
  EXPECT_TRUE(speak("[ /_B]").empty());
  EXPECT_TRUE(speak("").empty());
  EXPECT_TRUE(captured.images.empty());  // nothing to play: nothing queued
}

TEST_F(Difone, LongTextPlaysInPiecesOfAtMostTheBuffer) {
  ASSERT_EQ(fmdifone::diphoneOpen(), 0);
  fmdifone::setDiphoneProfile(0, 0, 0);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "[kA]";
  speak(text);
  ASSERT_GE(captured.images.size(), 3u);
  size_t total = 0;
  for (const auto& im : captured.images) {
    ASSERT_LE(im.size(), fmdifone::kBufferSize);
    ASSERT_GE(im.size(), 44u);
    EXPECT_EQ(std::string(im.begin(), im.begin() + 4), "RIFF");
    const uint32_t dataSize = im[40] | im[41] << 8 | im[42] << 16 | uint32_t(im[43]) << 24;
    EXPECT_EQ(dataSize, im.size() - 44);
    total += im.size() - 44;
  }
  EXPECT_EQ(total, 200u * 900u);
}

TEST_F(Difone, BadLetterFilesNeverOverrun) {
  ASSERT_EQ(fmdifone::diphoneOpen(), 0);
  struct Case {
    const char* what;
    std::string bytes;
    int expected;  // samples played
  };
  std::string absurdChunk = "LIST";
  put32(absurdChunk, 0xFFFFFFF0u);
  std::string truncated = waveFile(std::string(100, char(5)));
  truncated.resize(60);
  std::string hugeData = waveFile(std::string(70000, char(5)));
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"header only", waveFile("").substr(0, 20), 0},
      {"not RIFF", "hello world, this is not a wave file at all.........", 0},
      {"absurd chunk before data", waveFile(std::string(50, char(5)), absurdChunk), 0},
      {"truncated data", truncated, 16},
      {"data beyond the buffer", hugeData, 63955},
  };
  for (const Case& c : cases) {
    testenv::writeFile(letters + "/_67.wav", c.bytes);
    captured.images.clear();
    fmdifone::diphoneSpeak("[ /_C]");
    EXPECT_EQ(captured.samples().size(), size_t(c.expected)) << c.what;
  }
}

TEST_F(Difone, OpeningErrors) {
  struct Case {
    const char* what;
    std::string file;  // removed before opening
    int expected;
  };
  const std::vector<Case> cases = {
      {"rules", "/difones/regras.rgr", 2},
      {"exceptions", "/difones/portug.exc", 2},
      {"data", "/difones/DIFONES2.DIF", 1},
      {"index", "/difones/DIFONES2.IND", 1},
  };
  for (const Case& c : cases) {
    SetUp();
    std::remove((family + c.file).c_str());
    EXPECT_EQ(fmdifone::diphoneOpen(), c.expected) << c.what;
    fmdifone::diphoneClose();
  }
  SetUp();
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", family + "/nada");
  EXPECT_EQ(fmdifone::diphoneOpen(), 1);
  FmCrt::writeSetting("TRADUTOR", "DIRDIFONES", diphones);
  FmCrt::writeSetting("TRADUTOR", "dirLetras", family + "/nada");
  EXPECT_EQ(fmdifone::diphoneOpen(), 1);
  // Closed: speaking does nothing.
  captured.images.clear();
  fmdifone::diphoneSpeak("[ka]");
  EXPECT_TRUE(captured.images.empty());
}

TEST_F(Difone, PendingKeyStopsAndStaysQueued) {
  ASSERT_EQ(fmdifone::diphoneOpen(), 0);
  fmdifone::setSoundSink(nullptr, nullptr);  // the real playback path
  fmwin::clearKeyQueue();
  const uint8_t key = 'x';
  ASSERT_TRUE(fmwin::queueKey(&key, 1));
  std::string text;
  for (int i = 0; i < 400; ++i) text += "[kA]";  // several buffers
  fmdifone::diphoneSpeak(text);
  EXPECT_EQ(fmwin::keyCount(), 1);
  fmwin::clearKeyQueue();
}

}  // namespace
