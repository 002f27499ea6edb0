// The rule interpreter against small rule files written by each test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"
#include "tradutor/fmregras.h"

namespace {

std::string scratchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fmregras-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = scratchDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Every letter reads as itself in lower case, so the output shows where the
// stress mark landed (an upper-case vowel in the word upper-cases its output).
std::string identityRules() {
  std::string r = "; identity\n";
  for (char c = 'A'; c <= 'Z'; ++c) r += std::string("(") + c + ")=" + char(c + 32) + "\n";
  return r;
}

void loadRules(const std::string& rules, const std::string& exceptions = "") {
  ASSERT_TRUE(fmregras::loadPhoneticRules(writeTemp("r.rgr", rules)));
  ASSERT_TRUE(fmregras::loadPhoneticExceptions(writeTemp("e.exc", exceptions)));
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(Regras, StressMarkFollowsTheWordEnding) {
  loadRules(identityRules());
  const std::vector<Case> cases = {
      {"casa", "[c/A/s/a]"},
      {"papel", "[p/a/p/E/l]"},        // ends in l: last vowel
      {"sol", "[s/O/l]"},              // one vowel but ends in l
      {"mar", "[m/a/r]"},              // one vowel: unmarked
      {"rainha", "[r/a/I/n/h/a]"},     // i before nh
      {"aqui", "[a/q/u/I]"},           // u after q is no vowel of its own
      {"pai", "[p/A/i]"},
      {"Paraguai", "[p/a/r/a/g/u/A/i]"},
      {"tatu", "[t/a/t/U]"},
      {"ele", "[E/l/e]"},              // decided at the first letter
      {"obra", "[O/b/r/a]"},
      {"isso", "[i/s/s/o]"},           // scan ends in state 8: nothing
      {"homem", "[h/O/m/e/m]"},
      {"jardim", "[j/a/r/d/I/m]"},
      {"pires", "[p/I/r/e/s]"},
      {"falar", "[f/a/l/A/r]"},
      {"quilo", "[q/u/I/l/o]"},
      {"dinheiro", "[d/i/n/h/E/i/r/o]"},
      {"lingui\xe7" "a", "[l/i/n/g/u/I/s/s/a]"},
      {"parque", "[p/A/r/q/u/e]"},     // the u of qu, gu is no vowel before the last one
      {"seguem", "[s/E/g/u/e/m]"},
      {"bombons", "[b/o/m/b/O/n/s]"},  // -ns as -m
      {"homens", "[h/O/m/e/n/s]"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmregras::textToPhonetic(c.input), c.expected) << c.input;
}

TEST(Regras, AccentedWordsAreNotMarkedByTheScan) {
  loadRules(identityRules() + "(')=\n(^)=\n(\")=\n");
  // The accent mark itself is a word character; its own rule says nothing.
  EXPECT_EQ(fmregras::textToPhonetic("caf\xe9"), "[c/a/f/e/]");
  EXPECT_EQ(fmregras::textToPhonetic("voc\xea"), "[v/o/c/e/]");
  // The diaeresis does not count as an accent: the scan still runs.
  EXPECT_EQ(fmregras::textToPhonetic("no\xebl"), "[n/o/E//l]");
}

TEST(Regras, PreparingTheText) {
  loadRules(identityRules() + "(')=\n");
  const std::vector<Case> cases = {
      {"Bwana", "[b/u/A/n/a]"},
      {"y", "[ /_y]"},                    // alone it stays y, a consonant: spelled
      {"d'\xe1gua", "[d/a//g/u/a]"},       // apostrophe after d dropped: one word
      {"BRT", "[ /_b][ /_r][ /_t]"},      // consonants only: lower-case letters spelled
      {"   ", ""},
      {"", ""},
      {"\xc7" "a", "[s/s/a]"},             // cedilla letters become ss
      {"\xf1o", "[n/h/o]"},
      {"a\xa0" "e", "[a][e]"},             // no-break space splits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmregras::textToPhonetic(c.input), c.expected) << c.input;
  }
  // The byte 0 of the placeholder survives into the phonetic string.
  EXPECT_EQ(fmregras::textToPhonetic("a\x81"), std::string("[a][ /_\0]", 9));
}

TEST(Regras, ExceptionsWithSuffix) {
  loadRules(identityRules(), "casa=kAza\nzz=xis\nlonga=" + std::string(300, 'a') + "\n");
  EXPECT_EQ(fmregras::ruleCount(), 26);
  EXPECT_EQ(fmregras::exceptionCount(), 3);
  EXPECT_EQ(fmregras::textToPhonetic("casa"), "[k/A/z/a]");
  EXPECT_EQ(fmregras::textToPhonetic("casas"), "[k/A/z/a/s]");
  EXPECT_EQ(fmregras::textToPhonetic("casams"), "[k/A/z/a/m/s]");
  // Not found after every s and m is taken away: the word stays as it was.
  EXPECT_EQ(fmregras::textToPhonetic("mms"), "[ /_m][ /_m][ /_s]");
  EXPECT_EQ(fmregras::textToPhonetic("zz"), "[x/i/s]");  // no vowel in zz: no stress scan
  // The exception line was cut at 255 characters; the replacement fits.
  const std::string longOut = fmregras::textToPhonetic("longa");
  EXPECT_EQ(std::count(longOut.begin(), longOut.end(), 'a') +
                std::count(longOut.begin(), longOut.end(), 'A'),
            255 - 6);
}

TEST(Regras, ContextSymbols) {
  struct SymCase {
    const char* rule;
    const char* word;
    bool applies;
  };
  // The rule turns "B" into "X" when it fits; otherwise the identity rule says "b".
  const std::vector<SymCase> cases = {
      // Left contexts (the word goes on with a vowel so it is not spelled).
      {"#(B)=X", "abe", true},      {"#(B)=X", "cbe", false},   {"#(B)=X", "be", false},
      {"#(B)=X", "a'be", true},     {"C#(B)=X", "caebe", true}, {"C#(B)=X", "cebe", true},
      {"%(B)=X", "be", true},       {"%(B)=X", "abe", false},
      {"](B)=X", "obe", true},      {"](B)=X", "a~be", true},   {"](B)=X", "ebe", false},
      {"C](B)=X", "cobe", true},
      {"_(B)=X", "ebe", true},      {"_(B)=X", "be", true},     {"_(B)=X", "cbe", false},
      {"_(B)=X", "e'be", true},     {"C_(B)=X", "cabe", true},
      {"|(B)=X", "nbe", true},      {"|(B)=X", "sbe", true},    {"|(B)=X", "lbe", false},
      {"A(B)=X", "abe", true},      {"A(B)=X", "be", false},
      // Right contexts (a vowel in front of B).
      {"(B)#=X", "ebae", true},     {"(B)#=X", "eb", false},
      {"(B)%=X", "eb", true},       {"(B)%=X", "eba", false},
      {"(B)&=X", "ebm", true},      {"(B)&=X", "ebz", true},    {"(B)&=X", "ebt", false},
      {"(B)&A=X", "ebla", true},
      {"(B)*=X", "ebt", true},      {"(B)*=X", "ebr", false},   {"(B)*=X", "eba", false},
      {"(B)*T=X", "ebt", true},     // * does not move
      {"(B)+=X", "ebe", true},      {"(B)+=X", "ebi", true},    {"(B)+=X", "eba", false},
      {"(B)+A=X", "ebe'a", true},   {"(B)+A=X", "ebea", true},
      {"(B)[=X", "eb", true},       {"(B)[=X", "ebt", true},    {"(B)[=X", "ebh", false},
      {"(B)[=X", "eba", false},     {"(B)[T=X", "ebt", true},   // [ does not move
      {"(B)\\%=X", "eb", true},     {"(B)\\%=X", "ebs", true},  {"(B)\\%=X", "ebss", false},
      {"(B)A=X", "eba", true},      {"(B)A=X", "eb", false},
  };
  for (const SymCase& c : cases) {
    loadRules(std::string(c.rule) + "\n" + identityRules());
    const std::string out = fmregras::textToPhonetic(c.word);
    EXPECT_EQ(out.find('X') != std::string::npos, c.applies) << c.rule << " on " << c.word << " -> " << out;
  }
}

TEST(Regras, MatchLengthAdvancesAndStressUppercasesFirstVowel) {
  loadRules("(CH)=x\n(C)=k\n(ASA)=ccaza\n" + identityRules());
  EXPECT_EQ(fmregras::textToPhonetic("chave"), "[x/A/v/e]");
  // The group starts at the stressed A: its first vowel goes upper case.
  EXPECT_EQ(fmregras::textToPhonetic("casa"), "[k/ccAza]");
}

TEST(Regras, MalformedLinesLoadAsTheyCome) {
  const std::string rules =
      "; comment (A)=zzz\n"
      "(A)=a\n"
      "\n"                          // empty line: a rule with nothing, never applied
      "B\n"                         // no parenthesis: left part only, never applied
      "(C\n"                        // no ")": match C, no output
      "(D)E\n"                      // no "=": right context E, no output
      "(F)=ff|comment (F)=q\n"
      "ABCDEFG(GGGGGGG)HIJKLMN=123456789012345\n"  // fields cut to 5/5/5/11
      "(G)=g\n"
      "(H)=h  \r\n";                // CR of a CR LF line dropped, trailing blanks kept
  loadRules(rules);
  EXPECT_EQ(fmregras::ruleCount(), 7);
  const std::vector<Case> cases = {
      {"ca", "[/a]"},
      {"dea", "[/ /_E/a]"},
      {"dda", "[ /_D/ /_D/a]"},
      {"fa", "[ff/a]"},
      {"ba", "[ /_B/a]"},
      {"abcdeggggghijkla", "[a/ /_B/// /_E/12345678901/h  / /_I/ /_J/ /_K/ /_L/a]"},
      {"bcdeggggghijkla", "[ /_B/// /_E/g/g/g/g/g/h  / /_I/ /_J/ /_K/ /_L/a]"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmregras::textToPhonetic(c.input), c.expected) << c.input;
}

TEST(Regras, RulesOfAKeyOutOfPlace) {
  // The second A rule was read right after a B rule: it is linked into B's
  // list, so A's list ends with its first rule.
  loadRules("(A)B=1\n(B)=b\n(A)=2\n");
  EXPECT_EQ(fmregras::textToPhonetic("ab"), "[1/b]");
  EXPECT_EQ(fmregras::textToPhonetic("ac"), "[ /_A/ /_C]");
}

TEST(Regras, LongWordIsCutToTheBuffer) {
  loadRules(identityRules());
  const std::string word(1000, 'b');
  const std::string out = fmregras::textToPhonetic(word + "a casa");
  // Only the first 256 letters of the word are spoken; the rest is dropped.
  EXPECT_EQ(std::count(out.begin(), out.end(), '_'), fmregras::kWordBufferSize);
  EXPECT_NE(out.find("[c/A/s/a]"), std::string::npos);
}

TEST(Regras, MissingFilesAnswerFalse) {
  EXPECT_FALSE(fmregras::loadPhoneticRules(scratchDir() + "/missing.rgr"));
  EXPECT_FALSE(fmregras::loadPhoneticExceptions(scratchDir() + "/missing.exc"));
}

TEST(Regras, ExceptionTableStopsAt15000) {
  std::string exc;
  for (int i = 0; i < 15100; ++i) exc += "w" + std::to_string(100000 + i) + "=x\n\n";
  loadRules(identityRules(), exc);
  EXPECT_EQ(fmregras::exceptionCount(), 15000);
}

}  // namespace

// The installed Brazilian Portuguese rules and exceptions.
namespace {

void loadShippedData() {
  const std::string dir = testenv::sourceDir() + "/data/";
  ASSERT_TRUE(fmregras::loadPhoneticRules(dir + "regras.rgr"));
  ASSERT_TRUE(fmregras::loadPhoneticExceptions(dir + "portug.exc"));
  ASSERT_GT(fmregras::exceptionCount(), 100);
}

TEST(RegrasPortugues, StressAndVowelQuality) {
  loadShippedData();
  const std::vector<Case> cases = {
      {"casa", "[ k/A/ z/a^]"},
      {"papel", "[ p/a/ p/E/w]"},          // open e from the exception list
      {"sol", "[ s/O/w]"},
      {"mar", "[ m/a/r]"},                  // one vowel: no stress mark
      {"rainha", "[ rr/a/I/ nh/a^]"},
      {"aqui", "[a/ k/I]"},
      {"pai", "[ p/A/y]"},
      {"Paraguai", "[ p/a/ r/a/ g w/A/y]"},
      {"tatu", "[ t/a/ t/U]"},
      {"caf\xe9", "[ k/a/ f/E]"},          // acute: open and stressed
      {"voc\xea", "[ v/o^/ s/E^]"},        // circumflex: closed and stressed
      {"av\xf3", "[a/ v/O]"},
      {"av\xf4", "[a/ v/O^]"},
      {"ele", "[E^/ l/i]"},
      {"ela", "[E/ l/a^]"},
      {"sair", "[ s/a/I/r]"},              // i before final r is a vowel
      {"ainda", "[a/I~/ d/a^]"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmregras::textToPhonetic(c.input), c.expected) << c.input;
}

TEST(RegrasPortugues, DigraphsAndLetterReadings) {
  loadShippedData();
  const std::vector<Case> cases = {
      {"chave", "[ x/A/ v/i]"},
      {"filho", "[ f/I/ lh/u]"},
      {"ninho", "[ n/I/ nh/u]"},
      {"carro", "[ k/A/ rr/u]"},
      {"rua", "[ rr/U/a^]"},               // initial r
      {"honra", "[/O~/ rr/a^]"},           // r after n, h silent
      {"caro", "[ k/A/ r/u]"},
      {"porta", "[ p/O/r/ t/a^]"},
      {"isso", "[I/ s/u]"},                // stressed by the exception list
      {"nascer", "[ n/a/ s/E^/r]"},
      {"des\xe7" "a", "[ d/E^/ s/a^]"},
      {"exceto", "[i/ s/E^/ t/u]"},
      {"queijo", "[ k/E^/y/ j/u]"},
      {"quilo", "[ k/I/ l/u]"},
      {"guia", "[ g/I/a^]"},
      {"quando", "[ k w/A~/ d/u]"},
      {"\xe1gua", "[A/ g w/a^]"},
      {"cedo", "[ s/E^/ d/u]"},
      {"a\xe7\xfa" "car", "[a/ s/U/ k/a/r]"},
      {"gente", "[ j/E~/ tch/i]"},
      {"gato", "[ g/A/ t/u]"},
      {"casa", "[ k/A/ z/a^]"},             // s between vowels
      {"xadrez", "[ x/a/ d/r/E^/s]"},       // initial x, final z
      {"caixa", "[ k/A/y/ x/a^]"},
      {"exame", "[e^/ z/A/ m/i]"},
      {"texto", "[ t/E^/s/ t/u]"},
      {"t\xe1xi", "[ t/A/ ks/i]"},
      {"t\xf3rax", "[ t/O/ r/a/ ks]"},
      {"azul", "[a/ z/U/w]"},              // final l as semivowel
      {"alto", "[A/w/ t/u]"},
      {"campo", "[ k/A~/ p/u]"},            // nasal vowels before m and n
      {"tempo", "[ t/E~/ p/u]"},
      {"sim", "[ s/i~]"},
      {"bem", "[ b/e~y]"},
      {"falam", "[ f/A/ l/a~w]"},
      {"p\xe3o", "[ p/A~w]"},
      {"li\xe7\xf5" "es", "[ l/i/ s/O~y/s]"},
      {"m\xe3" "e", "[ m/A~y]"},
      {"tia", "[ tch/I/a^]"},
      {"cidade", "[ s/i/ d/A/ dj/i]"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmregras::textToPhonetic(c.input), c.expected) << c.input;
}

TEST(RegrasPortugues, ForeignWordsFromTheExceptionList) {
  loadShippedData();
  const std::vector<Case> cases = {
      {"youtube", "[ y/u/ t/U/ b/i]"},
      {"YouTube", "[ y/u/ t/U/ b/i]"},
      {"v\xed" "deo", "[ v/I/ dj/i/u]"},
      {"v\xed" "deos", "[ v/I/ dj/i/u/s]"},
      {"show", "[ x/O^/w]"},
      {"live", "[ l/A/y/ v/i]"},
      {"gameplay", "[ g/E^/y/ m/ p/l/e^/y]"},
      {"feat", "[ f/I/ t]"},
      {"playlist", "[ p/l/E^/y/ l/i/s/ t]"},
      {"podcast", "[ p/O/ dj/i/ k/e^/s/ tch/i]"},
      {"trailer", "[ t/r/E^/y/ l/e^/r]"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmregras::textToPhonetic(c.input), c.expected) << c.input;
}

// x read as ks, the respellings that carry their own stress, and the short
// everyday words the voice speaks alone.
TEST(RegrasPortugues, LetterXAndWordsFixedByTheExceptionList) {
  loadShippedData();
  const std::vector<Case> cases = {
      {"nexo", "[ n/E/ ks/u]"},
      {"axila", "[a/ ks/I/ l/a^]"},
      {"maxilar", "[ m/a/ ks/i/ l/A/r]"},
      {"crucifixo", "[ k/r/u/ s/i/ f/I/ ks/u]"},
      {"aux\xedlio", "[a/w/ s/I/ l/i/u]"},
      {"extra", "[E^/s/ t/r/a^]"},
      {"video", "[ v/I/ dj/i/u]"},
      {"porque", "[ p/O^/r/ k/i]"},        // not porqu\xea
      {"game", "[ g/E^/y/ m/i]"},
      // Spoken alone, the short words keep their vowel whole: they carry a stress.
      {"um", "[U~]"},
      {"na", "[ n/A^]"},
      {"a", "[A^]"},
      {"o", "[U]"},
      {"com", "[ k/O~]"},
      {"em", "[E~y]"},
      {"e", "[I]"},
      {"de", "[ dj/I]"},
      {"que", "[ k/I]"},
      {"n\xe3o", "[ n/A~w]"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmregras::textToPhonetic(c.input), c.expected) << c.input;
}

// Stressed vowels of a phonetic string: upper-case vowels outside the "_x"
// recorded letters.
int stressCount(const std::string& phonetic) {
  int count = 0;
  for (size_t i = 0; i < phonetic.size(); ++i) {
    if (phonetic[i] == '_') {
      ++i;
    } else if (std::string_view("AEIOU").find(phonetic[i]) != std::string_view::npos) {
      ++count;
    }
  }
  return count;
}

TEST(RegrasPortugues, EveryExceptionWordHasOneStress) {
  loadShippedData();
  std::ifstream in(testenv::sourceDir() + "/data/portug.exc", std::ios::binary);
  std::string line;
  int words = 0;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string word = line.substr(0, eq);
    EXPECT_EQ(stressCount(fmregras::textToPhonetic(word)), 1) << word;
    ++words;
  }
  EXPECT_GT(words, 100);
}

}  // namespace
