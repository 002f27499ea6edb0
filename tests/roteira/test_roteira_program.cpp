// The roteira program in a pipeline: script file and parameters on the
// command line, keys on standard input, the console on standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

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
    // The argument list is the program, the script path, then the params in the order given, which
    // the script sees as its parameters.
    std::vector<std::string> argv = {testenv::buildDir() + "/roteira", dir + "/script.rot"};
    argv.insert(argv.end(), params.begin(), params.end());
    platform::SpawnOptions options;
    options.stdinFile = dir + "/entrada.txt";
    options.stdoutFile = dir + "/saida.txt";
    options.workDir = dir;
    pid_t pid = platform::spawnProgram(argv, options);
    // EXPECT rather than ASSERT: GoogleTest's ASSERT macros return void, so they cannot be used in
    // a function that returns a string.
    EXPECT_GT(pid, 0);
    int exitCode = -1;
    // A run that does not end within 20 seconds is reported, and its output file is still read.
    EXPECT_TRUE(platform::waitProgram(pid, 20000, exitCode)) << "roteira did not end";
    exitCode_ = exitCode;
    return testenv::readFile(dir + "/saida.txt");
  }
  testenv::ScratchSettings settings_;
  int exitCode_ = -1;
};

TEST_F(RoteiraProgram, ParametersReachTheScriptWithBlanksEncoded) {
  // With CRLF line endings, the expected output "2 um%20link arquivo" is the count of parameters,
  // then each one with its blank written as %20.
  std::string out = run("seja x params\r\nescreve x\r\n", {"um link", "arquivo"});
  EXPECT_NE(out.find("2 um%20link arquivo"), std::string::npos) << out;
  EXPECT_EQ(exitCode_, 0);
}

TEST_F(RoteiraProgram, KeyboardFormsReadFromStandardInput) {
  std::string script =
      "le l\nle k &\nle tecla t\nle mudo m\n"
      "escreve \"l=\" l \" k=\" k \" t=\" t \" m=\" m\n"
      "le k &\nescreve \"enter=\" k\nle k &\nescreve \"f1=\" k\n";
  // Traced through the script: le takes the line "linha", le k & one key "a", le tecla "b" (shown
  // as 000#98), and le mudo the rest "resto". The empty line is Enter (#13), and ESC O P is taken
  // as a single key, F1, which gives #0#59.
  std::string out = run(script, {}, "linha\nabresto\n\n\x1bOP");
  EXPECT_NE(out.find("l=linha k=a t=000#98 m=resto"), std::string::npos) << out;
  EXPECT_NE(out.find("enter=#13"), std::string::npos) << out;
  EXPECT_NE(out.find("f1=#0#59"), std::string::npos) << out;
}

TEST_F(RoteiraProgram, FailureReportsTheMessageAndTheLine) {
  // The expected line number is wrapped in newlines, so "3" must stand on a line of its own and
  // cannot match a digit inside the message.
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
  // Each failing case must also end the program with exit code 1.
  for (const auto& c : cases) {
    std::string out = run(c.script, {});
    EXPECT_NE(out.find(c.message), std::string::npos) << c.script << "\n" << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << c.script << "\n" << out;
    EXPECT_EQ(exitCode_, 1) << c.script;
  }
}

TEST_F(RoteiraProgram, EscreveToAClosedSlotGoesOn) {
  // Writing to slot 4, which was never opened, prints an error, and the next statement still runs.
  std::string out = run("escreve #4 \"x\"\nescreve \"seguiu\"\n", {});
  EXPECT_NE(out.find("Erro no processamento de arquivo\nseguiu"), std::string::npos) << out;
}

TEST_F(RoteiraProgram, EndOfRunIsSpokenUnlessTerminaMudo) {
  const std::string log = settings_.root() + "/fala.log";
  // REGISTROFALA in the user settings makes speech go to this log, where the test can read it.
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
    // The log is removed before each case, so the checks see only what that case spoke.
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
  // A script path that does not exist gives an opening error and exit code 1; with no script
  // argument at all, the exit code is 2.
  pid_t pid = platform::spawnProgram({testenv::buildDir() + "/roteira", settings_.root() + "/nao.rot"}, options);
  int exitCode = -1;
  ASSERT_TRUE(platform::waitProgram(pid, 20000, exitCode));
  EXPECT_NE(testenv::readFile(options.stdoutFile).find("Erro na abertura do arquivo"), std::string::npos);
  EXPECT_EQ(exitCode, 1);
  pid = platform::spawnProgram({testenv::buildDir() + "/roteira"}, options);
  ASSERT_TRUE(platform::waitProgram(pid, 20000, exitCode));
  EXPECT_EQ(exitCode, 2);
}

// A script that marks a file when it has started, then never waits for
// anything again.
class RoteiraStopping : public ::testing::Test {
 protected:
  // The prepended lines write "x" to pronto, and the test then polls for it for up to 400 × 25 ms
  // = 10 s. The signal is therefore sent only once the script's own body has begun.
  pid_t start(const std::string& body) {
    const std::string dir = settings_.root();
    std::string script = "abre #1 \"" + dir + "/pronto\" &\nescreve #1 \"x\"\nfecha #1\n" + body;
    testenv::writeFile(dir + "/laco.rot", script);
    testenv::writeFile(dir + "/entrada.txt", "");
    platform::SpawnOptions options;
    options.stdinFile = dir + "/entrada.txt";
    options.stdoutFile = dir + "/saida.txt";
    pid_t pid = platform::spawnProgram({testenv::buildDir() + "/roteira", dir + "/laco.rot"}, options);
    EXPECT_GT(pid, 0);
    for (int i = 0; i < 400 && testenv::readFile(dir + "/pronto").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_FALSE(testenv::readFile(dir + "/pronto").empty()) << "the script did not start";
    return pid;
  }
  // True when the program ends within a second of the signal.
  bool endsOn(pid_t pid, int sig) {
    ::kill(pid, sig);
    int code = -1;
    // The program gets one second to end. If it has not, it is killed and reaped, so no process
    // outlives the case.
    if (platform::waitProgram(pid, 1000, code)) return true;
    ::kill(pid, SIGKILL);
    platform::waitProgram(pid, 5000, code);
    return false;
  }
  testenv::ScratchSettings settings_;
};

TEST_F(RoteiraStopping, BusyLoopsEndOnSignals) {
  // None of these loops waits on anything: a bare jump, arithmetic on each pass, and a loop of
  // file-size reads. A signal must therefore be noticed between statements.
  const char* loops[] = {
      "@a\ndesvia @a\n",
      "seja n 0\n@a\nsoma n 1\nseja m (n * 3 + 1)\ndesvia @a\n",
      "enquanto 1 = 1\ntamarq \"/etc/hostname\" t\nfim enquanto\n",
  };
  for (const char* loop : loops) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
      pid_t pid = start(loop);
      EXPECT_TRUE(endsOn(pid, sig)) << loop << " signal " << sig;
      ::unlink((settings_.root() + "/pronto").c_str());
    }
  }
}

TEST_F(RoteiraStopping, AWaitOnAFifoEndsOnSignals) {
  std::string fifo = settings_.root() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening waits for a writer; reading waits for data from one that sends none.
  pid_t pid = start("abre #2 \"" + fifo + "\"\nle #2 a\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(endsOn(pid, SIGTERM));
  ::unlink((settings_.root() + "/pronto").c_str());
  pid = start("abre #2 \"" + fifo + "\"\nle #2 a\n");
  int writer = -1;
  for (int i = 0; i < 200 && writer < 0; ++i) {
    // A non-blocking open for writing fails until a reader has the FIFO open, so it is retried for
    // up to 200 × 10 ms. Once it succeeds, ABRE returns and le then waits for data.
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(writer, 0);
  // The pause gives the script time to be blocked in le before SIGHUP is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(endsOn(pid, SIGHUP));
  ::close(writer);
}

// Every command that names a file waits on a FIFO as ABRE does: a request to
// end stops the wait, whether it came before the wait began or during it.
TEST_F(RoteiraStopping, CommandsNamingAFifoEndOnSignals) {
  const std::string fifo = "\"" + settings_.root() + "/fifo\"";
  const std::string file = "\"" + settings_.root() + "/arquivo\"";
  ASSERT_EQ(::mkfifo((settings_.root() + "/fifo").c_str(), 0600), 0);
  testenv::writeFile(settings_.root() + "/arquivo", "TWFu\r\n");
  // Each statement has the FIFO as its source or its destination, so each one blocks in opening it
  // until the signal.
  const std::string statements[] = {
      "tamarq " + fifo + " t",
      "htamarq " + fifo + " t",
      "lebyte " + fifo + " 0 1",
      "codarqbase64 " + fifo + " " + file + ".b64",
      "decodarqbase64 " + fifo + " " + file + ".bin",
      "codarqbase64 " + file + " " + fifo,
      "decodarqbase64 " + file + " " + fifo,
      "replica " + fifo + " " + file + ".copia",
      "replica " + file + " " + fifo,
  };
  for (const std::string& statement : statements) {
    pid_t pid = start(statement + "\n");
    EXPECT_TRUE(endsOn(pid, SIGTERM)) << statement;
    ::unlink((settings_.root() + "/pronto").c_str());
  }
}

TEST_F(RoteiraProgram, ScriptFromAnEndlessFileIsRefused) {
  platform::SpawnOptions options;
  options.stdoutFile = settings_.root() + "/saida.txt";
  // /dev/zero never reaches an end, so the script is refused as too large ("grande demais"), with
  // exit code 1, instead of being read for ever.
  pid_t pid = platform::spawnProgram({testenv::buildDir() + "/roteira", "/dev/zero"}, options);
  int exitCode = -1;
  ASSERT_TRUE(platform::waitProgram(pid, 20000, exitCode));
  EXPECT_EQ(exitCode, 1);
  EXPECT_NE(testenv::readFile(options.stdoutFile).find("grande demais"), std::string::npos);
}

}  // namespace
