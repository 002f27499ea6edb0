// "Falmira.ini": profile-string semantics (case-insensitive sections and keys,
// unknown lines kept) over a file that is replaced atomically on every write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/FmCrt_folders.h"
#include "platform/text1252.h"

namespace FmCrt {

bool legacySettings = false;

namespace {

constexpr size_t kValueBuffer = 50000;  // terminating zero included
constexpr int kMaxSubstitutions = 32;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

// A file split into lines; each keeps its own ending so an untouched line is
// written back byte for byte.
struct Line {
  std::string text;
  std::string end;
};

std::vector<Line> splitLines(const std::string& data) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    size_t next = nl == std::string::npos ? data.size() : nl + 1;
    size_t textEnd = nl == std::string::npos ? data.size() : nl;
    if (textEnd > pos && data[textEnd - 1] == '\r') --textEnd;
    // Text and ending taken as two pieces of the data: no string is built
    // from another, which GCC 12's -O3 misreads as an overlapping copy.
    lines.push_back(Line{data.substr(pos, textEnd - pos), data.substr(textEnd, next - textEnd)});
    pos = next;
  }
  return lines;
}

std::string joinLines(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) out += l.text + l.end;
  return out;
}

// The parsed lines of each settings file read so far, reused until the file
// changes (another inode, size or modification time): start-up reads dozens
// of values, and a large file must not be parsed again for each.
struct CachedFile {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime = {};
  std::vector<Line> lines;
};

std::map<std::string, CachedFile>& fileCache() {
  static std::map<std::string, CachedFile> cache;
  return cache;
}

const std::vector<Line>* cachedLines(const std::string& path) {
  auto& cache = fileCache();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    cache.erase(path);
    return nullptr;
  }
  auto it = cache.find(path);
  if (it != cache.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
      it->second.size == st.st_size && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
      it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return &it->second.lines;
  std::string data;
  if (!readWhole(path, data)) {
    cache.erase(path);
    return nullptr;
  }
  CachedFile& entry = cache[path];
  entry.dev = st.st_dev;
  entry.ino = st.st_ino;
  entry.size = st.st_size;
  entry.mtime = st.st_mtim;
  entry.lines = splitLines(data);
  return &entry.lines;
}

// Failures to write are told once per run: the first through the reporter,
// or kept until one is installed.
struct WriteProblem {
  void (*reporter)(const std::string&) = nullptr;
  std::string pending;
  bool told = false;
};

WriteProblem& writeProblem() {
  static WriteProblem problem;
  return problem;
}

void reportWriteFailure(const std::string& file) {
  WriteProblem& p = writeProblem();
  if (p.told || !p.pending.empty()) return;
  p.pending = "N\xE3o foi poss\xED" "vel gravar as configura\xE7\xF5" "es em " + platform::utf8ToAnsi(file);
  if (p.reporter) {
    p.told = true;
    std::string message = std::move(p.pending);
    p.pending.clear();
    p.reporter(message);
  }
}

bool sectionName(const std::string& line, std::string& name) {
  std::string t = trim(line);
  if (t.size() < 2 || t[0] != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = trim(t.substr(1, close - 1));
  return true;
}

bool keyValue(const std::string& line, std::string& key, std::string& value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = trim(line.substr(0, eq));
  value = trim(line.substr(eq + 1));
  return !key.empty();
}

// The folder that stands for the user's application-data folder.
std::string configBase() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

std::string userDirectory() { return configBase() + "/Falmira"; }

// The folder of the machine's settings file: FALMIRA_SYSCONFDIR when set, else
// /etc/falmira when it holds the file, else the one the family carries from
// its own place (etc/falmira beside the programs of the build folder, or the
// installation prefix's).
std::string systemDirectory() {
  const char* sys = std::getenv("FALMIRA_SYSCONFDIR");
  if (sys && *sys) return sys;
  const std::string etc = "/etc/falmira";
  if (fileExists(etc + "/Falmira.ini")) return etc;
  for (const std::string& own : familyLayout().machineSettings)
    if (fileExists(own + "/Falmira.ini")) return own;
  return etc;
}

// The machine's file that came with the family folder holds the installation's
// defaults: nobody's settings are written into it.
bool isFamilySystemFile(const std::string& file) {
  const char* sys = std::getenv("FALMIRA_SYSCONFDIR");
  if ((sys && *sys) || file == "/etc/falmira/Falmira.ini") return false;
  for (const std::string& own : familyLayout().machineSettings)
    if (file == own + "/Falmira.ini") return true;
  return false;
}

bool makeDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool writeAtomically(const std::string& path, const std::string& data) {
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  else ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == data.size() && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(name.data(), path.c_str()) == 0) return true;
  ::unlink(name.data());
  return false;
}

// Values are single lines: a line break inside one would add keys to the file.
std::string oneLine(const std::string& value) {
  std::string v = value;
  std::replace(v.begin(), v.end(), '\r', ' ');
  std::replace(v.begin(), v.end(), '\n', ' ');
  return v;
}

// New and changed lines end in CR LF, as the family's text files do; the
// other lines keep their own endings.
std::string updated(const std::string& data, const std::string& section, const std::string& key,
                    const std::string& value) {
  std::vector<Line> lines = splitLines(data);
  const std::string eol = "\r\n";
  // A last line without LF (none, or a lone CR) gets a full line end: a line
  // added after it would otherwise run on in the same line and never be read.
  if (!lines.empty() && lines.back().end.find('\n') == std::string::npos) lines.back().end = eol;
  bool inSection = false;
  int sectionAt = -1, lastInSection = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name, k, v;
    if (sectionName(lines[i].text, name)) {
      if (inSection) break;
      inSection = sameName(name, section);
      if (inSection) sectionAt = lastInSection = static_cast<int>(i);
      continue;
    }
    if (!inSection) continue;
    if (!trim(lines[i].text).empty()) lastInSection = static_cast<int>(i);
    if (keyValue(lines[i].text, k, v) && sameName(k, key)) {
      lines[i].text = k + "=" + value;
      lines[i].end = eol;
      return joinLines(lines);
    }
  }
  if (sectionAt < 0) {
    if (!lines.empty() && !trim(lines.back().text).empty()) lines.push_back({"", eol});
    lines.push_back({"[" + section + "]", eol});
    lines.push_back({key + "=" + value, eol});
  } else {
    lines.insert(lines.begin() + lastInSection + 1, Line{key + "=" + value, eol});
  }
  return joinLines(lines);
}

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The file a settings path stands for: symbolic links are followed, so a
// write replaces the file they point at and the link stays.
std::string linkTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), buf, sizeof buf - 1);
    if (n <= 0) break;
    std::string link(buf, static_cast<size_t>(n));
    target = link[0] == '/' ? link : dirOf(target) + "/" + link;
  }
  return target;
}

// Locks the settings folder's lock file for one read-modify-write.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir) {
    fd_ = ::open((dir + "/.Falmira.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

std::string resolveAtForms(std::string value, int depth);

std::string familyForSubstitution(int depth) {
  std::string family;
  if (depth < 1) {
    family = resolveAtForms(readRawSetting("FALMIRA", "PGMFALMIRA", "", settingsFile()), depth + 1);
  }
  if (family.empty() || family[0] == '@' || family.find("@/") != std::string::npos)
    family = programDirectory();
  return family;
}

std::string resolveAtForms(std::string value, int depth) {
  if (value == "@") return programDirectory();
  size_t dd = value.find("@@/");
  if (dd != std::string::npos) value.replace(dd, 2, configDirectory());
  size_t from = 0;
  for (int i = 0; i < kMaxSubstitutions; ++i) {
    size_t at = value.find("@/", from);
    if (at == std::string::npos) break;
    std::string family = familyForSubstitution(depth);
    value.replace(at, 1, family);
    from = at + family.size();
  }
  return value;
}

}  // namespace

bool isYes(const std::string& value) { return !value.empty() && (value[0] == 'S' || value[0] == 's'); }

std::string trimBlanks(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<uint8_t>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

bool parseWholeNumber(std::string_view text, int& value) {
  std::string t = trimBlanks(text);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i == t.size() || t.size() - i > 9) return false;
  int v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  value = t[0] == '-' ? -v : v;
  return true;
}

std::string configDirectory() {
  std::string dir;
  readRegistryString("HKEY_CURRENT_USER",
                     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\AppData", dir);
  dir += "/Falmira";
  if (fileExists(dir + "/Falmira.ini")) return dir;
  std::string sys = systemDirectory();
  if (fileExists(sys + "/Falmira.ini")) return sys;
  return dir;
}

std::string settingsFile() { return configDirectory() + "/Falmira.ini"; }

std::string familyDirectory() {
  std::string family = readSetting("FALMIRA", "PGMFALMIRA");
  if (family.empty() || family[0] == '@') return programDirectory();
  while (family.size() > 1 && family.back() == '/') family.pop_back();
  return family;
}

std::string readRawSetting(const std::string& section, const std::string& key, const std::string& def,
                           const std::string& file) {
  const std::vector<Line>* lines = cachedLines(file);
  if (!lines) return def;
  bool inSection = false;
  for (const Line& l : *lines) {
    std::string name, k, v;
    if (sectionName(l.text, name)) {
      inSection = sameName(name, section);
      continue;
    }
    if (inSection && keyValue(l.text, k, v) && sameName(k, key)) {
      if (v.size() > kValueBuffer - 1) v.resize(kValueBuffer - 1);
      return v;
    }
  }
  return def;
}

bool writeRawSetting(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& file) {
  std::string target = linkTarget(file);
  std::string dir = dirOf(target);
  bool ok = makeDirectories(dir);
  if (ok) {
    FolderLock lock(dir);
    std::string data;
    struct stat st;
    bool exists = ::lstat(target.c_str(), &st) == 0;
    // A file that is there but cannot be read is never replaced: its
    // settings would be lost.
    ok = !exists || (S_ISREG(st.st_mode) && readWhole(target, data));
    ok = ok && writeAtomically(target, updated(data, section, key, oneLine(value)));
  }
  if (!ok) reportWriteFailure(file);
  return ok;
}

std::string readSetting(const std::string& section, const std::string& key) {
  std::string value = readRawSetting(section, key, "", settingsFile());
  if (value.empty() && legacySettings)
    value = readRawSetting(section, key, "", systemDirectory() + "/Falmira.ini");
  return resolveAtForms(value, 0);
}

std::string readInstalledSetting(const std::string& section, const std::string& key) {
  std::string value = readSetting(section, key);
  if (!value.empty()) return value;
  const std::string sysFile = systemDirectory() + "/Falmira.ini";
  if (settingsFile() == sysFile) return value;
  return resolveAtForms(readRawSetting(section, key, "", sysFile), 0);
}

std::string readSettingOrDefault(const std::string& section, const std::string& key,
                                 const std::string& def) {
  std::string value = trim(readSetting(section, key));
  if (!value.empty()) return value;
  writeSetting(section, key, def);
  return def;
}

void writeSetting(const std::string& section, const std::string& key, const std::string& value) {
  std::string file = settingsFile();
  std::string sysFile = systemDirectory() + "/Falmira.ini";
  if (file == sysFile && (::access(file.c_str(), W_OK) != 0 || isFamilySystemFile(file))) {
    // The machine-wide file is read-only for this user (or holds the family
    // folder's defaults): from now on the user's own copy is the settings file.
    std::string user = userDirectory() + "/Falmira.ini";
    std::string data;
    if (!readWhole(file, data) || !makeDirectories(userDirectory()) || !writeAtomically(user, data)) {
      reportWriteFailure(user);
      return;
    }
    file = user;
  }
  writeRawSetting(section, key, value, file);
  if (legacySettings && file != sysFile && fileExists(sysFile)) writeRawSetting(section, key, value, sysFile);
}

void setSettingsWriteReporter(void (*reporter)(const std::string& message)) {
  WriteProblem& p = writeProblem();
  p.reporter = reporter;
  if (reporter && !p.pending.empty() && !p.told) {
    p.told = true;
    std::string message = std::move(p.pending);
    p.pending.clear();
    reporter(message);
  }
}

bool readRegistryString(const std::string& root, const std::string& path, std::string& value) {
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return false;
  std::string keyPath = path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  if (sameName(root, "HKEY_CURRENT_USER") &&
      sameName(keyPath, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders") &&
      sameName(name, "AppData")) {
    value = configBase();
    return true;
  }
  const std::string mbrola = "SOFTWARE\\TCTS\\Mbrola\\databases";
  if (sameName(root, "HKEY_LOCAL_MACHINE") && sameName(keyPath, mbrola)) {
    value = "/usr/share/mbrola/" + name;
    return true;
  }
  return false;
}

}  // namespace FmCrt
