// The details of a video, tried as a user would: rolvista in a real terminal
// (tmux on a server of our own), a search service and a video site of our own
// on 127.0.0.1, the site over HTTPS with a certificate from a test CA. What
// the program says is read from its speech log.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/FmCrt_console.h"
#include "net/fmytdlp.h"
#include "tests/net/net_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/tmux_session.h"

namespace {

class DetailsInTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
    log_ = settings.root() + "/fala.log";
  }
  void keys(const std::vector<std::string>& k) { tmux.sendKeys(k); }
  bool screenShows(const std::string& text) { return tmux.waitFor(text, 30000); }
  // The speech log from `from` on: what was said after that moment.
  std::string speech(size_t from = 0) {
    std::string s = testenv::readFile(log_);
    return from < s.size() ? s.substr(from) : std::string();
  }
  bool said(const std::string& text, size_t from) {
    for (int i = 0; i < 600; ++i) {
      if (speech(from).find("texto: " + text + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  size_t logSize() { return testenv::readFile(log_).size(); }
  // The list is back: its line shows and the reader's lines are gone.
  bool listIsBack() {
    for (int i = 0; i < 600; ++i) {
      std::string s = tmux.screen();
      if (s.find("deo de teste") != std::string::npos && s.find("Autor:") == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  testenv::ScratchSettings settings;
  testenv::TmuxSession tmux{settings.root()};
  std::string log_;
};

TEST_F(DetailsInTerminal, DReadsCtrlDCopiesAndAStoppedSiteIsReported) {
  nettest::Pki& pki = nettest::Pki::get();
  pki.trust();
  nettest::Cert cert = pki.issue("IP:127.0.0.1", -1, 30);
  const std::string page = testenv::readFile(testenv::sourceDir() + "/tests/fixtures/pagina_video.html");
  nettest::Server site(nettest::answerWith(nettest::httpAnswer(
                           "HTTP/1.1 200 OK", "Content-Length: " + std::to_string(page.size()) + "\r\n", page)),
                       &cert);
  // The search service: one video, and no details of its own to stand in.
  const std::string results = nettest::httpAnswer(
      "HTTP/1.1 200 OK", "",
      "V\xC3\xAD" "deo de teste\\abcdefghijk\\4:13\\Jo\xC3\xA3o Ningu\xC3\xA9m\\123.456 "
      "visualiza\xC3\xA7\xC3\xB5" "es\\h\xC3\xA1 2 dias\n");
  nettest::Server search([&results](nettest::Connection& c) {
    std::string head = c.readHead();
    c.send(head.find("/rvbusca/detalhes") != std::string::npos
               ? nettest::httpAnswer("HTTP/1.1 404 Not Found", "Content-Length: 0\r\n", "")
               : results);
  });
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(search.port()));
  FmCrt::writeSetting("ROLVISTA", "SITEVIDEO", "127.0.0.1:" + std::to_string(site.port()));
  FmCrt::writeSetting("FALMIRA", "REGISTROFALA", log_);
  // The machine's own yt-dlp may be old: no update is offered or tried here.
  fmytdlp::markChecked(fmytdlp::today());

  ASSERT_TRUE(tmux.start({"env", "FALMIRA_INTERFACE=TERMINAL", "XDG_CONFIG_HOME=" + settings.root() + "/config",
                          "FALMIRA_SYSCONFDIR=" + settings.systemDir(), "SSL_CERT_FILE=" + pki.caFile(),
                          testenv::buildDir() + "/rolvista"},
                         80, 25));
  ASSERT_TRUE(screenShows("Qual sua busca")) << tmux.screen();
  keys({"teste", "Enter"});
  ASSERT_TRUE(screenShows("deo de teste")) << tmux.screen();

  // D: the details in the reader; Down reads the next line.
  size_t before = logSize();
  keys({"d"});
  ASSERT_TRUE(screenShows("Autor: Jo\xC3\xA3o Ningu\xC3\xA9m")) << tmux.screen();
  EXPECT_TRUE(said("T\xC3\xADtulo: T\xC3\xADtulo com a\xC3\xA7\xC3\xA3o &amp; ritmo", before)) << speech(before);
  before = logSize();
  keys({"Down"});
  EXPECT_TRUE(said("Autor: Jo\xC3\xA3o Ningu\xC3\xA9m", before)) << speech(before);
  keys({"C-End"});
  EXPECT_TRUE(said("\xC3\x9Altima \"linha\" \\u00e9 assim", before)) << speech(before);
  keys({"Escape"});
  ASSERT_TRUE(listIsBack()) << tmux.screen();

  // Ctrl+D: the file on the clipboard (the terminal hands it to tmux) and the confirmation.
  tmux.run({"set-option", "-s", "set-clipboard", "on"});
  before = logSize();
  keys({"C-d"});
  EXPECT_TRUE(said("Descri\xC3\xA7\xC3\xA3o copiada para a \xC3\xA1rea de transfer\xC3\xAAncia", before))
      << speech(before);
  std::string buffer = settings.root() + "/buffer";
  std::string copied;
  for (int i = 0; i < 100 && copied.find("assim") == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tmux.run({"show-buffer"}, buffer);
    copied = testenv::readFile(buffer);
  }
  EXPECT_EQ(copied.rfind("T\xC3\xADtulo: T\xC3\xADtulo com a\xC3\xA7\xC3\xA3o &amp; ritmo\r\nAutor: ", 0), 0u) << copied;
  EXPECT_NE(copied.find("\r\n\xC3\x9Altima \"linha\" \\u00e9 assim\r\n"), std::string::npos) << copied;

  // The site gone: nothing to show, and the user is told.
  site.stop();
  before = logSize();
  keys({"d"});
  EXPECT_TRUE(said("P\xC3\xA1gina do Youtube n\xC3\xA3o pode ser processada", before)) << speech(before);
}

}  // namespace
