// The family's command lines: options before words, --help and --version on
// every program without a console or a word spoken, unknown options refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/command_line.h"
#include "platform/process.h"
#include "tests/support/test_env.h"

namespace {

using Outcome = platform::CommandLine::Outcome;

// The program description for fala: --fonetico takes no value, while --wav, marked true, takes the
// next argument as its value.
const platform::ProgramDescription kFala{"fala", "ajuda\n", {{"--fonetico"}, {"--wav", true}}};

// options are name and value pairs in command-line order, with an empty value for a flag; words
// are the arguments left after the options end.
struct ParseCase {
  std::vector<std::string> args;
  Outcome outcome;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> words;
};

// Options end at the first word, so a later --help is a word, while --help or --version before any
// word wins over the rest. A value-taking option consumes the next argument even if it looks like
// an option. '--' ends the options and is dropped. '-' alone, '-5' and arguments without a leading
// dash are words. An unknown name, '-h', a missing value and '--name=value' are all errors.
TEST(CommandLine, OptionsComeBeforeTheWords) {
  const ParseCase cases[] = {
      {{}, Outcome::Run, {}, {}},
      {{"--help"}, Outcome::Help, {}, {}},
      {{"--version", "x"}, Outcome::Version, {}, {}},
      {{"--wav", "a.wav", "--help"}, Outcome::Help, {}, {}},
      {{"--wav", "a.wav", "oi", "--help"}, Outcome::Run, {{"--wav", "a.wav"}}, {"oi", "--help"}},
      {{"--wav", "--fonetico"}, Outcome::Run, {{"--wav", "--fonetico"}}, {}},
      {{"--fonetico", "casa"}, Outcome::Run, {{"--fonetico", ""}}, {"casa"}},
      {{"--", "--help", "-x"}, Outcome::Run, {}, {"--help", "-x"}},
      {{"-5", "graus"}, Outcome::Run, {}, {"-5", "graus"}},
      {{"-", "--x"}, Outcome::Run, {}, {"-", "--x"}},
      {{"https://www.youtube.com/watch?v=-abc", "f.txt"}, Outcome::Run, {},
       {"https://www.youtube.com/watch?v=-abc", "f.txt"}},
      {{"--nada"}, Outcome::Error, {}, {}},
      {{"-h"}, Outcome::Error, {}, {}},
      {{"--wav"}, Outcome::Error, {}, {}},
      {{"--fonetico=1"}, Outcome::Error, {}, {}},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    platform::CommandLine line = platform::parseCommandLine(c.args, kFala);
    EXPECT_EQ(line.outcome, c.outcome) << shown;
    // options and words are compared only when the outcome is Run.
    if (c.outcome != Outcome::Run) continue;
    EXPECT_EQ(line.options, c.options) << shown;
    EXPECT_EQ(line.words, c.words) << shown;
  }
}

// has reports whether an option was given; value returns its last value, so two --wav options
// leave "b".
TEST(CommandLine, TheLastValueOfAnOptionCounts) {
  platform::CommandLine line = platform::parseCommandLine({"--wav", "a", "--wav", "b"}, kFala);
  EXPECT_TRUE(line.has("--wav"));
  EXPECT_FALSE(line.has("--fonetico"));
  EXPECT_EQ(line.value("--wav"), "b");
}

// Every program answers --help, --version and an unknown option at once: no
// console, no speech, no settings written.
class ProgramCommandLine : public ::testing::Test {
 protected:
  // The user ini names a speech log file. The test later checks that this file never appears and
  // that the ini is byte for byte unchanged, which shows the programs neither spoke nor wrote
  // settings.
  void SetUp() override {
    log = settings.root() + "/fala.log";
    ini = "[FALMIRA]\r\nREGISTROFALA=" + log + "\r\n";
    testenv::writeFile(settings.userIni(), ini);
  }
  int run(const std::string& program, const std::string& arg) {
    platform::SpawnOptions options;
    options.stdoutFile = settings.root() + "/saida.txt";
    options.environment = {"FALMIRA_INTERFACE="};
    pid_t pid = platform::spawnProgram({testenv::buildDir() + "/" + program, arg}, options);
    int code = -1;
    // If the spawn fails or the program runs past 30 seconds, code stays -1, so the exit code
    // checks fail as well.
    EXPECT_TRUE(pid > 0 && platform::waitProgram(pid, 30000, code)) << program << " " << arg;
    output = testenv::readFile(options.stdoutFile);
    return code;
  }
  testenv::ScratchSettings settings;
  std::string log, ini, output;
};

// --help and --version exit 0 and print to standard output; an unknown option exits 2 with a line
// pointing to --help. The version line is the program name, " (Falmira) " and familyVersion.
TEST_F(ProgramCommandLine, HelpVersionAndUnknownOptions) {
  const std::string version = std::string(" (Falmira) ") + platform::familyVersion() + "\n";
  for (const std::string program : {"rolvista", "rvinfo", "roteira", "rvbusca", "fala"}) {
    EXPECT_EQ(run(program, "--help"), 0) << program;
    EXPECT_EQ(output.rfind("Uso: " + program, 0), 0u) << output;
    EXPECT_NE(output.find("man " + program), std::string::npos) << output;
    EXPECT_EQ(run(program, "--version"), 0) << program;
    EXPECT_EQ(output, program + version);
    EXPECT_EQ(run(program, "--nao-existe"), 2) << program;
    EXPECT_EQ(output, program + ": opção desconhecida: --nao-existe\nUse \"" + program +
                          " --help\" para ver as opções.\n");
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(testenv::readFile(settings.userIni()), ini);
}

}  // namespace
