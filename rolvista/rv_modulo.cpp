/*
 * Keeps the yt-dlp module usable during a session. beforeFirstSearch checks it once per run and
 * may ask to install or update, and updateWithProgress does the update and notes the day. remedy
 * turns a failure kind into an update or into the cookie offer of offerCookies and
 * chooseCookiesBrowser, and mediaAddress uses remedy to decide on a second try.
 */
#include "rolvista/rv_modulo.h"

#include <cctype>
#include <vector>

#include "console/fmform.h"
#include "console/fmwin.h"
#include "net/fmExec.h"
#include "net/fmytdlp.h"
#include "net/fmytdlpopcoes.h"
#include "net/fmytdlpversao.h"
#include "platform/text1252.h"
#include "rolvista/rv_lista.h"
#include "rolvista/rv_msg.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_modulo {

namespace {

// The download client's rising beeps, as when saving a video.
constexpr int kUpdateProgressMode = 8;

bool sessionSearched = false;

// Upper-cases the first byte and adds a period before converting to Windows-1252, so "network
// error" is shown and spoken as "Network error.".
void sayUtf8(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  FmCrt::writeLnAndSpeak(platform::utf8ToAnsi(text + "."));
}

// The prompt stays on its line (mode 0). Only S or N is accepted, and only S gives true.
bool askYes(const char* key) {
  rv_msg::speakMessage(key, 0);
  uint8_t answer = fmform::readAllowedKey("SN");
  fmwin::writeLn();
  return answer == 'S';
}

}  // namespace

// The day is marked checked whatever the outcome. Finding the copy already current gives false,
// because a retry would meet the same copy.
bool updateWithProgress() {
  rv_msg::speakMessage("RVATUMOD", 1);
  std::string reason;
  fmytdlp::UpdateNote note;
  bool ok = fmytdlp::updateYtdlp(kUpdateProgressMode, reason, nullptr, &note);
  fmytdlp::markChecked(fmytdlp::today());
  if (ok && note == fmytdlp::UpdateNote::AlreadyCurrent) {
    rv_msg::speakMessage("RVMODREC", 1);
    return false;
  }
  if (ok) {
    rv_msg::speakMessage("RVMODOK", 1);
    return true;
  }
  rv_msg::speakMessage("RVMODNAO", 1);
  if (!reason.empty()) sayUtf8(reason);
  return false;
}

void beforeFirstSearch(long today) {
  // The flag is set before any check, so a declined or failed update is not asked about again this
  // run.
  if (sessionSearched) return;
  sessionSearched = true;
  if (fmytdlp::updateTriedOn(today)) return;
  const std::string path = fmytdlp::ytdlpPath();
  if (path.empty()) {
    if (askYes("RVSEMMOD")) updateWithProgress();
    return;
  }
  const std::string version = fmytdlp::installedVersion(path);
  if (!fmytdlp::isStale(version, today)) return;
  rv_msg::speakMessage("RVIDADE", 0);
  FmCrt::writeNumberAndSpeak(fmytdlp::ageInMonths(version, today));
  if (askYes("RVIDAMES")) updateWithProgress();
}

bool emptyListLooksOutgrown() {
  const long day = fmytdlp::today();
  if (fmytdlp::updateTriedOn(day)) return false;
  const long version = fmytdlp::versionDay(fmytdlp::installedVersion(fmytdlp::ytdlpPath()));
  // A negative result from versionDay means the version could not be read, and gives false. With
  // kOutgrownDays at 30, a copy 31 days old gives true and one 30 days old gives false.
  return version >= 0 && day - version > kOutgrownDays;
}

bool remedy(fmytdlp::ErrorKind kind) {
  switch (kind) {
    case fmytdlp::ErrorKind::SiteChange:
      if (fmytdlp::updateTriedOn(fmytdlp::today())) return false;
      return updateWithProgress();
    case fmytdlp::ErrorKind::BotWall: return offerCookies();
    default: return false;
  }
}

bool offerCookies() {
  rv_msg::speakMessage("RVROBO", 1);
  if (!fmytdlp::cookiesBrowser().empty()) {
    // The cookies are given already: the browser has to be signed in.
    rv_msg::speakMessage("RVROBOEN", 1);
    return false;
  }
  return askYes("RVUSACOO") && chooseCookiesBrowser();
}

bool chooseCookiesBrowser() {
  std::vector<std::string> browsers = fmytdlp::browsersWithProfiles();
  if (browsers.empty()) {
    rv_msg::speakMessage("RVSEMNAV", 1);
    return false;
  }
  rv_msg::speakMessage("RVSELNAV", 1);
  fmform::makeRoom(static_cast<int>(browsers.size()) + 1);
  fmform::menuBegin(1, fmwin::whereY(), 40, 4, static_cast<int>(browsers.size()) + 1);
  for (const std::string& b : browsers) fmform::menuAddItem("", b);
  rv_lista::menuAddMessage("RVNENHUM");
  const int chosen = fmform::menuRun();
  // Below 1 means the menu was left. The last item, one past the browsers, is "Nenhum": it stores
  // an empty browser and gives false.
  if (chosen < 1) return false;
  const std::string browser = chosen <= static_cast<int>(browsers.size()) ? browsers[chosen - 1] : "";
  fmytdlp::setCookiesBrowser(browser);
  return !browser.empty();
}

std::string mediaAddress(const std::string& link) {
  fmytdlp::ErrorKind kind;
  std::string media = fmExec::resolveMediaUrl(link, &kind);
  // At most two resolutions are made: the second only when the first gave nothing and remedy
  // judged a retry worthwhile.
  if (media.empty() && remedy(kind)) media = fmExec::resolveMediaUrl(link, &kind);
  return media;
}

void resetSession() { sessionSearched = false; }

}  // namespace rv_modulo
