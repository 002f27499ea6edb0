// Conformance scripts: each family of commands has a script under scripts/
// that writes what it computes to a file; the file must equal the expected one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "roteira/roteira.h"
#include "roteira/roteira_values.h"
#include "tests/support/test_env.h"

namespace {

class ConformanceScript : public ::testing::TestWithParam<const char*> {};

TEST_P(ConformanceScript, WritesTheExpectedFile) {
  testenv::ScratchSettings settings;
  ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
  const std::string work = settings.root() + "/trabalho";
  const std::string output = settings.root() + "/saida.txt";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  const std::string script = std::string(ROTEIRA_SCRIPTS_DIR) + "/" + GetParam();
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);

  roteira::resetInterpreter();
  roteira::setRandomSeed(0);
  roteira::state().parameters = {output, work};
  std::string error;
  ASSERT_TRUE(roteira::loadScriptFile(script + ".rot", error)) << error;
  roteira::RunResult result = roteira::runScript();
  ASSERT_EQ(::chdir(saved), 0);

  EXPECT_EQ(result.code, 0) << "falhou na linha " << result.lastLine;
  EXPECT_EQ(testenv::readFile(output), testenv::readFile(script + ".esperado"));
}

INSTANTIATE_TEST_SUITE_P(Familias, ConformanceScript,
                         ::testing::Values("controle", "valores", "texto", "arquivos", "binario"));

}  // namespace
