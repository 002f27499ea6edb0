/*
 * Keeps track of the yt-dlp copy's channel, version and fallback. RVBUSCA settings choose the
 * release channel and folder. The version the copy prints is cached with its file stamp, so the
 * copy is asked again only after a change. Versions are read as day numbers for age and staleness.
 * Around an update, keepPrevious saves the old copy, answersOrRollBack puts it back when the new
 * one does not answer, and rollBack swaps the two.
 */
#include "net/fmytdlpversao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "console/FmCrt_console.h"
#include "net/fmytdlp.h"
#include "platform/process.h"

namespace fmytdlp {

namespace {

// An empty value counts as missing, and the default is written back so the setting then exists
// with that value.
std::string settingOr(const char* key, const char* def) {
  std::string v = FmCrt::readSetting("RVBUSCA", key);
  if (v.empty()) {
    FmCrt::writeSetting("RVBUSCA", key, def);
    v = def;
  }
  return v;
}

// The modification time of a file as text ("" when there is none).
std::string stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // The stamp joins seconds, nanoseconds and size, so a change to any one of them forces a fresh
  // ask.
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "." +
         std::to_string(st.st_size);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  return static_cast<bool>(out.flush()) && ::chmod(to.c_str(), 0755) == 0;
}

}  // namespace

std::string channel() {
  std::string c = settingOr("CANAL", kStableChannel);
  // Any stored value other than the nightly name reads as stable.
  return c == kNightlyChannel ? kNightlyChannel : kStableChannel;
}

void setChannel(const std::string& name) {
  FmCrt::writeSetting("RVBUSCA", "CANAL", name == kNightlyChannel ? kNightlyChannel : kStableChannel);
}

std::string releaseFolder() {
  if (channel() == kNightlyChannel) return settingOr("ATUALIZACAONOTURNA", kDefaultNightlyFolder);
  return settingOr("ATUALIZACAO", kDefaultReleaseFolder);
}

std::string askVersion(const std::string& path, int timeoutMs) {
  std::string output;
  platform::runFilter({path, "--version"}, "", output, timeoutMs);
  // Only the first line counts, and it is kept only if versionDay accepts it, so any other output
  // gives empty.
  std::string line = output.substr(0, output.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return versionDay(line) >= 0 ? line : std::string();
}

std::string installedVersion(const std::string& path) {
  if (path.empty()) return {};
  const std::string stamp = stampOf(path);
  if (stamp.empty()) return {};
  // Kept as "version|stamp|path": the path last, since it may hold "|".
  std::string kept = FmCrt::readSetting("RVBUSCA", "VERSAOYTDLP");
  size_t a = kept.find('|'), b = a == std::string::npos ? a : kept.find('|', a + 1);
  if (b != std::string::npos && kept.substr(a + 1, b - a - 1) == stamp && kept.substr(b + 1) == path)
    return kept.substr(0, a);
  std::string version = askVersion(path, kAnswerMs);
  if (!version.empty()) FmCrt::writeSetting("RVBUSCA", "VERSAOYTDLP", version + "|" + stamp + "|" + path);
  return version;
}

long versionDay(std::string_view version) {
  int y, m, d, used = 0;
  std::string text(version.substr(0, 32));
  // A one-digit month uses 9 characters and fails the used == 10 check; cutting the text to 32
  // characters bounds the scan.
  if (std::sscanf(text.c_str(), "%4d.%2d.%2d%n", &y, &m, &d, &used) != 3) return -1;
  if (used != 10 || y < 2000 || m < 1 || m > 12 || d < 1 || d > 31) return -1;
  // A nightly build adds ".HHMMSS"; anything else after the date is no version.
  std::string_view rest = version.substr(static_cast<size_t>(used));
  if (!rest.empty() && (rest[0] != '.' || rest.size() < 2 ||
                        rest.substr(1).find_first_not_of("0123456789") != std::string_view::npos))
    return -1;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  return static_cast<long>(::timegm(&t) / 86400);
}

long ageInMonths(std::string_view version, long day) {
  long v = versionDay(version);
  if (v < 0) return -1;
  // Example: a day 95 days after the version day gives 95 / 30 = 3, and a day at or before it
  // gives 0.
  return day > v ? (day - v) / 30 : 0;
}

bool isStale(std::string_view version, long day) {
  long v = versionDay(version);
  // Staleness means more than kStaleDays: 61 days old is stale, 60 is not, and an unreadable
  // version is never stale.
  return v >= 0 && day - v > kStaleDays;
}

bool updateTriedOn(long day) {
  std::string last = FmCrt::readSetting("RVBUSCA", "ULTIMAATUALIZACAO");
  if (last.size() != 10) return false;
  // Whatever sits at positions 4 and 7 becomes a dot, so the stored date parses like a version.
  return versionDay(last.replace(4, 1, ".").replace(7, 1, ".")) == day;
}

std::string previousPath(const std::string& copy) { return copy + ".anterior"; }

bool hasPrevious(const std::string& copy) { return !copy.empty() && exists(previousPath(copy)); }

bool keepPrevious(const std::string& copy) {
  if (!exists(copy)) return false;
  const std::string previous = previousPath(copy);
  ::unlink(previous.c_str());
  // A hard link keeps the file without copying bytes; where linking fails, a byte copy is made.
  return ::link(copy.c_str(), previous.c_str()) == 0 || copyFile(copy, previous);
}

bool answersOrRollBack(const std::string& copy, bool hadPrevious) {
  if (!askVersion(copy, kAnswerMs).empty()) return true;
  if (hadPrevious) ::rename(previousPath(copy).c_str(), copy.c_str());
  else ::unlink(copy.c_str());
  return false;
}

bool rollBack(const std::string& copy, std::string& reason) {
  if (!hasPrevious(copy)) {
    reason = "não há versão anterior do módulo de vídeo";
    return false;
  }
  // The swap takes three steps through .troca: the present copy goes to .troca, the previous one
  // replaces the present one by rename, then .troca becomes the previous copy.
  const std::string previous = previousPath(copy), swap = copy + ".troca";
  ::unlink(swap.c_str());
  if (::link(copy.c_str(), swap.c_str()) != 0 && !copyFile(copy, swap)) {
    reason = "não consegui guardar a versão atual";
    return false;
  }
  if (::rename(previous.c_str(), copy.c_str()) != 0 || ::rename(swap.c_str(), previous.c_str()) != 0) {
    ::unlink(swap.c_str());
    reason = "não consegui trocar as versões do módulo de vídeo";
    return false;
  }
  return true;
}

}  // namespace fmytdlp
