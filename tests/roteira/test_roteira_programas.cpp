// The program commands (EXECUTA in its forms, ENVIACMD, LE CONSOLE,
// EXISTEPROG), the parallel-port sensors and the MENU selection list, inside
// the test process on the memory console.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/parallel_port.h"
#include "roteira/roteira.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"
#include "tests/console/key_script.h"
#include "tests/roteira/roteira_test_support.h"
#include "tests/support/test_env.h"

using namespace testconsole;
using roteiratest::runLines;

namespace {

// The fixture program, by the path its process shows.
const std::string eco = std::filesystem::weakly_canonical(testenv::buildDir() + "/tests/eco_programa").string();

std::string letter(char c) { return roteira::getVariable({false, c - 'A'}); }

// A script text literal holding `text` (quotes doubled).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// 'Z' for a zombie, 0 when there is no such process.
char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

template <class Condition>
bool eventually(Condition done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Programs : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start();
    FmCrt::writeSetting("FALMIRA", "TEMPOESPERAPROGVOLTAR", "0");
  }
  // LE CONSOLE again and again until what it gave holds `wanted`.
  std::string readConsoleUntil(const std::string& wanted) {
    std::string all;
    eventually([&] {
      EXPECT_EQ(runLines({"le console x"}).code, 0);
      all += letter('X');
      return all.find(wanted) != std::string::npos;
    });
    return all;
  }
  // Waits until the program started with three "&" has ended (not reaped).
  void waitForEnd(pid_t pid) {
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return processState(pid) == 'Z'; }));
  }
};

TEST_F(Programs, ThreeAmpersandsExchangeLinesThroughPipes) {
  ASSERT_EQ(runLines({"executa " + quoted(eco) + " &&&", "enviacmd \"primeira linha\"",
                      "enviacmd \"ol\xE1 mundo\""})
                .code,
            0);
  // The program answers in UTF-8; the script reads Windows-1252.
  std::string all = readConsoleUntil("ol\xE1 mundo\r\n");
  EXPECT_EQ(all.rfind("primeira linha\r\n", 0), 0u) << all;
  // In a session of its own, away from any terminal of ours.
  EXPECT_EQ(::getsid(roteira::redirectedProgramId()), roteira::redirectedProgramId());
  // The program's name in capitals, and its full path, in any case.
  EXPECT_EQ(runLines({"existeprog \"  ECO_PROGRAMA \" a", "existeprog " + quoted(roteira::upperPlain(eco)) + " b",
                      "existeprog \"eco_programa_nao_existe\" c"})
                .code,
            0);
  EXPECT_EQ(letter('A'), "1");
  EXPECT_EQ(letter('B'), "1");
  EXPECT_EQ(letter('C'), "0");
}

// A script starts the echoing program with pipes, sends it lines, reads them
// back, finds it by name in capitals, and no shell ever runs a command.
TEST_F(Programs, ConformanceScript) {
  const std::string script = std::string(ROTEIRA_SCRIPTS_DIR) + "/programas";
  const std::string work = settings.root() + "/trabalho", output = settings.root() + "/saida.txt";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  std::string error;
  roteira::RunResult result = roteiratest::runScriptFile(script + ".rot", {output, eco, work}, error);
  EXPECT_EQ(result.code, 0) << "falhou na linha " << result.lastLine << " " << error;
  EXPECT_EQ(testenv::readFile(output), testenv::readFile(script + ".esperado"));
}

TEST_F(Programs, ConsoleOutputJoinsStandardOutputAndError) {
  struct Case {
    const char* sent;
    const char* read;
  } cases[] = {
      {"SAI erro|saida", "saida\n\r\nerro\n\r\n"},
      {"SAI |saida", "saida\n\r\n\r\n"},
      {"SAI erro|", "erro\n\r\n"},
      {"SAI |", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(runLines({"executa " + quoted(eco) + " &&&", "enviacmd " + quoted(c.sent)}).code, 0);
    const pid_t pid = roteira::redirectedProgramId();
    waitForEnd(pid);
    ASSERT_EQ(runLines({"le console x", "le console y"}).code, 0);
    EXPECT_EQ(letter('X'), c.read) << c.sent;
    EXPECT_EQ(letter('Y'), "") << c.sent;
    // Reaped once it was seen to end: no zombie stays.
    EXPECT_EQ(processState(pid), 0) << c.sent;
    // Writing to a program that has ended fails the statement, nothing more.
    EXPECT_EQ(runLines({"enviacmd \"depois\""}).code, 1) << c.sent;
  }
}

TEST_F(Programs, ANewProgramReleasesTheOldOne) {
  ASSERT_EQ(runLines({"executa " + quoted(eco) + " &&&"}).code, 0);
  const pid_t old = roteira::redirectedProgramId();
  ASSERT_EQ(runLines({"executa " + quoted(eco) + " &&&", "enviacmd \"nova\""}).code, 0);
  // The old one reads the end of its input and ends; it is reaped by the
  // program commands that follow.
  ASSERT_TRUE(eventually([&] {
    runLines({"le console x"});
    return processState(old) == 0;
  }));
  EXPECT_NE(roteira::redirectedProgramId(), old);
}

TEST_F(Programs, NothingGoesThroughAShell) {
  const std::string file = settings.root() + "/criado";
  // Without "&": waits for the program, which takes ";" and the rest as words.
  EXPECT_EQ(runLines({"executa " + quoted("/bin/echo a; touch " + file)}).code, 0);
  ASSERT_EQ(runLines({"executa " + quoted(eco + " ; touch " + file) + " &&&", "enviacmd \"SAI |fim\""}).code, 0);
  readConsoleUntil("fim");
  EXPECT_FALSE(exists(file));
}

TEST_F(Programs, WithoutAmpersandWaitsWithOneReturnsAtOnce) {
  const std::string waited = settings.root() + "/esperado", left = settings.root() + "/deixado";
  EXPECT_EQ(runLines({"executa " + quoted(eco + " --espera 300 " + waited)}).code, 0);
  EXPECT_TRUE(exists(waited));
  EXPECT_EQ(runLines({"executa " + quoted(eco + " --espera 8000 " + left) + " &",
                      "existeprog " + quoted(eco) + " r"})
                .code,
            0);
  EXPECT_FALSE(exists(left));
  EXPECT_EQ(letter('R'), "1");
  for (pid_t pid : testenv::processesWith({"--espera", "8000", left})) ::kill(pid, SIGTERM);
}

TEST_F(Programs, WhatCannotStartFailsTheStatement) {
  for (const char* ampersands : {"", " &", " &&", " &&&", " &&&&"})
    EXPECT_EQ(runLines({std::string("executa \"/nao/existe/programa\"") + ampersands}).code, 1) << ampersands;
  EXPECT_EQ(runLines({"executa \"\" &&&"}).code, 1);
  EXPECT_EQ(runLines({"executa"}).code, 1);
}

// A port whose status register answers with the baseline when no sensor is
// closed, and flips the bits of the closed sensors of the group whose data
// line is low.
class FakePort : public platform::ParallelPort {
 public:
  static inline std::vector<int> closed;
  static inline std::vector<std::string> calls;
  static constexpr uint8_t baseline = 0x4F;

  void writeData(uint8_t value) override {
    data_ = value;
    calls.push_back("D" + std::to_string(value));
  }
  void writeControl(uint8_t value) override { calls.push_back("C" + std::to_string(value)); }
  uint8_t readStatus() override {
    calls.push_back("S");
    uint8_t v = baseline;
    for (int n : closed) {
      const int group = (n - 1) / 4;
      if (data_ == ((128 >> group) ^ 255)) v ^= static_cast<uint8_t>(128 >> ((n - 1) % 4));
    }
    return v;
  }

 private:
  uint8_t data_ = 0;
};

class Sensors : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { roteira::setParallelPortOpener(nullptr); }
};

TEST_F(Sensors, WithoutAPortSayTheMessageEveryTimeAndGiveZero) {
  SpeechLog log(settings);
  const std::string notAPort = settings.root() + "/parport0";
  testenv::writeFile(notAPort, "");
  static std::string device;
  for (const std::string& d : {settings.root() + "/nao_existe", notAPort}) {
    device = d;
    roteira::setParallelPortOpener([] { return platform::openParallelPort(device); });
    log.clear();
    ASSERT_EQ(runLines({"seja s 9", "sensor s", "sensor s"}).code, 0) << d;
    EXPECT_EQ(letter('S'), "0");
    EXPECT_EQ(log.count("texto: inpout32.dll n\xC3\xA3o dispon\xC3\xADvel."), 2) << d;
  }
  EXPECT_NE(row(fmwin::whereY() - 1).find("inpout32.dll n\xE3o dispon\xEDvel."), std::string::npos);
}

TEST_F(Sensors, GiveTheFirstClosedSensor) {
  roteira::setParallelPortOpener([]() -> std::unique_ptr<platform::ParallelPort> {
    return std::make_unique<FakePort>();
  });
  struct Case {
    std::vector<int> closed;
    const char* first;
  } cases[] = {{{}, "0"}, {{1}, "1"}, {{6}, "6"}, {{32, 10}, "10"}, {{32}, "32"}, {{4, 3}, "3"}};
  for (const Case& c : cases) {
    FakePort::closed = c.closed;
    FakePort::calls.clear();
    ASSERT_EQ(runLines({"sensor s"}).code, 0);
    EXPECT_EQ(letter('S'), c.first);
  }
  // Every group is driven with control all high, its data line low, and read.
  const std::vector<std::string> group0 = {"C255", "D127", "S"}, group7 = {"C255", "D254", "S"};
  ASSERT_EQ(FakePort::calls.size(), 24u);
  EXPECT_EQ(std::vector<std::string>(FakePort::calls.begin(), FakePort::calls.begin() + 3), group0);
  EXPECT_EQ(std::vector<std::string>(FakePort::calls.end() - 3, FakePort::calls.end()), group7);
  // The baseline is read once, when the port is opened.
  roteira::setParallelPortOpener([]() -> std::unique_ptr<platform::ParallelPort> {
    return std::make_unique<FakePort>();
  });
  FakePort::calls.clear();
  FakePort::closed = {};
  ASSERT_EQ(runLines({"sensor s"}).code, 0);
  EXPECT_EQ(std::vector<std::string>(FakePort::calls.begin(), FakePort::calls.begin() + 3),
            (std::vector<std::string>{"C255", "D1", "S"}));
}

class Menu : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start();
    ASSERT_EQ(runLines({"menu cria 5 3 30 6", "menu adiciona \"um\"", "menu adiciona \"dois\"",
                        "menu adiciona \"tr\xEAs\""})
                  .code,
              0);
  }
  void TearDown() override { runLines({"menu termina"}); }

  // MENU EXECUTA after `before`, with the keys `press` queues; checks the
  // number, key and text it gives.
  void choose(const std::string& before, const std::function<void(KeyScript&)>& press, const char* number,
              const char* key, const char* text) {
    KeyScript keys(mem);
    press(keys);
    ASSERT_EQ(runLines({before, "menu executa n k t"}).code, 0) << before;
    EXPECT_TRUE(keys.finished());
    EXPECT_EQ(letter('N'), number) << before;
    EXPECT_EQ(letter('K'), key) << before;
    EXPECT_EQ(letter('T'), text) << before;
  }
};

TEST_F(Menu, EnterOnTheSecondItem) {
  choose("seja n \"\"", [](KeyScript& k) { k.key(VKey::Down).ch(13); }, "2", "#13", "dois");
}

TEST_F(Menu, KeysThatEndTheBrowsing) {
  choose("seja n 0", [](KeyScript& k) { k.key(VKey::F1); }, "1", "#0#59", "um");
  // Right and Delete end the list's own browsing but not the menu's.
  choose("seja n 2", [](KeyScript& k) { k.key(VKey::Right).key(VKey::Delete).key(VKey::Down).key(VKey::F12); },
         "3", "#0#70", "tr\xEAs");
  choose("seja n 1", [](KeyScript& k) { k.ch('x'); }, "1", "x", "um");
  choose("seja n 3", [](KeyScript& k) { k.ch(27); }, "3", "#27", "tr\xEAs");
  // Above the first item no item is chosen.
  choose("seja n 1", [](KeyScript& k) { k.key(VKey::Up).ch(13); }, "0", "#13", "");
}

TEST_F(Menu, StartsWhereTheScriptSaysOrWhereTheLastChoiceWas) {
  choose("seja n 2", [](KeyScript& k) { k.key(VKey::Down).ch(13); }, "3", "#13", "tr\xEAs");
  choose("seja n \"nenhum\"", [](KeyScript& k) { k.ch(13); }, "3", "#13", "tr\xEAs");
  choose("seja n -5", [](KeyScript& k) { k.key(VKey::Down).ch(13); }, "2", "#13", "dois");
}

TEST_F(Menu, TerminaBlanksTheArea) {
  choose("seja n 1", [](KeyScript& k) { k.ch(13); }, "1", "#13", "um");
  EXPECT_NE(row(4).find("dois"), std::string::npos);
  ASSERT_EQ(runLines({"menu termina"}).code, 0);
  for (int y = 3; y <= 6; ++y) EXPECT_EQ(row(y).substr(4, 26), std::string(26, ' ')) << y;
  // Without a list only TERMINA succeeds.
  EXPECT_EQ(runLines({"menu adiciona \"quatro\""}).code, 1);
  EXPECT_EQ(runLines({"menu executa n k t"}).code, 1);
  EXPECT_EQ(runLines({"menu termina"}).code, 0);
}

TEST_F(Menu, MalformedStatementsFail) {
  for (const char* line : {"menu executa n k", "menu executa n k t x", "menu cria 1 2 3", "menu cria 10 1 5 4",
                           "menu cria a b c d", "menu mostra", "menu"})
    EXPECT_EQ(runLines({line}).code, 1) << line;
}

}  // namespace
