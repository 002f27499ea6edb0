// Every word of the table silabas_tonicas.txt stressed on its syllable, in
// both Portuguese voices: the built-in voice's phonetic string (the one
// `fala --fonetico` prints) and the phoneme items Ondila sends to mbrola.
// A voice's stressed syllable is counted from the end of the word, so a
// stress on the wrong vowel of a hiatus (re-AIS, xi-I-ta) shows as well.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ondila/uttsExcessoes.h"
#include "ondila/uttsPortug.h"
#include "ondila/uttsPreproc.h"
#include "ondila/uttsProsodia.h"
#include "platform/text1252.h"
#include "tests/support/test_env.h"
#include "tradutor/fmregras.h"

namespace {

// --- The table ---------------------------------------------------------------

struct Word {
  std::string text;      // UTF-8, as in the table
  std::string readings;  // "pa-LA-vra" or "ru-IM | RU-im"
  std::set<int> after;   // syllables after the stressed one, one per reading
};

bool allCapitals(const std::string& utf8) {
  const std::string ansi = platform::utf8ToAnsi(utf8);
  for (const char ch : ansi) {
    const auto c = static_cast<unsigned char>(ch);
    const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xDF && c != 0xF7);
    if (lower) return false;
  }
  return !ansi.empty();
}

// Syllables after the one in capitals; -1 when the reading has no such
// syllable or more than one.
int syllablesAfterStress(const std::string& reading) {
  std::vector<std::string> syllables;
  std::stringstream in(reading);
  for (std::string s; std::getline(in, s, '-');) syllables.push_back(s);
  int stressed = -1;
  for (size_t i = 0; i < syllables.size(); ++i) {
    if (!allCapitals(syllables[i])) continue;
    if (stressed >= 0) return -1;
    stressed = static_cast<int>(i);
  }
  return stressed < 0 ? -1 : static_cast<int>(syllables.size()) - 1 - stressed;
}

std::vector<Word> readTable() {
  std::ifstream in(testenv::sourceDir() + "/tests/pronuncia/silabas_tonicas.txt");
  std::vector<Word> words;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream fields(line);
    Word w;
    fields >> w.text;
    std::string token;
    while (fields >> token) {
      if (token == "|") {
        w.readings += " | ";
        continue;
      }
      w.readings += token;
      w.after.insert(syllablesAfterStress(token));
    }
    if (!w.text.empty()) words.push_back(w);
  }
  return words;
}

// --- What a voice stresses -------------------------------------------------------

struct Phone {
  std::string name;  // vowel letter or phoneme name
  bool vowel = false;
  bool glide = false;
  bool stressed = false;
};

bool weak(const Phone& p) { return p.name == "i" || p.name == "u" || p.name == "in" || p.name == "un"; }

// Syllables after the stressed vowel. An unstressed i or u after a vowel ends
// that vowel's diphthong (PRAI-a, pe-REI-ra: Ondila says "a i @", "e i r @"),
// so it is no syllable, unless it is the word's last vowel (VÍ-de-os) or
// follows the same vowel (xi-I-ta). A text says what went wrong.
std::string stressedSyllable(const std::vector<Phone>& phones, int& after) {
  int stressed = -1;
  for (size_t i = 0; i < phones.size(); ++i) {
    if (!phones[i].stressed) continue;
    if (stressed >= 0) return "duas tônicas";
    stressed = static_cast<int>(i);
  }
  if (stressed < 0) return "sem tônica";
  if (!phones[stressed].vowel) return "tônica fora de vogal";
  after = 0;
  for (size_t i = stressed + 1; i < phones.size(); ++i) {
    const Phone& p = phones[i];
    if (!p.vowel) continue;
    const Phone& before = phones[i - 1];
    bool vowelLater = false;
    for (size_t k = i + 1; k < phones.size(); ++k) vowelLater = vowelLater || phones[k].vowel;
    const bool offglide = weak(p) && (before.vowel || before.glide) && before.name != p.name && vowelLater;
    if (!offglide) ++after;
  }
  return "";
}

// The built-in voice: lower-case vowels, the stressed one in capitals, w and y
// semivowels; "_x" is a recorded letter.
std::vector<Phone> builtInPhones(const std::string& phonetic) {
  std::vector<Phone> phones;
  for (size_t i = 0; i < phonetic.size(); ++i) {
    const char c = phonetic[i];
    if (c == '_') {
      phones.push_back({"_", false, false, false});
      ++i;
    } else if (std::string_view("aeiouAEIOU").find(c) != std::string_view::npos) {
      const char lower = static_cast<char>(c | 0x20);
      phones.push_back({std::string(1, lower), true, false, c != lower});
    } else if (c == 'w' || c == 'y') {
      phones.push_back({std::string(1, c), false, true, false});
    } else if (c >= 'a' && c <= 'z') {
      phones.push_back({std::string(1, c), false, false, false});
    }
  }
  return phones;
}

// Ondila: one phoneme per item, the stressed one after ">"; word markers,
// pauses and the empty end-of-word items are no phonemes.
std::vector<Phone> ondilaPhones(const std::string& ansiWord) {
  static const std::set<std::string> vowels = {"a", "e", "eh", "i", "o", "oh", "u", "@", "an", "en", "in", "on", "un"};
  const auto items = ondila::ondilaWordsToPhonemes(
      ondila::ondilaAssignPatterns(ondila::ondilaTokenize(ondila::ondilaNormalize(ansiWord))));
  std::vector<Phone> phones;
  for (std::string item : items) {
    if (item.empty() || item[0] == ';' || item[0] == '_') continue;
    const bool stressed = item[0] == '>';
    if (stressed) item.erase(0, 1);
    phones.push_back({item, vowels.count(item) > 0, item == "w" || item == "y", stressed});
  }
  return phones;
}

std::string shown(const std::vector<Phone>& phones) {
  std::string s;
  for (const Phone& p : phones) s += (s.empty() ? "" : " ") + std::string(p.stressed ? ">" : "") + p.name;
  return s;
}

class SilabaTonica : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string data = testenv::sourceDir() + "/data/";
    ASSERT_TRUE(fmregras::loadPhoneticRules(data + "regras.rgr"));
    ASSERT_TRUE(fmregras::loadPhoneticExceptions(data + "portug.exc"));
    const std::string ondila = testenv::buildDir() + "/ondilatts/";
    ASSERT_TRUE(ondila::ondilaLoadAbbreviations(ondila + "portug.abr"));
    ASSERT_TRUE(ondila::ondilaLoadRules(ondila + "portug.nrl"));
    ASSERT_TRUE(ondila::ondilaLoadExceptions(ondila + "portug.exc"));
  }

  static void expectStress(const Word& w, const char* voice, const std::vector<Phone>& phones,
                           const std::string& output) {
    int after = -1;
    const std::string fault = stressedSyllable(phones, after);
    EXPECT_TRUE(fault.empty() && w.after.count(after) > 0)
        << voice << ": " << w.text << " (" << w.readings << ") " << (fault.empty() ? "" : fault + ": ") << output;
  }
};

TEST_F(SilabaTonica, TheTableIsWellFormed) {
  const auto words = readTable();
  EXPECT_GT(words.size(), 250u);
  for (const Word& w : words) {
    EXPECT_FALSE(w.after.empty()) << w.text;
    EXPECT_EQ(w.after.count(-1), 0u) << w.text << ": " << w.readings;
  }
}

TEST_F(SilabaTonica, BuiltInVoice) {
  for (const Word& w : readTable()) {
    const std::string phonetic = fmregras::textToPhonetic(platform::utf8ToAnsi(w.text));
    expectStress(w, "fala --fonetico", builtInPhones(phonetic), platform::ansiToUtf8(phonetic));
  }
}

TEST_F(SilabaTonica, Ondila) {
  for (const Word& w : readTable()) {
    const auto phones = ondilaPhones(platform::utf8ToAnsi(w.text));
    expectStress(w, "Ondila", phones, platform::ansiToUtf8(shown(phones)));
  }
}

}  // namespace
