// Browsing a page of results on the memory console: what each key says (from
// the speech log), copies and returns, the header, the options, and the page
// loop of a search against the local service with a fake yt-dlp.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "console/FmCrt_console.h"
#include "console/fmform.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_lista.h"
#include "rolvista/rv_main.h"
#include "tests/console/key_script.h"
#include "tests/rvbusca/rvbusca_runner.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/speech_log.h"

using namespace testconsole;

namespace {

class Browse : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start();
    log_ = settings.root() + "/fala.log";
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", log_);
    FmCrt::speechlog::reopen();
    speakEverything_ = FmCrt::speakEverything;
    FmCrt::speakEverything = false;
  }
  void TearDown() override {
    FmCrt::speakEverything = speakEverything_;
    FmCrt::writeSetting("FALMIRA", "REGISTROFALA", "");
    FmCrt::speechlog::reopen();
    fmform::listEnd();
  }

  // A page of n videos: title Tk, id idk, duration k:0k, author Ak, views
  // k.000, published "há k dias".
  // The answer holds the earlier pages too, as the service sends it.
  void loadPage(int n, int pageSize = 30, int page = 1) {
    rv_main::pageSize = pageSize;
    rv_main::currentPage = page;
    rv_main::pageStart = pageSize * page - (pageSize - 1);
    std::string answer = "<n>";
    for (int k = 1; k < rv_main::pageStart + n; ++k) {
      std::string s = std::to_string(k);
      answer += "T" + s + "\\id" + s + "\\1:0" + std::to_string(k % 10) + "\\A" + s + "\\" + s +
                ".000 visualiza\xC3\xA7\xC3\xB5" "es\\h\xC3\xA1 " + s + " dias<n>";
    }
    rv_busca::parseResults(answer + "<n>");
  }
  // Row y of the whole screen, whatever the region.
  std::string screenRow(int y) {
    std::string s;
    for (int x = 1; x <= 80; ++x) s += static_cast<char>(fmwin::screenCharAt(x, y - fmwin::regionMinY()));
    return s;
  }

  // What was said since the last call: the text of each "texto:" line, and
  // "<bipe>" / "<clique>" for the sounds.
  std::vector<std::string> said() {
    std::vector<std::string> out;
    std::istringstream in(testenv::readFile(log_).substr(consumed_));
    consumed_ = testenv::readFile(log_).size();
    for (std::string l; std::getline(in, l);) {
      size_t sp = l.find(' ');
      std::string what = l.substr(sp + 1);
      if (what.rfind("texto: ", 0) == 0) out.push_back(what.substr(7));
      else if (what == "bipe" || what == "clique") out.push_back("<" + what + ">");
    }
    return out;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const std::string& s : said())
      if (s.empty() || s[0] != '<') out.push_back(s);
    return out;
  }

  std::string log_;
  size_t consumed_ = 0;
  bool speakEverything_ = false;
};

TEST_F(Browse, FieldKeysSpeakAndOnlyTheLetterKeysSpeakTheLineAgain) {
  loadPage(3);
  ASSERT_TRUE(rv_lista::showResultList());
  KeyScript keys(mem);
  keys.ch('a').key(VKey::Right).ch('T').key(VKey::Left, ctrl()).ch('v').key(VKey::Left, shift())
      .ch('P').key(VKey::Left).key(VKey::Delete).ch(27);
  EXPECT_EQ(rv_lista::browseResults(), 27);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "T1 - 1:01 - por A1", "A1", "T1 - 1:01 - por A1", "A1", "1:01",
                         "T1 - 1:01 - por A1", "1:01", "1000", "T1 - 1:01 - por A1", "1000",
                         "há 1 dias", "T1 - 1:01 - por A1", "há 1 dias", "6.2",
                         "Folheamento terminado"}));
}

TEST_F(Browse, SummaryAndPosition) {
  loadPage(30, 30, 2);
  ASSERT_TRUE(rv_lista::showResultList());
  said();
  KeyScript keys(mem);
  keys.key(VKey::Down, {}, 2).ch('q').ch('I').ch(27);
  EXPECT_EQ(rv_lista::browseResults(), 27);
  EXPECT_EQ(said(), (std::vector<std::string>{
                        "T31 - 1:01 - por A31", "T32 - 1:02 - por A32", "T33 - 1:03 - por A33",
                        "3 de 30, na página 2.", "<clique>", "T33 - 1:03 - por A33",
                        "<clique>", "<clique>", "Autor: ", "A33", "<clique>", "Transmitido: ",
                        "há 33 dias", "<clique>", "Duração: ", "1:03", "<clique>",
                        "Visualizações: ", "33000", "T33 - 1:03 - por A33", "Folheamento terminado"}));
}

TEST_F(Browse, ClipboardCopies) {
  loadPage(2);
  ASSERT_TRUE(rv_lista::showResultList());
  KeyScript keys(mem);
  std::string both, link;
  keys.key(VKey::Down).ctrlKey('C').then([&] { both = clipboard(); });
  keys.ctrlKey('L').then([&] { link = clipboard(); }).ch(27);
  rv_lista::browseResults();
  EXPECT_EQ(both, "T2\r\nhttps://www.youtube.com/watch?v=id2");
  EXPECT_EQ(link, "https://www.youtube.com/watch?v=id2");
}

TEST_F(Browse, PagingKeys) {
  loadPage(3);
  ASSERT_TRUE(rv_lista::showResultList());
  said();
  // Backspace on page 1 beeps, says the page and stays; Tab turns the page.
  KeyScript keys(mem);
  keys.ch(8).ch(9);
  EXPECT_EQ(rv_lista::browseResults(), 9);
  EXPECT_EQ(rv_main::currentPage, 2);
  std::vector<std::string> s = said();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(s.begin() + 1, s.begin() + 4),
            (std::vector<std::string>{"<bipe>", " Página ", "1"}));
  EXPECT_EQ(s.back(), "<clique>");
  // Backspace on page 2 goes back.
  KeyScript back(mem);
  back.ch(8);
  EXPECT_EQ(rv_lista::browseResults(), 8);
  EXPECT_EQ(rv_main::currentPage, 1);
}

TEST_F(Browse, TheMenuActsLikeTheKey) {
  loadPage(3);
  ASSERT_TRUE(rv_lista::showResultList());
  KeyScript direct(mem);
  direct.ch('Q').ch(27);
  rv_lista::browseResults();
  std::vector<std::string> byKey = texts();
  // F9, then "Q" moves to the item that starts with Q, Enter chooses it.
  KeyScript menu(mem);
  menu.key(VKey::F9).ch('q').ch(13).ch(27);
  rv_lista::browseResults();
  std::vector<std::string> byMenu = texts();
  ASSERT_GE(byMenu.size(), 4u);
  EXPECT_EQ(byMenu[1], "Selecione com as setas a opção desejada:");
  EXPECT_EQ(byMenu[2], "Enter - inicia a execução do vídeo");
  EXPECT_EQ(byMenu[3], "Q - informa a posição na lista de vídeos");
  byMenu.erase(byMenu.begin() + 1, byMenu.begin() + 4);
  EXPECT_EQ(byMenu, byKey);
  // The menu's last item ends the browsing as Esc does.
  KeyScript cancel(mem);
  cancel.key(VKey::F9).key(VKey::End).ch(13);
  EXPECT_EQ(rv_lista::browseResults(), 27);
  EXPECT_EQ(texts().back(), "Folheamento terminado");
  // Esc in the menu chooses nothing.
  KeyScript none(mem);
  none.key(VKey::F9).ch(27).ch(27);
  EXPECT_EQ(rv_lista::browseResults(), 27);
}

TEST_F(Browse, OptionsAreSpokenAndPendingKeysDropped) {
  loadPage(1);
  ASSERT_TRUE(rv_lista::showResultList());
  said();
  KeyScript keys(mem);
  keys.key(VKey::F1).ch('x').ch(27);
  EXPECT_EQ(rv_lista::browseResults(), 27);
  std::vector<std::string> t = texts();
  ASSERT_GE(t.size(), 21u);
  EXPECT_EQ(t[1], "As opções são:");
  EXPECT_EQ(t[2], "Enter - inicia a execução do vídeo");
  EXPECT_EQ(t[18], "O - toca só o som do vídeo");
  EXPECT_EQ(t[19], "ESC - Cancelar");
  // The key after the list ('x') was taken by the wait; the list then spoke again.
  EXPECT_EQ(t[20], "T1 - 1:01 - por A1");
}

TEST_F(Browse, HeaderLine) {
  loadPage(2);
  ASSERT_TRUE(rv_lista::showResultList());
  EXPECT_EQ(screenRow(3), std::string(80, ' '));
  EXPECT_EQ(screenRow(4), std::string(79, '-') + " ");
  // The list area starts under the line.
  EXPECT_EQ(fmwin::regionMinY(), 4);
  fmform::listEnd();
  FmCrt::speakEverything = true;
  ASSERT_TRUE(rv_lista::showResultList());
  EXPECT_EQ(screenRow(3).substr(0, 28), "Registros lidos: 2 P\xE1gina 1 ");
  // No results: nothing is shown.
  rv_main::resultCount = 0;
  EXPECT_FALSE(rv_lista::showResultList());
}

// The details reader takes the whole screen; the header is there again
// when the list comes back.
TEST_F(Browse, TheHeaderComesBackAfterTheDetails) {
  loadPage(2);
  fmwin::gotoXY(1, 1);
  fmwin::textBackground(1);
  fmwin::writeLn("T\xEDtulo da busca");
  fmwin::textBackground(0);
  fmwin::writeLn("Qual sua busca: gatos");
  FmCrt::speakEverything = true;
  ASSERT_TRUE(rv_lista::showResultList());
  FmCrt::speakEverything = false;
  const std::string rows[4] = {screenRow(1), screenRow(2), screenRow(3), screenRow(4)};
  const uint8_t titleAttr = fmwin::screenAttrAt(1, 1 - fmwin::regionMinY());
  rv_lista::VideoActions actions;
  actions.showDetails = [](int, bool) {
    fmwin::setWindowRegion(1, 1, 80, 25);
    fmwin::clearScreen();
    fmwin::writeLn("detalhes");
    fmwin::clearScreen();
  };
  rv_lista::setVideoActions(actions);
  std::string after[4];
  KeyScript keys(mem);
  keys.ch('d').then([&] {
    for (int i = 0; i < 4; ++i) after[i] = screenRow(i + 1);
  });
  keys.ch(27);
  rv_lista::browseResults();
  rv_lista::setVideoActions({});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], rows[i]) << "row " << i + 1;
  EXPECT_EQ(mem->attrAt(0, 0), titleAttr);
  EXPECT_EQ(after[2].substr(0, 18), "Registros lidos: 2");
}

TEST_F(Browse, TheListStaysInsideTheWindow) {
  loadPage(30);
  ASSERT_TRUE(rv_lista::showResultList());
  std::string bottom, top;
  KeyScript keys(mem);
  keys.key(VKey::Down, {}, 24).then([&] {
    top = screenRow(5);
    bottom = screenRow(25);
  });
  keys.ch(27);
  rv_lista::browseResults();
  // 21 rows under the header: line 25, once selected, is shown on the last row.
  EXPECT_EQ(top.substr(0, 4), "T5 -");
  EXPECT_EQ(bottom.substr(0, 5), "T25 -");
}

TEST_F(Browse, ThePageLoopAgainstTheService) {
  FmCrt::writeSetting("RVBUSCA", "YTDLP", testenv::fakeYtdlpPath());
  std::string calls = settings.root() + "/calls.log";
  ::setenv("FAKE_YTDLP_LOG", calls.c_str(), 1);
  ::setenv("FAKE_YTDLP_TOTAL", "45", 1);
  testenv::RvbuscaRunner service;
  ::unsetenv("FAKE_YTDLP_LOG");
  ::unsetenv("FAKE_YTDLP_TOTAL");
  ASSERT_TRUE(service.ready());
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(service.port()));
  rv_main::pageSize = 30;
  rv_main::currentPage = 1;
  std::string page2;
  KeyScript keys(mem);
  keys.ch(9).then([&] { page2 = screenRow(5); }).ch(9).ch(27);
  rv_busca::searchVideos("gato");
  EXPECT_EQ(page2.substr(0, 50), "Resultado 31 de gato - 31:05 - por Canal n\xFAmero 31");
  EXPECT_EQ(rv_main::currentPage, 2);
  std::vector<std::string> s = said();
  auto last = std::find(s.begin(), s.end(), "Última página, voltando.");
  ASSERT_NE(last, s.end());
  ASSERT_GE(last - s.begin(), 2);
  EXPECT_EQ(*(last - 1), "<bipe>");
  EXPECT_EQ(*(last - 2), "<bipe>");
  EXPECT_EQ(s.back(), "Folheamento terminado");
  EXPECT_EQ(testenv::readFile(calls), "30|-|gato\n60|31:60|gato\n");
}

}  // namespace
