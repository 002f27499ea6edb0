/*
 * Runs the settings menu of the search prompt and the automatic update check made at start.
 * settingsMenu builds its item list at each call, runs a menu, turns the chosen position back into
 * a letter and sends that letter to one action: update now, switch automatic updating, debug mode,
 * update channel, going back to the previous module, cookies browser or system check. After the
 * action it says OK unless the action left a failure pending, then empties the keyboard.
 * autoUpdateAtStart marks the day as checked before it launches rvbusca --atualizar hidden and
 * detached, so start-up does not wait for the update.
 */
#include "rolvista/rv_config.h"

#include <cctype>
#include <string>
#include <vector>

#include "console/fmform.h"
#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmytdlp.h"
#include "net/fmytdlpversao.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "rolvista/rv_lista.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_modulo.h"
#include "rolvista/rv_msg.h"
#include "rolvista/rv_verifica.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_config {

namespace {

// Pairs the letter that the switch in settingsMenu acts on with the message key whose text becomes
// the menu item.
struct Option {
  char letter;
  const char* key;
};

// The options in item order; going back to the previous video module is
// offered only when there is a copy to go back to.
std::vector<Option> options() {
  std::vector<Option> all = {{'A', "RVOP_ATU"}, {'H', "RVOP_MAI"}, {'C', "RVOP_MEN"}, {'D', "RVOP_DEB"},
                             {'N', "RVOP_CAN"}};
  // 'V' sits between 'N' and 'B' only when a previous copy exists, so item positions shift.
  // Without it, item 6 is 'B'; with it, item 6 is 'V' and item 7 is 'B'. This is why settingsMenu
  // acts on letters and not on positions.
  if (fmytdlp::hasPrevious(fmytdlp::ytdlpPath())) all.push_back({'V', "RVOP_VOL"});
  all.push_back({'B', "RVOP_COO"});
  all.push_back({'S', "RVOP_VER"});
  return all;
}

void chooseChannel() {
  rv_msg::speakMessage("RVSELCAN", 1);
  fmform::makeRoom(2);
  fmform::menuBegin(1, fmwin::whereY(), 40, 4, 2);
  rv_lista::menuAddMessage("RVCANEST");
  rv_lista::menuAddMessage("RVCANNOT");
  // Any result other than 1 or 2 leaves the channel as it was.
  const int chosen = fmform::menuRun();
  if (chosen == 1) fmytdlp::setChannel(fmytdlp::kStableChannel);
  if (chosen == 2) fmytdlp::setChannel(fmytdlp::kNightlyChannel);
}

void goBack() {
  std::string reason;
  if (fmytdlp::rollBack(fmytdlp::ytdlpPath(), reason)) {
    rv_msg::speakMessage("RVVOLTOU", 1);
    return;
  }
  rv_msg::speakMessage("RVNVOLTA", 1);
  // The reason gets an upper-case first letter and a final period, and is then converted from
  // UTF-8 to Windows-1252 for the console. An empty reason writes just ".".
  if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  FmCrt::writeLnAndSpeak(platform::utf8ToAnsi(reason + "."));
}

}  // namespace

void settingsMenu() {
  fmwin::writeLn();
  rv_msg::speakMessage("RVSELCNF", 1);
  rv_msg::speakMessage(fmytdlp::autoUpdateEnabled() ? "RVAUTLIG" : "RVAUTDES", 1);
  const std::vector<Option> all = options();
  const int count = static_cast<int>(all.size());
  fmform::menuBegin(1, fmwin::whereY(), 40, 4, count);
  for (const Option& o : all) rv_lista::menuAddMessage(o.key);
  const int chosen = fmform::menuRun();
  // A result outside 1..count becomes letter 0, which the switch's default ignores.
  const char letter = chosen >= 1 && chosen <= count ? all[chosen - 1].letter : 0;
  switch (letter) {
    case 'A': rv_modulo::updateWithProgress(); break;
    case 'H': fmytdlp::setAutoUpdate(true); break;
    case 'C': fmytdlp::setAutoUpdate(false); break;
    case 'D': rv_main::debugMode = !rv_main::debugMode; break;
    case 'N': chooseChannel(); break;
    case 'V': goBack(); break;
    case 'B': rv_modulo::chooseCookiesBrowser(); break;
    case 'S': rv_verifica::speakCheckUp(); break;
    default: break;
  }
  // A failure spoken by the chosen item stays the last thing said.
  if (!rv_msg::failurePending()) rv_msg::speakMessage("RVOK", 2);
  // Keys typed while the action ran are dropped, so they do not reach the prompt.
  FmCrt::flushKeyboard();
}

void autoUpdateAtStart() {
  const long day = fmytdlp::today();
  if (!fmytdlp::autoUpdateDue(day)) return;
  // Checked once, whatever the outcome: a failing check is not retried at
  // every start.
  fmytdlp::markChecked(day);
  // Hidden and detached, so spawnProgram returns at once and the update goes on while the search
  // prompt is used.
  platform::SpawnOptions o;
  o.hidden = true;
  o.detached = true;
  platform::spawnProgram({FmCrt::familyDirectory() + "/rvbusca", "--atualizar"}, o);
}

}  // namespace rv_config
