/*
 * Builds the extra command-line options for running yt-dlp. It takes the JavaScript runtime
 * options from fmjsruntime and adds --cookies-from-browser when RVBUSCA/COOKIESNAVEGADOR names a
 * browser in the fixed list. browsersWithProfiles offers only the browsers whose profile folder
 * exists.
 */
#include "net/fmytdlpopcoes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "console/FmCrt_console.h"
#include "net/fmjsruntime.h"

namespace fmytdlp {

namespace {

std::string home() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "/tmp";
}

std::string configHome() {
  const char* c = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME is used only as an absolute path. Otherwise "~/.config" is used, under "/tmp"
  // when HOME is unset or empty.
  return c && c[0] == '/' ? c : home() + "/.config";
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where each browser keeps its profiles on Linux (as yt-dlp looks for them).
std::vector<std::string> profileFolders(const std::string& browser) {
  if (browser == "firefox")
    return {home() + "/.mozilla/firefox", home() + "/snap/firefox/common/.mozilla/firefox"};
  const std::string c = configHome();
  if (browser == "chromium") return {c + "/chromium", home() + "/snap/chromium/common/chromium"};
  if (browser == "chrome") return {c + "/google-chrome"};
  if (browser == "brave") return {c + "/BraveSoftware/Brave-Browser"};
  if (browser == "edge") return {c + "/microsoft-edge"};
  if (browser == "opera") return {c + "/opera"};
  if (browser == "vivaldi") return {c + "/vivaldi"};
  return {};
}

}  // namespace

const std::vector<std::string>& knownBrowsers() {
  static const std::vector<std::string> all = {"firefox", "chromium", "chrome", "brave", "edge", "opera", "vivaldi"};
  return all;
}

std::vector<std::string> browsersWithProfiles() {
  std::vector<std::string> out;
  for (const std::string& b : knownBrowsers()) {
    auto folders = profileFolders(b);
    // One existing candidate folder is enough, so a browser with only its snap folder is listed.
    if (std::any_of(folders.begin(), folders.end(), isDirectory)) out.push_back(b);
  }
  return out;
}

std::string cookiesBrowser() {
  std::string chosen = FmCrt::readSetting("RVBUSCA", "COOKIESNAVEGADOR");
  // ASCII letters are lowered, so "Firefox" becomes "firefox". An empty setting, or a name outside
  // knownBrowsers, gives an empty string and so no cookie option.
  for (char& c : chosen)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto& known = knownBrowsers();
  return std::find(known.begin(), known.end(), chosen) != known.end() ? chosen : std::string();
}

void setCookiesBrowser(const std::string& browser) { FmCrt::writeSetting("RVBUSCA", "COOKIESNAVEGADOR", browser); }

std::vector<std::string> runOptions() {
  std::vector<std::string> out = fmjsruntime::ytdlpOptions(fmjsruntime::bestRuntime());
  if (std::string browser = cookiesBrowser(); !browser.empty()) {
    out.push_back("--cookies-from-browser");
    out.push_back(browser);
  }
  return out;
}

}  // namespace fmytdlp
