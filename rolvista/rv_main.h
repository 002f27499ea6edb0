// The spine of rolvista: its settings, the title, the search prompt loop and
// the history of the ten most recent searches.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace rv_main {

inline const char* const kVersion = "6.2";
constexpr int kHistorySize = 10;
constexpr int kMaxPageSize = 1001;  // capacity of the result table

// Program state shared by the search and browsing modules.
extern int currentPage;
extern int pageSize;
extern int pageStart;
extern int resultCount;
extern bool debugMode;
extern std::array<std::string, kHistorySize> searchHistory;

void loadSettings();
void showTitle(bool firstTime);
void mainLoop();
void historyAdd(const std::string& query);
std::string historyPick();
// QUANTOSPORBUSCA as a page size: not a whole number gives 30, above 1001 gives 1001.
int pageSizeFromSetting(const std::string& value);
// Plugs the actions on a video (play, save, MP3, details) into the result list.
void installVideoActions();
// The whole program: settings, the prompt loop, "Fim do programa".
[[noreturn]] void run();

}  // namespace rv_main
