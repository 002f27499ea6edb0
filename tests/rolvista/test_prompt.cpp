// The search prompt on the memory console: the keys that do not search
// (Ctrl+Home, F9, Esc), the history menu, the settings menu and the question
// that follows with FALARTUDO.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "rolvista/rv_config.h"
#include "rolvista/rv_main.h"
#include "tests/console/key_script.h"
#include "tradutor/FmCrt_speech.h"

using namespace testconsole;

namespace {

class Prompt : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start();
    // The speech layer reads its switches at its first use: let that happen
    // before the tests set them.
    FmCrt::playClick();
    log = std::make_unique<SpeechLog>(settings);
    speakEverything_ = FmCrt::speakEverything;
    rv_main::searchHistory = {};
    rv_main::debugMode = false;
  }
  void TearDown() override {
    FmCrt::speakEverything = speakEverything_;
    log.reset();
  }
  bool heard(const std::string& line) {
    auto l = log->lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  std::unique_ptr<SpeechLog> log;
  bool speakEverything_ = true;
};

TEST_F(Prompt, KeysThatDoNotSearchAndTheQuestion) {
  FmCrt::speakEverything = true;
  KeyScript keys(mem);
  keys.key(VKey::Home, ctrl());  // the version
  keys.key(VKey::F9).ch(27);     // the settings menu, left
  keys.text("abc").ch(27);       // typed and left: not searched
  keys.then([&] {
    EXPECT_EQ(log->count("texto: Deseja pesquisar outro assunto? "), 1);
    EXPECT_EQ(row(3).substr(0, 32), "Deseja pesquisar outro assunto? ");
  });
  keys.text("n");
  rv_main::mainLoop();
  EXPECT_TRUE(keys.finished());
  EXPECT_TRUE(heard("texto: 6.2"));
  EXPECT_TRUE(heard("texto: Ok!"));
  EXPECT_EQ(rv_main::searchHistory[0], "");
  EXPECT_FALSE(rv_main::debugMode);
}

TEST_F(Prompt, WithoutSpeakEverythingEscEndsAtOnce) {
  FmCrt::speakEverything = false;
  KeyScript keys(mem);
  keys.text("abc").ch(27);
  rv_main::mainLoop();
  EXPECT_TRUE(keys.finished());
  EXPECT_EQ(log->count("texto: Deseja pesquisar outro assunto? "), 0);
}

TEST_F(Prompt, AnyAnswerButNKeepsAsking) {
  FmCrt::speakEverything = true;
  KeyScript keys(mem);
  keys.ch(27).text("s").ch(27).text("x").ch(27).key(VKey::Down).key(VKey::Down).ch(13);
  rv_main::mainLoop();
  EXPECT_TRUE(keys.finished());
  EXPECT_EQ(log->count("texto: Deseja pesquisar outro assunto? "), 3);
}

TEST_F(Prompt, HistoryPickOffersTheStoredSearches) {
  rv_main::searchHistory[0] = "rock";
  rv_main::searchHistory[1] = "samba";
  rv_main::searchHistory[3] = "forro";
  struct Case {
    std::vector<VKey> moves;
    uint8_t end;
    const char* picked;
  };
  const Case cases[] = {
      {{}, 13, "rock"},
      {{VKey::Down}, 13, "samba"},
      {{VKey::End}, 13, "forro"},
      {{VKey::Down}, 27, ""},
  };
  for (const Case& c : cases) {
    fmwin::clearScreen();
    fmwin::gotoXY(1, 3);
    std::string second;
    KeyScript keys(mem);
    keys.then([&] { second = row(4).substr(0, 5); });
    for (VKey k : c.moves) keys.key(k);
    keys.ch(c.end);
    EXPECT_EQ(rv_main::historyPick(), c.picked);
    EXPECT_EQ(second, "samba");
  }
  EXPECT_TRUE(heard("texto: rock"));
}

TEST_F(Prompt, SettingsMenuTogglesDebugMode) {
  for (bool expected : {true, false}) {
    KeyScript keys(mem);
    keys.ch('d').ch(13);
    log->clear();
    rv_config::settingsMenu();
    EXPECT_EQ(rv_main::debugMode, expected);
    EXPECT_TRUE(heard("texto: D - Ativa modo debug para programadores"));
  }
  KeyScript keys(mem);
  keys.ch(27);
  log->clear();
  rv_config::settingsMenu();
  EXPECT_FALSE(rv_main::debugMode);
  EXPECT_TRUE(heard("texto: Ok!"));
  EXPECT_TRUE(heard("texto: A - Atualiza o m\xC3\xB3" "dulo de v\xC3\xAD" "deo"));
}

TEST_F(Prompt, SettingsMenuTurnsAutomaticUpdatingOnAndOff) {
  for (auto [letter, value] : {std::pair{'h', "Sim"}, std::pair{'c', "Nao"}, std::pair{'h', "Sim"}}) {
    KeyScript keys(mem);
    keys.ch(static_cast<uint8_t>(letter)).ch(13);
    rv_config::settingsMenu();
    EXPECT_EQ(FmCrt::readSetting("RVBUSCA", "ATUALIZACAOAUTOMATICA"), value);
  }
  EXPECT_FALSE(rv_main::debugMode);
}

}  // namespace
