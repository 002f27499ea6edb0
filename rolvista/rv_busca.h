// The search: one HTTP request to the family's search service, the answer's
// line format parsed into the table of the current page, and the page loop
// of one search (request, show, browse, next or previous page).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace rv_busca {

constexpr int kTableSize = 1001;  // videos a page can hold

// The videos of the current page; entry i of every array is the same video.
struct TInfoFilme {
  std::array<std::string, kTableSize> link;       // watch-page address (ASCII)
  std::array<std::string, kTableSize> title;      // Windows-1252
  std::array<std::string, kTableSize> duration;   // as received
  std::array<std::string, kTableSize> author;     // Windows-1252
  std::array<std::string, kTableSize> views;      // digits only
  std::array<std::string, kTableSize> published;  // Windows-1252
};
extern TInfoFilme infoFilme;
// The line shown for each video: title - duration - por author.
extern std::array<std::string, kTableSize> listLines;

// Settings: ROLVISTA/SERVIDORBUSCA (host[:port]) and ROLVISTA/SITEVIDEO, each
// written with its default when missing.
inline constexpr const char* kDefaultSearchServer = "127.0.0.1:8765";
inline constexpr const char* kDefaultVideoSite = "www.youtube.com";
std::string searchServer();
std::string videoSite();
// "https://" + site + "/watch?v=".
std::string watchPrefix();
// Splits host[:port] or [IPv6 address][:port] (the host without brackets);
// port 80 when none is given or it is not a valid port.
void splitHostPort(const std::string& server, std::string& host, int& port);

// Every byte other than an ASCII letter, digit, "-", ".", "_" or "~" becomes
// %XX (upper-case hex). The text is escaped byte by byte as given.
std::string urlEscape(std::string_view text);
// "/rvbusca/?q=" + the query (Windows-1252) as escaped UTF-8 + "&limite=" + limit.
std::string searchPath(const std::string& query, long limit);
// The answer's body as "<n>" + each line + "<n>" ... + a final "<n>", at most
// `maxLines` lines and kMaxAnswerBytes. Empty when the search gave nothing to
// show, each case told to the user: no connection ("Não consegui realizar a
// conexão."), a failure of the service ("Página do Youtube não pode ser
// processada" and the service's reason), a service silent for
// answerSilenceLimitMs, or Esc pressed while waiting (nothing said). After a
// second of waiting, "Um momento..." is said (with FALARTUDO on).
constexpr size_t kMaxAnswerBytes = size_t{4} << 20;
extern int answerSilenceLimitMs;  // 120 s; shortened by tests
std::string searchRequest(const std::string& path, long maxLines = kTableSize);
// The details of the video at `link` (the id after "v=") from the search
// service, in the lines of the details file (Windows-1252); false when the
// service gave none (the reason is said).
bool serviceDetails(const std::string& link, std::vector<std::string>& lines);
// A details file without a title (missing, empty, or "Título: " with nothing
// after it: the watch page changed) gets the service's details in its place,
// lines ended by CR LF. True when the file has a title afterwards.
bool completeDetailsFile(const std::string& link, const std::string& file);
// Removes, n times, everything up to and including the first "<n>" (all of
// the text when none is left).
void skipRecords(std::string& text, int n);
// Fills the table and listLines for the current page; returns resultCount.
int parseResults(const std::string& answer);
// The page loop of one search; returns when the user ends it.
void searchVideos(const std::string& query);

}  // namespace rv_busca
