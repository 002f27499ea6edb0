/*
 * Chooses the folder where saved videos and sounds go, and builds file paths inside it. saveFolder
 * uses the ROLVISTA setting when it is set, and defaultFolder otherwise. Either way the folder is
 * created level by level, worked on in UTF-8 and handed back in Windows-1252. announceFolder keeps
 * a set for the whole run, so each folder is said only once.
 */
#include "rolvista/rv_pasta.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>

#include "console/FmCrt_console.h"
#include "platform/text1252.h"
#include "rolvista/rv_msg.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_pasta {

namespace {

// Trailing slashes are dropped but a lone "/" is kept, so comparisons with getcwd and the prefix
// test in announceFolder line up. An unset HOME gives "".
std::string home() {
  const char* h = std::getenv("HOME");
  std::string s = h ? h : "";
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string currentFolder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// XDG_VIDEOS_DIR="$HOME/Vídeos" in user-dirs.dirs (UTF-8); empty when absent.
std::string xdgUserDir(const std::string& key) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset.
  std::string file = (config && *config ? std::string(config) : home() + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // This is a prefix test: only lines that begin exactly with KEY=" are read, so commented or
    // indented lines are skipped.
    if (line.rfind(key + "=\"", 0) != 0) continue;
    std::string value = line.substr(key.size() + 2);
    size_t quote = value.rfind('"');
    if (quote == std::string::npos) return {};
    value.resize(quote);
    // For example, "$HOME/Vídeos" with HOME=/home/u becomes "/home/u/Vídeos".
    if (value.rfind("$HOME", 0) == 0) value = home() + value.substr(5);
    // A relative value is not used.
    return value.empty() || value[0] != '/' ? std::string() : value;
  }
  return {};
}

bool makeFolders(const std::string& path) {
  // The search starts at 1 so the leading slash does not make an empty first part. For "/a/b" it
  // makes "/a", then "/a/b" (substr with npos takes the whole path). A level that already exists
  // is not an error.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

std::string defaultFolder(bool audio) {
  std::string cwd = currentFolder();
  // The current folder is used unless it is unknown, the root or the home folder.
  if (!cwd.empty() && cwd != "/" && cwd != home()) return cwd;
  std::string folder = xdgUserDir(audio ? "XDG_MUSIC_DIR" : "XDG_VIDEOS_DIR");
  // An XDG entry that points at the home folder itself is treated like a missing one.
  if (folder.empty() || folder == home()) folder = home() + (audio ? "/Music" : "/Videos");
  return folder;
}

}  // namespace

std::string saveFolder(bool audio) {
  std::string setting = FmCrt::readSetting("ROLVISTA", audio ? "PASTAAUDIO" : "PASTAVIDEOS");
  std::string folder = setting.empty() ? defaultFolder(audio) : platform::ansiToUtf8(setting);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // An empty result means there is no folder to use.
  if (folder.empty() || !makeFolders(folder)) return {};
  return platform::utf8ToAnsi(folder);
}

std::string pathIn(const std::string& folder, const std::string& name) {
  // With no folder the bare name is returned, so it resolves against the current folder.
  if (folder.empty() || (!name.empty() && name[0] == '/')) return name;
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

void announceFolder(const std::string& folder) {
  static std::set<std::string> said;
  if (folder.empty() || !said.insert(folder).second) return;
  std::string shown = folder;
  // The home folder is converted to Windows-1252 so it compares in the same encoding as `folder`.
  // The size check stops a home of "/" from cutting every path.
  std::string h = platform::utf8ToAnsi(home());
  // With home /home/u, "/home/u/Vídeos" is shown as "Vídeos". The home folder itself lacks the
  // trailing "/" and is shown whole.
  if (h.size() > 1 && folder.rfind(h + "/", 0) == 0) shown = folder.substr(h.size() + 1);
  rv_msg::speakMessage("RVSALVEM", 0);
  FmCrt::writeLnAndSpeak(shown);
}

}  // namespace rv_pasta
