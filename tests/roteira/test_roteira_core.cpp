// The interpreter's rules where a run fails or ends early, and the limits of
// its stores, as tables of small scripts run inside the test process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "roteira/roteira.h"
#include "roteira/roteira_values.h"
#include "tests/roteira/roteira_test_support.h"
#include "tests/support/test_env.h"

namespace {

using roteiratest::runLines;

// Reads a one-letter variable by its index counted from 'A', so letter('C') asks getVariable for
// index 2; every lookup in these tests passes false as the first field.
std::string letter(char c) { return roteira::getVariable({false, c - 'A'}); }

// One row of the outcome table: `what` names the row in failure messages, `lines` is the whole
// script, and `code` is the expected run result. Rows that expect code 0 carry lastLine 0, which
// is never compared.
struct RunCase {
  const char* what;
  std::vector<std::string> lines;
  int code;
  int lastLine;  // checked when the run fails
};

// googletest finds this overload by argument-dependent lookup and prints only the description, so
// a failing row does not dump a line of a million characters.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

class RunOutcome : public ::testing::TestWithParam<RunCase> {};

// runLines resets the interpreter before storing the lines, so no row sees variables, lists or
// call depth left by an earlier row.
TEST_P(RunOutcome, EndsAsExpected) {
  const RunCase& c = GetParam();
  roteira::RunResult r = runLines(c.lines);
  EXPECT_EQ(r.code, c.code) << c.what;
  if (c.code == 1) {
    EXPECT_EQ(r.lastLine, c.lastLine) << c.what;
  }
}

const std::string deepParentheses = "seja a " + std::string(100000, '(') + "1";
const std::string manyMinusSigns = "seja a (" + std::string(1000000, '-') + "1)";

// Test names are built as "caso" plus the row index (the first row is caso0), because the
// descriptions hold blanks that googletest does not allow in names. Rows with code 0 include
// statements that are not expected to fail, such as FIM with an unknown word or a false block SE
// without FIM SE.
INSTANTIATE_TEST_SUITE_P(
    Roteira, RunOutcome,
    ::testing::Values(
        RunCase{"21st nested CHAMA", {"@r", "soma c 1", "chama @r"}, 1, 3},
        RunCase{"RETORNA without CHAMA", {"seja a 1", "retorna"}, 1, 2},
        RunCase{"RETORNA with an argument", {"chama @x", "@x", "retorna 1"}, 1, 3},
        RunCase{"FIM without a word", {"fim"}, 1, 1},
        RunCase{"FIM with an unknown word", {"fim coisa", "seja a 1"}, 0, 0},
        RunCase{"FIM REPETE without its head", {"fim repete"}, 1, 1},
        RunCase{"FIM SE as an inline statement", {"se 1 = 1 fim se"}, 1, 1},
        RunCase{"REPETE as an inline statement", {"se 1 = 1 repete i 3"}, 1, 1},
        RunCase{"SENAO as an inline statement", {"se 1 = 1 senao"}, 1, 1},
        RunCase{"ENQUANTO through CMD", {"cmd \"enquanto 1 = 1\""}, 1, 1},
        RunCase{"false inline SE runs nothing", {"se 1 = 2 fim", "seja a 1"}, 0, 0},
        RunCase{"SENAO with an argument", {"se 1 = 1", "senao x", "fim se"}, 1, 2},
        RunCase{"lower-case senão is SENÃO", {"se 1 = 1", "sen\xE3o", "fim"}, 0, 0},
        RunCase{"label with leading blanks is not found", {"chama @x", "  @x"}, 1, 1},
        RunCase{"DESVIA to a missing label", {"desvia @nada"}, 1, 1},
        RunCase{"blank in the @ form", {"desvia @a b", "@a b"}, 1, 1},
        RunCase{"text after the label value", {"seja l \"x\"", "desvia l l", "@x"}, 1, 2},
        RunCase{"tab after the command word", {"seja\ta 1"}, 1, 1},
        RunCase{"unknown command", {"* nota", "", "@rotulo", "voa alto"}, 1, 4},
        RunCase{"false block SE without FIM SE", {"se 1 = 2", "voa"}, 0, 0},
        RunCase{"condition syntax error", {"se 1 ? 2"}, 1, 1},
        RunCase{"EM with a missing list", {"se 1 em [nada]"}, 1, 1},
        RunCase{"nothing after the operator", {"se 1 ="}, 1, 1},
        RunCase{"REPETE count that is not an integer", {"repete i x"}, 1, 1},
        RunCase{"SEJA with text after the value", {"seja a 1 2"}, 1, 1},
        RunCase{"SEJA tamanho without operand", {"seja a tamanho"}, 1, 1},
        RunCase{"SEJA without source", {"seja a ="}, 1, 1},
        RunCase{"division by zero in an expression", {"seja a (4 / (2 - 2))"}, 1, 1},
        RunCase{"invalid token at the start", {"seja b \"x\"", "seja a (b + 1)"}, 1, 2},
        RunCase{"variable with _ in an expression", {"seja $a_b 1", "seja a ($a_b)"}, 1, 2},
        RunCase{"unclosed expression", {"seja a (1 + 2"}, 1, 1},
        RunCase{"deeply nested parentheses", {deepParentheses}, 1, 1},
        RunCase{"a long run of minus signs", {manyMinusSigns}, 1, 1},
        RunCase{"CMD running itself", {"seja a \"cmd a\"", "cmd a"}, 1, 2},
        RunCase{"SUBTRAI from a text", {"seja p \"abc\"", "subtrai p 1"}, 1, 2},
        RunCase{"SOMA with a non-integer", {"soma p \"x\""}, 1, 1},
        RunCase{"CONCATENA with text left", {"concatena a \"x\" \"y\""}, 1, 1},
        RunCase{"conversion of a literal", {"codbase64 \"abc\""}, 1, 1},
        RunCase{"COPIA with a non-integer", {"copia a b 1 \"x\""}, 1, 1},
        RunCase{"LISTA ITEM beyond the end", {"lista [l] cria", "lista [l] adiciona 1",
                                               "lista [l] item 0 a", "lista [l] item 1 a"}, 1, 4},
        RunCase{"LISTA on a missing list", {"lista [l] adiciona 1"}, 1, 1},
        RunCase{"LISTA CRIA twice", {"lista [l] cria", "lista [l] cria"}, 1, 2},
        RunCase{"LISTA DELETA of a missing item", {"lista [l] cria", "lista [l] deleta 1"}, 1, 2},
        RunCase{"RANDOMIZA with an argument", {"randomiza 1"}, 1, 1},
        RunCase{"CHECA with text left", {"checa a b"}, 1, 1},
        RunCase{"GRAVABYTES without CRIABIN", {"gravabytes"}, 1, 1},
        RunCase{"FECHABIN without CRIABIN", {"fechabin"}, 1, 1},
        RunCase{"FECHA without a slot", {"fecha"}, 1, 1},
        RunCase{"ESCREVE with a bad slot", {"escreve #x \"a\""}, 1, 1},
        RunCase{"LE from a closed slot", {"le #3 a"}, 1, 1},
        RunCase{"LE from a slot without target", {"le #3"}, 1, 1}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return "caso" + std::to_string(info.index); });

// Each pass through @r adds 1 to C and then calls @r again. Passes 1 to 20 each leave a call
// pending; pass 21 adds its 1, so C reaches 21, and then its CHAMA fails, leaving callDepth at 20.
TEST(Roteira, TwentyFirstChamaLeavesTwentyPending) {
  runLines({"@r", "soma c 1", "chama @r"});
  EXPECT_EQ(letter('C'), "21");
  EXPECT_EQ(roteira::state().callDepth, 20);
}

TEST(Roteira, OneHundredAndOneNamesFitTheHundredAndSecondFails) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 102; ++i) lines.push_back("seja $v" + std::to_string(i) + " " + std::to_string(i));
  roteira::RunResult r = runLines(lines);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastLine, 102);
  // A name already known still works once the store is full.
  EXPECT_TRUE(roteira::executeLine("seja $V101 7", false));
  // Reading $outro, a name that is not in the full store, is expected to fail.
  EXPECT_FALSE(roteira::executeLine("seja a $outro", false));
}

// The run fails on DIVIDE, and A keeps the 5 it held before.
TEST(Roteira, DivideByZeroLeavesTheTarget) {
  roteira::RunResult r = runLines({"seja a 5", "divide a 0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(letter('A'), "5");
}

// The assignment is expected to stay in place even though the statement fails: A keeps 1 despite
// the extra 2, and B is 10 - 3 = 7 despite the extra x.
TEST(Roteira, ValuesStayAssignedWhenTheStatementFails) {
  runLines({"seja a 1 2"});
  EXPECT_EQ(letter('A'), "1");
  runLines({"seja b 10", "subtrai b 3 x"});
  EXPECT_EQ(letter('B'), "7");
}

// Only the true inline SE assigns, and the run goes on to the next line either way, so C is
// "depois" while B stays empty.
TEST(Roteira, InlineSeRunsItsStatementOnlyWhenTrue) {
  runLines({"se 1 = 1 seja a \"sim\"", "se 1 = 2 seja b \"sim\"", "seja c \"depois\""});
  EXPECT_EQ(letter('A'), "sim");
  EXPECT_EQ(letter('B'), "");
  EXPECT_EQ(letter('C'), "depois");
}

// TERMINA MUDO sets silentEnd and ends the run before SEJA, so A stays empty. silentEnd is false
// after a run that uses TERMINA AGORA.
TEST(Roteira, TerminaMudoSilencesTheEndOthersDoNot) {
  runLines({"termina mudo", "seja a 1"});
  EXPECT_TRUE(roteira::state().silentEnd);
  EXPECT_EQ(letter('A'), "");
  runLines({"termina agora"});
  EXPECT_FALSE(roteira::state().silentEnd);
}

// Only "-" or a word starting with an upper-case N turns tracing off; a lower-case "n" leaves it
// on, as does a bare DEBUG.
TEST(Roteira, DebugSwitchesOnUnlessMinusOrUpperCaseN) {
  struct {
    const char* line;
    bool on;
  } cases[] = {{"debug", true}, {"debug n", true}, {"debug N", false}, {"debug -", false},
               {"debug sim", true}, {"debug Nao", false}};
  for (const auto& c : cases) {
    EXPECT_TRUE(roteira::executeLine(c.line, false)) << c.line;
    EXPECT_EQ(roteira::state().traceOn, c.on) << c.line;
  }
  // These lines run through executeLine outside runLines, so nothing resets the shared state here;
  // switching tracing off keeps it from leaking into later tests.
  roteira::state().traceOn = false;
}

// A second runScript with no reset returns code 0 without running SOMA again, so A stays 1.
TEST(Roteira, AScriptRunsOnce) {
  runLines({"soma a 1"});
  roteira::RunResult again = roteira::runScript();
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(letter('A'), "1");
}

TEST(Roteira, StoreHoldsFiveThousandLines) {
  roteira::resetInterpreter();
  EXPECT_TRUE(roteira::addScriptLine("soma a 1", 5000));
  EXPECT_FALSE(roteira::addScriptLine("soma a 1", 5001));
  EXPECT_FALSE(roteira::addScriptLine("soma a 1", 0));
  EXPECT_EQ(roteira::state().lineCount, 5000);
}

// 5001 lines ending in CR LF are one more than the store holds, so loading fails and sets an error
// text.
TEST(Roteira, ScriptFileWithTooManyLinesIsRefused) {
  testenv::ScratchSettings settings;
  std::string path = settings.root() + "/longo.rot";
  std::string text;
  for (int i = 0; i < 5001; ++i) text += "soma a 1\r\n";
  testenv::writeFile(path, text);
  roteira::resetInterpreter();
  std::string error;
  EXPECT_FALSE(roteira::loadScriptFile(path, error));
  EXPECT_FALSE(error.empty());
}

TEST(Roteira, ListsAreLimitedToTwenty) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 21; ++i) lines.push_back("lista [l" + std::to_string(i) + "] cria");
  roteira::RunResult r = runLines(lines);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastLine, 21);
}

// dir_ is the scratch root with a trailing slash. quoted() turns a file name into a script string
// literal holding the full path, for example quoted("a.txt") gives a double-quoted "<root>/a.txt".
class InScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = settings_.root() + "/";
  }
  std::string quoted(const std::string& name) { return "\"" + dir_ + name + "\""; }
  testenv::ScratchSettings settings_;
  std::string dir_;
};

// RENOMEIA fails when the target exists and leaves b.txt as "B"; renaming to a new name succeeds
// and moves the contents.
TEST_F(InScratchFolder, RenomeiaNeverReplacesAFile) {
  testenv::writeFile(dir_ + "a.txt", "A");
  testenv::writeFile(dir_ + "b.txt", "B");
  EXPECT_EQ(runLines({"renomeia " + quoted("a.txt") + " " + quoted("b.txt")}).code, 1);
  EXPECT_EQ(testenv::readFile(dir_ + "b.txt"), "B");
  EXPECT_EQ(runLines({"renomeia " + quoted("a.txt") + " " + quoted("c.txt")}).code, 0);
  EXPECT_EQ(testenv::readFile(dir_ + "c.txt"), "A");
}

// When the source and target paths are the same, both REPLICA and CODARQBASE64 fail and leave the
// contents unchanged.
TEST_F(InScratchFolder, ReplicaOntoItselfKeepsTheFile) {
  testenv::writeFile(dir_ + "a.txt", "conteudo");
  EXPECT_EQ(runLines({"replica " + quoted("a.txt") + " " + quoted("a.txt")}).code, 1);
  EXPECT_EQ(testenv::readFile(dir_ + "a.txt"), "conteudo");
  EXPECT_EQ(runLines({"codarqbase64 " + quoted("a.txt") + " " + quoted("a.txt")}).code, 1);
  EXPECT_EQ(testenv::readFile(dir_ + "a.txt"), "conteudo");
}

// A trailing " &" turns a failed ABRE, REMOVE or REPLICA into code 0, but DIR APAGA with " &"
// still fails. On the one-byte file existe.bin, LEBYTE with "0 0" succeeds while "1 2", "2 1" and
// a negative first number fail.
TEST_F(InScratchFolder, FileCommandFailures) {
  testenv::writeFile(dir_ + "existe.bin", "x");
  struct {
    std::string line;
    int code;
  } cases[] = {
      {"abre #1 " + quoted("nao.txt"), 1},
      {"abre #1 " + quoted("nao.txt") + " &", 0},
      {"remove " + quoted("nada.txt"), 1},
      {"remove " + quoted("nada.txt") + " &", 0},
      {"renomeia " + quoted("nada.txt") + " " + quoted("y.txt"), 1},
      {"replica " + quoted("nada.txt") + " " + quoted("y.txt"), 1},
      {"replica " + quoted("nada.txt") + " " + quoted("y.txt") + " &", 0},
      {"dir remove " + quoted("nada"), 1},
      {"dir apaga " + quoted("nada") + " &", 1},
      {"criabin " + quoted("existe.bin"), 1},
      {"tamarq " + quoted("nada.bin") + " t", 1},
      {"tamarq " + quoted("") + " t", 1},
      {"lebyte " + quoted("existe.bin") + " 1 2", 1},
      {"lebyte " + quoted("existe.bin") + " 0 0", 0},
      {"lebyte " + quoted("existe.bin") + " 2 1", 1},
      // More bytes than the 128 MiB buffer holds are refused, not read.
      {"lebyte " + quoted("existe.bin") + " 0 2147483647", 1},
      {"lebyte " + quoted("existe.bin") + " -1 0", 1},
      {"decodarqbase64 " + quoted("nada.b64") + " " + quoted("z.bin"), 1},
  };
  // Each row is a separate one-line run, so a failure in one row cannot stop the rows after it.
  for (const auto& c : cases) EXPECT_EQ(runLines({c.line}).code, c.code) << c.line;
}

TEST_F(InScratchFolder, CriaBinTwiceAndFechaBinTwice) {
  auto r = runLines({"criabin " + quoted("um.bin"), "criabin " + quoted("dois.bin")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastLine, 2);
  r = runLines({"fechabin", "fechabin"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastLine, 2);
}

TEST_F(InScratchFolder, AbreReplacesTheSlotsOpenFile) {
  // The first file is closed (and so written out) when the slot is reused.
  auto r = runLines({"abre #1 " + quoted("um.txt") + " &", "escreve #1 \"primeiro\"",
                     "abre #1 " + quoted("dois.txt") + " &", "escreve #1 \"segundo\"", "fecha #1"});
  // Each ESCREVE without " &" ends its line with CR LF, as both file contents show.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(testenv::readFile(dir_ + "um.txt"), "primeiro\r\n");
  EXPECT_EQ(testenv::readFile(dir_ + "dois.txt"), "segundo\r\n");
}

}  // namespace

namespace {

// The cases differ only in where the blanks fall. The third case shows * binding before -: 2 * 3 =
// 6, and 10 - 6 = 4.
TEST(Roteira, BlanksInsideParenthesesAreIgnored) {
  struct {
    const char* line;
    const char* value;
  } cases[] = {
      {"seja a (1 + 2)", "3"},
      {"seja a (1 + 2 )", "3"},
      {"seja a ( 10 - 2 * 3 )", "4"},
      {"seja a ((1 ) + ( 2 ) )", "3"},
      {"seja a (  7  )", "7"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(runLines({c.line}).code, 0) << c.line;
    EXPECT_EQ(letter('A'), c.value) << c.line;
  }
}

// The loop heads take each indent in turn, while FIM ENQUANTO always has two blanks and SOMA none.
// REPETE appends 1, 2 and 3 to S, giving "123", and ENQUANTO adds 1 to N until N < 2 is false,
// leaving 2.
TEST(Roteira, IndentedLoopHeadsRunEveryPass) {
  for (const std::string indent : {"", "  ", "\t", " \t "}) {
    auto r = runLines({"seja s \"\"", indent + "repete r 3", "  concatena s r", indent + "fim repete",
                       indent + "seja n 0", indent + "enquanto n < 2", "soma n 1", "  fim enquanto"});
    EXPECT_EQ(r.code, 0) << "[" << indent << "]";
    EXPECT_EQ(letter('S'), "123") << "[" << indent << "]";
    EXPECT_EQ(letter('N'), "2") << "[" << indent << "]";
  }
}

TEST(Roteira, TextThatWouldOutgrowItsLimitFailsTheStatement) {
  // Doubling reaches the limit after a few dozen passes; the run fails on
  // the CONCATENA line instead of ending the program.
  auto r = runLines({"seja s \"xxxxxxxx\"", "@a", "concatena s s", "desvia @a"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lastLine, 3);
  EXPECT_LE(letter('S').size(), roteira::maxValueLength);
  // The same loop with a SUBSTITUI after each doubling must also end with a failed statement.
  r = runLines({"seja s \"xxxxxxxx\"", "@a", "concatena s s", "substitui s \"x\" s", "desvia @a"});
  EXPECT_EQ(r.code, 1);
}

TEST_F(InScratchFolder, EndlessSourcesAreReadWithinLimits) {
  // A line without an end is cut at the limit; the rest comes with the next read.
  auto r = runLines({"abre #1 \"/dev/zero\"", "le #1 a", "le #1 b", "fecha #1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(letter('A').size(), roteira::maxLineLength);
  EXPECT_EQ(letter('B').size(), roteira::maxLineLength);
  // Decoding from the endless source reaches its limit and fails.
  EXPECT_EQ(runLines({"decodarqbase64 \"/dev/zero\" " + quoted("z.bin")}).code, 1);
}

// A regular file is converted whatever its size; a conversion that fails
// (an endless source, stopped at its limit) leaves the old target, or none,
// and nothing beside it.
TEST_F(InScratchFolder, Base64FilesOfAnySizeAndNoPartialTarget) {
  // 64 MiB plus 4 bytes is 67108868 bytes.
  const off_t size = (off_t{64} << 20) + 4;  // beyond what an endless source may give
  {
    // ftruncate fills the file with zero bytes without writing them, and pwrite puts "fim" in the
    // last three bytes.
    int fd = ::open((dir_ + "grande.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, "fim", 3, size - 3), 3);
    ::close(fd);
  }
  ASSERT_EQ(runLines({"codarqbase64 " + quoted("grande.bin") + " " + quoted("grande.b64")}).code, 0);
  // Four characters for each three bytes, rounding up: 22369623 groups give 89478492 characters.
  const off_t characters = (size + 2) / 3 * 4;
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "grande.b64").c_str(), &st), 0);
  // A CR LF follows every 64 characters, including a short last line: 1398102 lines add 2796204
  // bytes. The last line holds 89478492 - 1398101 * 64 = 28 characters.
  EXPECT_EQ(st.st_size, characters + (characters + 63) / 64 * 2);
  // The last line: the encoding of the last bytes, "fim" among them.
  std::string encoded = testenv::readFile(dir_ + "grande.b64");
  // Starting the search at size - 3 skips the final CR LF, so it finds the line break before the
  // last line.
  size_t lastLine = encoded.rfind("\r\n", encoded.size() - 3);
  EXPECT_EQ(encoded.substr(lastLine + 2), "AAAAAAAAAAAAAAAAAAAAAABmaW0=\r\n");
  // Frees the roughly 90 MB of encoded text and both files before the second half of the test.
  encoded.clear();
  for (const char* name : {"grande.bin", "grande.b64"}) ::unlink((dir_ + name).c_str());

  // The folder holds only antigo.txt, so anything else found in it later was left by one of the
  // failed conversions.
  ASSERT_EQ(::mkdir((dir_ + "alvo").c_str(), 0700), 0);
  testenv::writeFile(dir_ + "alvo/antigo.txt", "antigo");
  for (const std::string& line : {"codarqbase64 \"/dev/zero\" " + quoted("alvo/novo.txt"),
                                  "decodarqbase64 \"/dev/zero\" " + quoted("alvo/antigo.txt")}) {
    EXPECT_EQ(runLines({line}).code, 1) << line;
  }
  // The failed decode onto antigo.txt must leave its old contents.
  EXPECT_EQ(testenv::readFile(dir_ + "alvo/antigo.txt"), "antigo");
  // The sorted listing must be only the two dot entries and antigo.txt: novo.txt was never
  // created, and no other file was left beside the target.
  std::vector<std::string> left;
  DIR* d = ::opendir((dir_ + "alvo").c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) left.push_back(e->d_name);
  if (d) ::closedir(d);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".", "..", "antigo.txt"}));
}

TEST_F(InScratchFolder, WriteErrorsSetTheStatusAndOutputIsWrittenAtTheEnd) {
  // On Linux, /dev/full opens for writing, but every write fails with "no space"; CHECA stores a
  // status in C that must not be "0".
  auto r = runLines({"abre #1 \"/dev/full\" &", "escreve #1 \"x\"", "checa c", "fecha #1 &"});
  EXPECT_NE(letter('C'), "0");
  (void)r;
  // No FECHA: the run's end writes the buffered lines out.
  r = runLines({"abre #2 " + quoted("sem_fecha.txt") + " &", "escreve #2 \"linha\"", "escreve #2 \"outra\" &"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(testenv::readFile(dir_ + "sem_fecha.txt"), "linha\r\noutra");
}

TEST_F(InScratchFolder, ScriptFilesLargerThanTheStoreAreRefused) {
  std::string error;
  // /dev/zero is refused as too large, and the error text holds "grande demais".
  EXPECT_FALSE(roteira::loadScriptFile("/dev/zero", error));
  EXPECT_NE(error.find("grande demais"), std::string::npos) << error;
  // A single line one character longer than maxLineLength is also refused.
  testenv::writeFile(dir_ + "longa.rot", std::string(roteira::maxLineLength + 1, '*') + "\n");
  EXPECT_FALSE(roteira::loadScriptFile(dir_ + "longa.rot", error));
  // The last line has no line end but still loads and runs, so B becomes 2.
  testenv::writeFile(dir_ + "curta.rot", "seja a 1\r\nseja b 2");
  roteira::resetInterpreter();
  ASSERT_TRUE(roteira::loadScriptFile(dir_ + "curta.rot", error)) << error;
  EXPECT_EQ(roteira::runScript().code, 0);
  EXPECT_EQ(letter('B'), "2");
}

// Scripts from a Linux editor are UTF-8; older ones stay Windows-1252.
TEST_F(InScratchFolder, Utf8ScriptsAreConvertedOnLoad) {
  // Each row has a label for failure messages, the raw bytes of the script, and the value expected
  // in A.
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;  // variable A, Windows-1252
  } cases[] = {
      {"UTF-8", "seja a \"Ol\xC3\xA1, Mundo! \xE2\x82\xAC\"\n", "Ol\xE1, Mundo! \x80"},
      {"UTF-8 with its mark", "\xEF\xBB\xBFseja a \"a\xC3\xA7\xC3\xA3o\"\r\n", "a\xE7\xE3o"},
      {"mark on a plain ASCII script", "\xEF\xBB\xBFseja a \"abc\"", "abc"},
      {"Windows-1252", "seja a \"Ol\xE1, Mundo!\"\r\n", "Ol\xE1, Mundo!"},
      {"Windows-1252 that looks half like UTF-8", "seja a \"\xC3\xA1 e \xE1\"\n", "\xC3\xA1 e \xE1"},
      {"no form in Windows-1252", "seja a \"x\xE2\x86\x92y\"\n", "x?y"},
  };
  // Each row rewrites the same file and resets the interpreter before loading. A byte-order mark
  // is dropped; bytes that do not form valid UTF-8 are kept as they are; a character with no
  // Windows-1252 form becomes "?".
  for (const Case& c : cases) {
    testenv::writeFile(dir_ + "texto.rot", c.bytes);
    roteira::resetInterpreter();
    std::string error;
    ASSERT_TRUE(roteira::loadScriptFile(dir_ + "texto.rot", error)) << c.name << error;
    EXPECT_EQ(roteira::runScript().code, 0) << c.name;
    EXPECT_EQ(letter('A'), c.want) << c.name;
  }
}

}  // namespace
