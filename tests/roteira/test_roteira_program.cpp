// The roteira program in a pipeline: script file and parameters on the
// command line, keys on standard input, the console on standard output.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/process.h"
#include "tests/support/test_env.h"

namespace {

class RoteiraProgram : public ::testing::Test {
 protected:
  // Runs `roteira script params...` with `input` on standard input and
  // returns what it wrote to standard output (UTF-8).
  std::string run(const std::string& script, const std::vector<std::string>& params,
                  const std::string& input = "") {
    const std::string dir = settings_.root();
    testenv::writeFile(dir + "/script.rot", script);
    testenv::writeFile(dir + "/entrada.txt", input);
    std::vector<std::string> argv = {testenv::buildDir() + "/roteira", dir + "/script.rot"};
    argv.insert(argv.end(), params.begin(), params.end());
    platform::SpawnOptions options;
    options.stdinFile = dir + "/entrada.txt";
    options.stdoutFile = dir + "/saida.txt";
    options.workDir = dir;
    pid_t pid = platform::spawnProgram(argv, options);
    EXPECT_GT(pid, 0);
    int exitCode = -1;
    EXPECT_TRUE(platform::waitProgram(pid, 20000, exitCode)) << "roteira did not end";
    exitCode_ = exitCode;
    return testenv::readFile(dir + "/saida.txt");
  }
  testenv::ScratchSettings settings_;
  int exitCode_ = -1;
};

TEST_F(RoteiraProgram, ParametersReachTheScriptWithBlanksEncoded) {
  std::string out = run("seja x params\r\nescreve x\r\n", {"um link", "arquivo"});
  EXPECT_NE(out.find("2 um%20link arquivo"), std::string::npos) << out;
  EXPECT_EQ(exitCode_, 0);
}

TEST_F(RoteiraProgram, KeyboardFormsReadFromStandardInput) {
  std::string script =
      "le l\nle k &\nle tecla t\nle mudo m\n"
      "escreve \"l=\" l \" k=\" k \" t=\" t \" m=\" m\n"
      "le k &\nescreve \"enter=\" k\nle k &\nescreve \"f1=\" k\n";
  std::string out = run(script, {}, "linha\nabresto\n\n\x1bOP");
  EXPECT_NE(out.find("l=linha k=a t=000#98 m=resto"), std::string::npos) << out;
  EXPECT_NE(out.find("enter=#13"), std::string::npos) << out;
  EXPECT_NE(out.find("f1=#0#59"), std::string::npos) << out;
}

TEST_F(RoteiraProgram, FailureReportsTheMessageAndTheLine) {
  struct {
    std::string script;
    std::string message;
    std::string line;
  } cases[] = {
      {"@r\nsoma c 1\nchama @r\n", "Muitas chamadas sem retorno", "\n3\n"},
      {"seja a 1\nretorna\n", "Retorno sem chamada", "\n2\n"},
      {"SEJA\tx 1\n", "Comando inválido: SEJA", "\n1\n"},
      {"seja a 1\nseja b 0\ndivide a b\n", "Divisão por zero", "\n3\n"},
      {"abre #1 \"nao existe.txt\"\n", "Erro na abertura do arquivo nao existe.txt", "\n1\n"},
      {"remove \"nada.txt\"\n", "Erro no apagamento do arquivo nada.txt", "\n1\n"},
      {"lista [a] cria\nlista [a] cria\n", "A lista especificada já existe", "\n2\n"},
  };
  for (const auto& c : cases) {
    std::string out = run(c.script, {});
    EXPECT_NE(out.find(c.message), std::string::npos) << c.script << "\n" << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << c.script << "\n" << out;
    EXPECT_EQ(exitCode_, 1) << c.script;
  }
}

TEST_F(RoteiraProgram, EscreveToAClosedSlotGoesOn) {
  std::string out = run("escreve #4 \"x\"\nescreve \"seguiu\"\n", {});
  EXPECT_NE(out.find("Erro no processamento de arquivo\nseguiu"), std::string::npos) << out;
}

TEST_F(RoteiraProgram, EndOfRunIsSpokenUnlessTerminaMudo) {
  const std::string log = settings_.root() + "/fala.log";
  testenv::writeFile(settings_.userIni(), "[FALMIRA]\r\nREGISTROFALA=" + log + "\r\n");
  struct {
    std::string script;
    std::vector<std::string> spoken;
    std::vector<std::string> silent;
  } cases[] = {
      {"seja a 1\n", {"texto: Fim do script"}, {}},
      {"termina mudo\nseja a 1\n", {}, {"Fim do script"}},
      {"termina logo\n", {"texto: Fim do script"}, {}},
      {"debug\nseja a 1\ndebug N\n", {"texto: Debug ligado", "texto: SEJA a 1", "texto: Debug desligado"}, {}},
      {"seja a 1\nfim\n", {"texto: Erro de execução na linha ", "texto: 2"}, {"Fim do script"}},
  };
  for (const auto& c : cases) {
    std::remove(log.c_str());
    run(c.script, {});
    std::string spoken = testenv::readFile(log);
    for (const auto& s : c.spoken) EXPECT_NE(spoken.find(s), std::string::npos) << c.script << spoken;
    for (const auto& s : c.silent) EXPECT_EQ(spoken.find(s), std::string::npos) << c.script << spoken;
  }
}

TEST_F(RoteiraProgram, MissingScriptIsReported) {
  platform::SpawnOptions options;
  options.stdoutFile = settings_.root() + "/saida.txt";
  pid_t pid = platform::spawnProgram({testenv::buildDir() + "/roteira", settings_.root() + "/nao.rot"}, options);
  int exitCode = -1;
  ASSERT_TRUE(platform::waitProgram(pid, 20000, exitCode));
  EXPECT_NE(testenv::readFile(options.stdoutFile).find("Erro na abertura do arquivo"), std::string::npos);
  EXPECT_EQ(exitCode, 1);
  pid = platform::spawnProgram({testenv::buildDir() + "/roteira"}, options);
  ASSERT_TRUE(platform::waitProgram(pid, 20000, exitCode));
  EXPECT_EQ(exitCode, 2);
}

}  // namespace
