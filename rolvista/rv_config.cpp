#include "rolvista/rv_config.h"

#include <cctype>
#include <string>

#include "console/fmform.h"
#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmytdlp.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "rolvista/rv_lista.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_msg.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_config {

namespace {

// The download client's rising beeps, as when saving a video.
constexpr int kUpdateProgressMode = 8;

// One letter per option, in item order.
const std::string kOptionLetters = "AHCD";

void sayUtf8(const std::string& text) { FmCrt::writeLnAndSpeak(platform::utf8ToAnsi(text)); }

// False when the update failed: the failure is then the last thing said.
bool updateNow() {
  rv_msg::speakMessage("RVATUALI", 1);
  std::string reason;
  bool ok = fmytdlp::updateYtdlp(kUpdateProgressMode, reason);
  fmytdlp::markChecked(fmytdlp::today());
  if (ok) {
    sayUtf8("Módulo de vídeo atualizado.");
  } else {
    rv_msg::noteFailure();
    sayUtf8("Não consegui atualizar o módulo de vídeo.");
    if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    sayUtf8(reason + ".");
  }
  return ok;
}

}  // namespace

void settingsMenu() {
  fmwin::writeLn();
  rv_msg::speakMessage("RVSELCNF", 1);
  rv_msg::speakMessage(fmytdlp::autoUpdateEnabled() ? "RVAUTLIG" : "RVAUTDES", 1);
  fmform::menuBegin(1, fmwin::whereY(), 40, 4, static_cast<int>(kOptionLetters.size()));
  for (const char* key : {"RVOP_ATU", "RVOP_MAI", "RVOP_MEN", "RVOP_DEB"}) rv_lista::menuAddMessage(key);
  const int chosen = fmform::menuRun();
  const char letter =
      chosen >= 1 && chosen <= static_cast<int>(kOptionLetters.size()) ? kOptionLetters[chosen - 1] : 0;
  bool failed = false;
  switch (letter) {
    case 'A': failed = !updateNow(); break;
    case 'H': fmytdlp::setAutoUpdate(true); break;
    case 'C': fmytdlp::setAutoUpdate(false); break;
    case 'D': rv_main::debugMode = !rv_main::debugMode; break;
    default: break;
  }
  if (!failed) rv_msg::speakMessage("RVOK", 2);
  FmCrt::flushKeyboard();
}

void autoUpdateAtStart() {
  const long day = fmytdlp::today();
  if (!fmytdlp::autoUpdateDue(day)) return;
  // Checked once, whatever the outcome: a failing check is not retried at
  // every start.
  fmytdlp::markChecked(day);
  platform::SpawnOptions o;
  o.hidden = true;
  o.detached = true;
  platform::spawnProgram({FmCrt::familyDirectory() + "/rvbusca", "--atualizar"}, o);
}

}  // namespace rv_config
