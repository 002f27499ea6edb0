// The text reader: what is said on opening, reading on to the end and the
// keys that stop it or leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/fmleitor.h"
#include "tests/console/key_script.h"

using namespace testconsole;

namespace {

class Reader : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start();
    log = std::make_unique<SpeechLog>(settings);
  }
  // The texts said, in order.
  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const std::string& l : log->lines())
      if (l.rfind("texto: ", 0) == 0) out.push_back(l.substr(7));
    return out;
  }
  std::unique_ptr<SpeechLog> log;
  const std::vector<std::string> text{"primeira", "segunda", "terceira"};
  const std::string intro = "3 linhas. Setas leem, L l\xC3\xAA at\xC3\xA9 o fim, Esc ou Enter sai.";
};

TEST_F(Reader, OpeningSaysHowItIsReadThenTheFirstLineAndEnterLeaves) {
  KeyScript keys(mem);
  keys.ch(13);
  fmleitor::readLines(text);
  EXPECT_EQ(said(), (std::vector<std::string>{intro, "primeira"}));
  EXPECT_TRUE(keys.finished());
}

TEST_F(Reader, LReadsFromTheReadingLineToTheEnd) {
  KeyScript keys(mem);
  keys.key(VKey::Down).ch('l').ch(27);
  fmleitor::readLines(text);
  EXPECT_EQ(said(), (std::vector<std::string>{intro, "primeira", "segunda", "segunda", "terceira"}));
}

TEST_F(Reader, AnyKeyStopsTheReadingAndStillActs) {
  KeyScript keys(mem);
  keys.then([] {
    const uint8_t lAndDown[] = {'l', 0, fmwin::key::Down};
    fmwin::queueKey(lAndDown, 3);
  });
  keys.ch(27);
  fmleitor::readLines(text);
  // The reading stopped after the line it started on; Down then moved on.
  EXPECT_EQ(said(), (std::vector<std::string>{intro, "primeira", "primeira", "segunda"}));
}

}  // namespace
