#include "rolvista/rv_config.h"

#include <string>

#include "console/fmform.h"
#include "console/fmwin.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_msg.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_config {

namespace {

// One letter per option, in item order.
const std::string kOptionLetters = "D";

void addMessageItem(const std::string& key) { fmform::menuAddItem(key, rv_msg::getMessageText(key)); }

}  // namespace

void settingsMenu() {
  fmwin::writeLn();
  rv_msg::speakMessage("RVSELCNF", 1);
  fmform::menuBegin(1, fmwin::whereY(), 40, 4, static_cast<int>(kOptionLetters.size()));
  addMessageItem("RVOP_DEB");
  const int chosen = fmform::menuRun();
  if (chosen >= 1 && chosen <= static_cast<int>(kOptionLetters.size()) && kOptionLetters[chosen - 1] == 'D') {
    rv_main::debugMode = !rv_main::debugMode;
  }
  rv_msg::speakMessage("RVOK", 2);
  FmCrt::flushKeyboard();
}

}  // namespace rv_config
