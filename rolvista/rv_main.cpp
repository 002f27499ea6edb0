/*
 * Starts and ends the program. run installs the video actions, opens the console, loads settings
 * (page size, search history, sound directory), may start the background update and then runs
 * mainLoop. Each round of mainLoop edits a query at the prompt; the key that ended the edit picks
 * the version announcement, the settings menu, a history pick or a search. After a search the page
 * and count go back to their start values, and with speakEverything on the user is asked whether
 * to search again. The globals here hold the paging state that other modules read and change.
 * History lives in an array mirrored to settings keys "1".."kHistorySize".
 */
#include "rolvista/rv_main.h"

#include <cctype>

#include "console/FmCrt_console.h"
#include "console/fmform.h"
#include "console/fmwin.h"
#include "net/fmytdlp.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_config.h"
#include "rolvista/rv_detalhes.h"
#include "rolvista/rv_lista.h"
#include "rolvista/rv_modulo.h"
#include "rolvista/rv_mp3.h"
#include "rolvista/rv_msg.h"
#include "rolvista/rv_salva.h"
#include "rolvista/rv_toca.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_main {

// One-based. Tab and Backspace in the list change it; mainLoop sets it back to 1 after each
// search.
int currentPage = 1;
int pageSize = 30;
int pageStart = 1;
// mainLoop sets it back to 0 after each search; showResultList shows nothing while it is 0.
int resultCount = 0;
bool debugMode = false;
// Index 0 is the most recent query; empty strings are unused slots.
std::array<std::string, kHistorySize> searchHistory;

namespace {

constexpr int kDefaultPageSize = 30;

void searchFor(const std::string& query) {
  // Today's date goes to beforeFirstSearch only when there is something to search.
  if (!query.empty()) rv_modulo::beforeFirstSearch(fmytdlp::today());
  rv_busca::searchVideos(query);
}

// F1 at the search prompt: the keys that work there, written below the
// prompt and spoken.
constexpr const char* kPromptKeys[] = {"RVPR_ENT", "RVPR_BAI", "RVPR_F9", "RVPR_CHO",
                                       "RVPR_REV", "RVPR_HOR", "RVPR_ESC"};

void speakPromptKeys() {
  // The cursor is saved and put back, so the line being edited keeps its place.
  const int x = fmwin::whereX(), y = fmwin::whereY();
  fmwin::gotoXY(1, 4);
  rv_msg::speakMessage("RVPR_TEC", 1);
  for (const char* k : kPromptKeys) rv_msg::speakMessage(k, 1);
  fmwin::gotoXY(x, y);
}

void sayHowToLeave() { rv_msg::speakMessage("RVPR_SAI", -1); }

// The prompt's help holds while the line is edited.
struct PromptHelp {
  // The help is installed for as long as this object lives, and the destructor clears it even when
  // editLine leaves by an exception.
  PromptHelp() { FmCrt::setEditorHelp({speakPromptKeys, sayHowToLeave}); }
  ~PromptHelp() { FmCrt::setEditorHelp({}); }
};

}  // namespace

// Empty or any non-digit gives the default. The cap is checked at each digit, so n never grows
// past kMaxPageSize plus one digit and cannot overflow. "45" gives 45; "4a" gives 30.
int pageSizeFromSetting(const std::string& value) {
  if (value.empty()) return kDefaultPageSize;
  long n = 0;
  for (char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return kDefaultPageSize;
    n = n * 10 + (c - '0');
    if (n > kMaxPageSize) return kMaxPageSize;
  }
  return static_cast<int>(n);
}

void loadSettings() {
  currentPage = 1;
  pageSize = kDefaultPageSize;
  fmwin::clearScreen();
  fmwin::setWindowTitle(std::string("Rolvista ") + kVersion);
  std::string soundDirectory = FmCrt::familyDirectory() + "/som/rolvista";
  // Only the setting is written; initSpeech uses soundDirectory, built from the family directory
  // either way.
  if (FmCrt::readSetting("ROLVISTA", "DIRROLVISTA").empty())
    FmCrt::writeSetting("ROLVISTA", "DIRROLVISTA", "@/som/rolvista");
  FmCrt::initSpeech(0, soundDirectory);
  for (int n = 1; n <= kHistorySize; ++n)
    searchHistory[n - 1] = FmCrt::readSetting("ROLVISTA", std::to_string(n));
  std::string perSearch = FmCrt::readSetting("ROLVISTA", "QUANTOSPORBUSCA");
  if (perSearch.empty()) {
    // A missing setting is written with the default, so it can be found and edited later.
    FmCrt::writeSetting("ROLVISTA", "QUANTOSPORBUSCA", std::to_string(pageSize));
  } else {
    pageSize = pageSizeFromSetting(perSearch);
  }
}

void showTitle(bool firstTime) {
  fmwin::textBackground(1);
  // Spoken only on the first round with speakEverything on; later rounds write the title silently.
  if (firstTime && FmCrt::speakEverything) {
    rv_msg::speakMessage("RVINIC", 0);
    FmCrt::writeLnAndSpeak(kVersion);
  } else {
    fmwin::writeLn(rv_msg::getMessageText("RVINIC") + kVersion);
  }
  fmwin::textBackground(0);
}

void historyAdd(const std::string& query) {
  // An existing copy of the query is removed: the entries after it move up one slot and the last
  // slot is cleared.
  for (int i = 0; i < kHistorySize; ++i) {
    if (searchHistory[i] == query) {
      for (int j = i; j < kHistorySize - 1; ++j) searchHistory[j] = searchHistory[j + 1];
      searchHistory[kHistorySize - 1].clear();
    }
  }
  // An empty query is not stored, and then nothing is written to the settings. With history a, b,
  // c and query b, the result is b, a, c.
  if (query.empty() || query == searchHistory[0]) return;
  for (int j = kHistorySize - 1; j > 0; --j) searchHistory[j] = searchHistory[j - 1];
  searchHistory[0] = query;
  for (int n = 1; n <= kHistorySize; ++n)
    FmCrt::writeSetting("ROLVISTA", std::to_string(n), searchHistory[n - 1]);
}

std::string historyPick() {
  // Only non-empty entries become items; the existing comment below covers an empty result.
  fmform::makeRoom(kHistorySize);
  fmform::menuBegin(fmwin::whereX(), fmwin::whereY(), 80, 5, kHistorySize);
  for (const std::string& entry : searchHistory) {
    if (!entry.empty()) fmform::menuAddItem("", entry);
  }
  fmform::menuRun();
  return fmform::menuSelectedText();
}

void mainLoop() {
  debugMode = false;
  bool firstTime = true;
  uint8_t ending = 0;
  do {
    fmwin::setWindowRegion(1, 1, 80, 25);
    fmwin::clearScreen();
    showTitle(firstTime);
    firstTime = false;
    fmwin::gotoXY(1, 2);
    rv_msg::speakMessage("RVQBUSCA", 0);
    std::string query;
    {
      PromptHelp help;
      ending = FmCrt::editLine(query, fmwin::whereX(), fmwin::whereY(), 200, 80, true);
    }
    fmwin::writeLn();
    // Ctrl+Home speaks the program's name and version and goes back to the prompt without
    // searching.
    if (ending == fmwin::key::CtrlHome) {
      rv_msg::speakMessage("RVINIC", -1);
      FmCrt::speakText(kVersion);
      continue;
    }
    if (ending == fmwin::key::F9) {
      rv_config::settingsMenu();
      rv_msg::holdFailure();
      continue;
    }
    if (ending == fmwin::key::Down) {
      query = historyPick();
      // Leaving the menu (or an empty one) goes back to the prompt: there is
      // nothing to search.
      if (query.empty()) continue;
      historyAdd(query);
      searchFor(query);
      rv_msg::holdFailure();
      fmwin::clearScreen();
    } else if (ending != fmwin::key::Esc && !query.empty()) {
      historyAdd(query);
      searchFor(query);
      rv_msg::holdFailure();
      fmwin::clearScreen();
    }
    // Set back so the next search starts from page 1 with no results.
    currentPage = 1;
    resultCount = 0;
    if (FmCrt::speakEverything) {
      rv_msg::speakMessage("RVOUTRO", 0);
      // With speakEverything on, S or N is read and N ends the program. Otherwise ending keeps the
      // prompt's key, and only Esc at the prompt ends it.
      ending = fmform::readAllowedKey("SN");
    }
  } while (ending != fmwin::key::Esc && ending != 'N');
}

void installVideoActions() {
  rv_lista::VideoActions actions;
  actions.playVideo = rv_toca::playVideoAt;
  actions.playSound = rv_toca::playSoundAt;
  actions.saveVideo = rv_salva::saveVideo;
  actions.saveAudioMp3 = rv_mp3::saveAudioMp3;
  actions.showDetails = rv_detalhes::showDetails;
  rv_lista::setVideoActions(actions);
}

void run() {
  // Actions are installed before anything can reach the list, and settings are loaded before the
  // update check and the loop.
  installVideoActions();
  fmwin::openConsole();
  loadSettings();
  rv_config::autoUpdateAtStart();
  mainLoop();
  fmwin::clearScreen();
  // The farewell is spoken before speech ends and the console closes.
  rv_msg::speakMessage("RVFIM", 1);
  FmCrt::finishSpeech();
  fmwin::closeConsole();
}

}  // namespace rv_main
