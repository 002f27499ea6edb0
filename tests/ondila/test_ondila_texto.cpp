// Ondila's text stages: normalization, letters to phonemes with stress, and
// prosody (tokens, patterns, the phoneme lines), against the installed data
// of the family directory and against small files written by the tests.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "ondila/uttsExcessoes.h"
#include "ondila/uttsPortug.h"
#include "ondila/uttsPreproc.h"
#include "ondila/uttsProsodia.h"
#include "ondila/uttsTonica.h"
#include "platform/text1252.h"
#include "tests/support/test_env.h"

namespace {

using ondila::ondilaNormalize;

// A turns a UTF-8 literal into the single-byte text the ondila functions take, and U turns their
// output back for comparison.
std::string A(const char* utf8) { return platform::utf8ToAnsi(utf8); }
std::string U(const std::string& ansi) { return platform::ansiToUtf8(ansi); }
// The installed data files live in the ondilatts folder of the build directory.
std::string dataFile(const char* name) { return testenv::buildDir() + "/ondilatts/" + name; }

// scratch writes text to a file in one temporary folder and returns the file's path. The folder is
// made once per process by mkdtemp, with /tmp as the fallback when mkdtemp fails.
std::string scratch(const std::string& name, const std::string& text) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/ondila-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  testenv::writeFile(dir + "/" + name, text);
  return dir + "/" + name;
}

// The words of a normalized text, blanks collapsed.
std::string words(const std::string& ansi) {
  std::string out;
  // The text is converted to UTF-8 first. A blank is then dropped when it would start the text or
  // follow another blank, and trailing blanks are removed after the loop.
  for (char c : U(ansi)) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class OndilaText : public ::testing::Test {
 protected:
  // The five installed data files load once for the whole suite. Tests that load small files of
  // their own reload the installed file before they end, so later tests see the full data.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ondila::ondilaLoadAbbreviations(dataFile("portug.abr")));
    ASSERT_TRUE(ondila::ondilaLoadRules(dataFile("portug.nrl")));
    ASSERT_TRUE(ondila::ondilaLoadExceptions(dataFile("portug.exc")));
    ASSERT_TRUE(ondila::ondilaLoadProsody(dataFile("portug.pro")));
    ASSERT_TRUE(ondila::ondilaLoadDiphones(dataFile("portug.dfn")));
  }
};

TEST_F(OndilaText, NumbersAndSymbolsBecomeWords) {
  // "1.000.000" with no spaces reads as one number with dotted thousands, while "3.1415" reads as
  // three, ponto, and the rest as one number. A dash between spaces becomes a comma pause, but a
  // hyphen inside a word stays.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"R$ 1.000,50", "érre cifrão mil vírgula cinqüenta"},
      {"12-34", "um dois traço três quatro"},
      {"007", "zero zero sete"},
      {"3.1415", "três ponto mil e quatrocentos e quinze"},
      {"1º", "primeiro"},
      {"2ª", "segunda"},
      {"3os.", "terceiros"},
      {"21a. vez", "vigésima primeira vez"},
      {"BCD", "bê sê dê"},
      {"Sr. Silva", "senhor Silva"},
      {"www.x", "dábliu dábliu dábliu ponto xis"},
      {"?", "interrogação"},
      {"à", "A grave"},
      {"-5 graus", "menos cinco graus"},
      {"a - b", "a , bê"},
      {"guarda-chuva", "guarda-chuva"},
      {"100", "cem"},
      {"1100", "mil e cem"},
      {"1005", "mil e cinco"},
      {"21", "vinte e um"},
      {"1.000.000", "um milhão"},
      {"2.500.000", "dois milhões e quinhentos mil"},
      {"999", "novecentos e noventa e nove"},
      {"fim...", "fim..."},
      {"x\ty", "xis ípsilon"},
      {"a@b", "a arrôba bê"},
  };
  for (const auto& c : cases) EXPECT_EQ(words(ondilaNormalize(A(c.in))), c.out) << c.in;
}

TEST_F(OndilaText, FifteenDigitsMakeOneNumberAndTheRestAnother) {
  // Fifteen nines are the largest run that is read as a single number.
  EXPECT_EQ(words(ondilaNormalize("999999999999999")),
            "novecentos e noventa e nove trilhões novecentos e noventa e nove bilhões novecentos e noventa e "
            "nove milhões novecentos e noventa e nove mil e novecentos e noventa e nove");
  // A sixteenth digit starts a new number instead of overflowing the first.
  EXPECT_EQ(words(ondilaNormalize("1000000000000005")), "cem trilhões cinco");
  // With 17 digits, the first fifteen, 123456789012345, form one number and the last two, 67, form
  // another.
  EXPECT_EQ(words(ondilaNormalize("12345678901234567")),
            "cento e vinte e três trilhões quatrocentos e cinqüenta e seis bilhões setecentos e oitenta e nove "
            "milhões doze mil e trezentos e quarenta e cinco sessenta e sete");
}

TEST_F(OndilaText, OrdinalAndCardinalWords) {
  // An ordinal is built from the place word of each part: 1999 gives a thousandth, a
  // nine-hundredth, a ninetieth and a ninth. 'o' picks the masculine form and 'a' the feminine.
  EXPECT_EQ(U(ondila::ondilaOrdinalWords('o', 1999)), "milésimo nongentésimo nonagésimo nono");
  EXPECT_EQ(U(ondila::ondilaOrdinalWords('a', 21)), "vigésima primeira");
  EXPECT_EQ(U(ondila::ondilaOrdinalWords('o', 2000)), "dois mil ");
  EXPECT_EQ(U(ondila::ondilaOrdinalWords('o', 0)), "zero");
  EXPECT_EQ(U(ondila::ondilaNumberWords(0)), "zero");
  EXPECT_EQ(U(ondila::ondilaNumberWords(1000)), "mil ");
  EXPECT_EQ(U(ondila::ondilaNumberWords(2000)), "dois mil ");
}

TEST_F(OndilaText, StressFollowsTheSpelling) {
  const struct {
    const char* word;
    int position;
  } cases[] = {{"casa", 2}, {"papel", 4}, {"cantam", 2}, {"pague", 2}, {"lua", 2},  {"qui", 3},
               {"café", 4}, {"ônibus", 1}, {"falar", 4}, {"jardim", 5}, {"urubu", 5}, {"bcd", 0},
               // hiatus before the final diphthong, -ens as -em, i closed by n or before nh,
               // i ending a diphthong before the last vowel, acute before tilde, grave
               {"reais", 3}, {"homens", 2}, {"ainda", 2}, {"rainha", 3}, {"praia", 3},
               {"órgão", 1}, {"àquele", 4}};
  // The position counts letters from 1 and points at the stressed vowel: casa gives 2 for its
  // first a, and café gives 4 for é. A word with no vowel, bcd, gives 0.
  for (const auto& c : cases) EXPECT_EQ(ondila::ondilaStressPosition(A(c.word)), c.position) << c.word;
  EXPECT_TRUE(ondila::ondilaIsUnstressedWord("A"));
  EXPECT_TRUE(ondila::ondilaIsUnstressedWord("COM"));
  EXPECT_TRUE(ondila::ondilaIsUnstressedWord(A("NÃO")));
  EXPECT_FALSE(ondila::ondilaIsUnstressedWord("CASA"));
}

// The phoneme items of a text through the whole front end, word markers dropped.
std::string phonemes(const char* utf8) {
  // The stages run in this order: normalization, tokenization, pattern assignment, then conversion
  // to phonemes, each taking the previous stage's output.
  const auto items = ondila::ondilaWordsToPhonemes(
      ondila::ondilaAssignPatterns(ondila::ondilaTokenize(ondilaNormalize(A(utf8)))));
  std::string out;
  for (const std::string& item : items) {
    // Items starting with ';' are word markers and are dropped; an empty item separates words and
    // is shown as '/'.
    if (!item.empty() && item[0] == ';') continue;
    out += (out.empty() ? "" : " ") + (item.empty() ? std::string("/") : U(item));
  }
  return out;
}

TEST_F(OndilaText, WordsBecomePhonemesWithTheirStress) {
  EXPECT_EQ(phonemes("casa"), "__ / k >a z @ / __");
  EXPECT_EQ(phonemes("onibus"), "__ / >on n i b u s2 / __");  // the exception's accent sets the stress
  EXPECT_EQ(phonemes("a casa com"), "__ / @ / k >a z @ / k on / __");
  EXPECT_EQ(phonemes("mar azul"), "__ / m >a r / a z >u w / __");
  EXPECT_EQ(phonemes("mares azuis"), "__ / m >a r i z / a z >u y s2 / __");
  EXPECT_EQ(phonemes("Bom dia."), "__ / b >on / dj >i @ / _. __ / __");
  EXPECT_EQ(phonemes("chão"), "__ / x >an w / __");
  EXPECT_EQ(phonemes("vídeos"), "__ / v >i dj i u s2 / __");
  EXPECT_EQ(phonemes("agência"), "__ / a j >en s i @ / __");  // c, g before ê are soft
  EXPECT_EQ(phonemes("cênico"), "__ / s >en n i k u / __");
}

TEST_F(OndilaText, RulesMatchTheirContexts) {
  const std::string rules = scratch("ctx.nrl", "#(S)#=z\n(S)=s\n(C)+=s\n(C)=k\n(A)=a\n(E)=e\n(I)=i\n%(R)=rr\n(R)%=r2\n(R)=r\n");
  ASSERT_TRUE(ondila::ondilaLoadRules(rules));
  auto apply = [](const char* word) {
    std::vector<std::string> list;
    ondila::ondilaApplyRules(word, 0, list);
    std::string s;
    for (const auto& i : list) s += i + ".";
    return s;
  };
  EXPECT_EQ(apply("CASA"), "k.a.z.a..");
  EXPECT_EQ(apply("SACI"), "s.a.s.i..");
  EXPECT_EQ(apply("RARA"), "rr.a.r.a..");
  EXPECT_EQ(apply("AR"), "a.r2..");
  EXPECT_EQ(apply("XA"), "a..");  // no rule for X: skipped
  // The installed rules are reloaded so the rest of the suite does not run on these small ones.
  ASSERT_TRUE(ondila::ondilaLoadRules(dataFile("portug.nrl")));
}

TEST_F(OndilaText, TokensCarryClassesAndPauses) {
  EXPECT_EQ(ondila::ondilaTokenize(ondilaNormalize("Bom dia.")),
            (std::vector<std::string>{"[--]", "[XX]Bom", "[XX]dia", "[..].", "[--]"}));
  EXPECT_EQ(ondila::ondilaTokenize("a casa... sim?"),
            (std::vector<std::string>{"[--]", "[AR]a", "[XX]casa", "[.-].", "[--]", "[XX]sim", "[??]?", "[--]"}));
  const auto patterns = ondila::ondilaAssignPatterns(ondila::ondilaTokenize("casa bonita."));
  ASSERT_EQ(patterns.size(), 5u);
  EXPECT_EQ(patterns[2], "641|bonita");  // the last word of a statement falls
  // The same word ending a question gets another pattern, 539 instead of 641.
  EXPECT_EQ(ondila::ondilaAssignPatterns(ondila::ondilaTokenize("casa bonita?"))[2], "539|bonita");
}

TEST_F(OndilaText, PhoLinesHaveDurationsAndPitchPoints) {
  // A small prosody file: durations per phoneme, one key, a base pitch of 230 and a table of ten
  // percentages, indexed from 0.
  const std::string pro = scratch("t.pro",
                                  A("[DURAÇÃO]\nk=70\na=80\nz=60\n@=50\n__=100\n_.=300\n"
                                  "[CHAVES]\nDE=PR\n[PROSÓDIA]\nHERTZ=230\nTABHERTZ=50,60,70,80,90,95,100,110,120,0\n"
                                  "||..=581\n"));
  ASSERT_TRUE(ondila::ondilaLoadProsody(pro));
  const auto items = ondila::ondilaWordsToPhonemes(ondila::ondilaAssignPatterns(ondila::ondilaTokenize("casa.")));
  // Durations scale by 0.8: k gives 70 × 0.8 = 56, the pause _. gives 300 × 0.8 = 240, and __
  // gives 100 × 0.8 = 80. Pitches are 230 times a table percentage: level 5 is 95 %, and 230 × 95
  // / 100 = 218.5 is written 218; level 1, at 60 %, gives 138.
  const auto lines = ondila::ondilaBuildPho(items, 1.0, 0.8);
  // k: first phoneme at level 5 (95 %); a stressed: 80 x 145 x 0.8 / 100 = 92 ms at
  // level 8 (120 %); the last phoneme at level 1 (60 %); then the pause.
  const std::vector<std::string> expected = {";",      "_ 80 50 218", "",     ";casa", "k 56 50 218", "a 92 80 276",
                                             "z 69",   "@ 58 50 138", "",     ";.",     "_ 240 50 218", ";", "_ 80 50 218", "", "_ 80"};
  EXPECT_EQ(lines, expected);
  ASSERT_TRUE(ondila::ondilaLoadProsody(dataFile("portug.pro")));
}

TEST_F(OndilaText, ProsodyFileErrorsAreReported) {
  // Without a [CHAVES] section the load fails with the missing-keys message. A file with only that
  // section fails on the durations, and a missing file has its own message; each text is read back
  // through ondilaProsodyMessage.
  EXPECT_FALSE(ondila::ondilaLoadProsody(scratch("a.pro", A("[DURAÇÃO]\na=80\n[PROSÓDIA]\nHERTZ=100\n"))));
  EXPECT_EQ(U(ondila::ondilaProsodyMessage()), "Prosódia: palavras chaves ausentes");
  EXPECT_FALSE(ondila::ondilaLoadProsody(scratch("b.pro", "[CHAVES]\n")));
  EXPECT_EQ(U(ondila::ondilaProsodyMessage()), "Duração dos difones errada ou ausente");
  EXPECT_FALSE(ondila::ondilaLoadProsody("/nonexistent/portug.pro"));
  EXPECT_EQ(U(ondila::ondilaProsodyMessage()), "Configuração da prosódia não foi achada");
  // Reloaded so that later tests run with the installed prosody.
  ASSERT_TRUE(ondila::ondilaLoadProsody(dataFile("portug.pro")));
}

TEST_F(OndilaText, MissingDiphonesGetAFiller) {
  // A listed pair may join its phonemes with '-' or with a space, as the "k a" line shows.
  const std::string dfn = scratch("t.dfn", "; lista\n_-k\nk a\na-_\n_-_\nr2-_\n");
  ASSERT_TRUE(ondila::ondilaLoadDiphones(dfn));
  // The first item is a word marker with pattern 555 for the word ka, and the empty items separate
  // words.
  const auto lines = ondila::ondilaBuildPho({";555|ka", "k", "a", "r2", "", "t", ""}, 1.0, 1.0);
  // k-a and the rest are listed; a-r2 is not (a "_ 50" filler); nor r2-t
  // (after r2 with r2-_ listed, a pause).
  std::vector<std::string> names;
  // Only the name before the first space is kept, so durations and pitches play no part in the
  // comparison.
  for (const auto& l : lines) names.push_back(l.substr(0, l.find(' ')));
  EXPECT_EQ(names, (std::vector<std::string>{";ka", "k", "a", "_", "r2", "", "_", "t", ""}));
  ASSERT_TRUE(ondila::ondilaLoadDiphones(dataFile("portug.dfn")));
}

}  // namespace
