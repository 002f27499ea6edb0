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

// F1 at the prompt says its keys; the keys a terminal user tries in order to
// leave say how.
TEST_F(Prompt, HelpAndTheWayOutAreSaid) {
  FmCrt::speakEverything = false;
  KeyScript keys(mem);
  keys.key(VKey::F1);
  keys.ctrlKey('C').ctrlKey('Z').ch(28, ctrl());  // Ctrl+\ on the empty line
  keys.text("ab").ctrlKey('Z');                    // with text: the editor's own keys
  keys.ch(27);
  rv_main::mainLoop();
  EXPECT_TRUE(keys.finished());
  EXPECT_TRUE(heard("texto: Teclas da busca:"));
  EXPECT_TRUE(heard("texto: Seta abaixo - escolhe uma das buscas anteriores"));
  EXPECT_TRUE(heard("texto: Esc - sai do programa"));
  EXPECT_EQ(log->count("texto: Para sair, tecle Esc."), 3);
  EXPECT_EQ(row(4).substr(0, 15), "Teclas da busca");  // written below the prompt too
}

// Leaving the history menu (an empty one too) is no search for nothing.
TEST_F(Prompt, EscInTheHistoryMenuGoesBackToThePrompt) {
  FmCrt::speakEverything = true;
  KeyScript keys(mem);
  keys.key(VKey::Down).ch(27);  // the empty history, left
  keys.ch(27).text("n");        // the prompt again: leave
  rv_main::mainLoop();
  EXPECT_TRUE(keys.finished());
  EXPECT_EQ(log->count("texto: Qual sua busca: "), 2);
  EXPECT_EQ(log->count("texto: Deseja pesquisar outro assunto? "), 1);
}

// A failed update ends with its failure, which stays until a key; the menu
// says whether automatic updating is on.
TEST_F(Prompt, AFailedUpdateIsNotOk) {
  FmCrt::writeSetting("RVBUSCA", "ATUALIZACAO",
                      "http://127.0.0.1:" + std::to_string(testenv::freeLocalPort()) + "/rel/");
  FmCrt::writeSetting("RVBUSCA", "ATUALIZACAOAUTOMATICA", "Nao");
  FmCrt::speakEverything = false;
  std::string shown;
  KeyScript keys(mem);
  keys.key(VKey::F9).ch('a').ch(13);
  keys.then([&] {  // the key after the failure is awaited with it on the screen
    for (int y = 1; y <= 25; ++y) shown += row(y);
  });
  keys.ch('x').ch(27);
  rv_main::mainLoop();
  EXPECT_TRUE(keys.finished());
  EXPECT_TRUE(heard("texto: A atualiza\xC3\xA7\xC3\xA3o autom\xC3\xA1tica est\xC3\xA1 desligada."));
  EXPECT_TRUE(heard("texto: N\xC3\xA3o consegui atualizar o m\xC3\xB3" "dulo de v\xC3\xAD" "deo."));
  EXPECT_FALSE(heard("texto: Ok!"));
  EXPECT_NE(shown.find("consegui atualizar"), std::string::npos) << shown;
}

}  // namespace
