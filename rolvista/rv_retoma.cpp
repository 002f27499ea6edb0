/*
 * Keeps resume positions in a text file with one "id seconds date" line per video. remember reads
 * every entry, puts the current video first when it is unfinished, drops its older line, and
 * replaces the file through a temporary file that is renamed over it. savedPosition reads the same
 * file and takes the first matching line, which is the newest. Both paths go through readEntries,
 * which stops at kMaxEntries lines.
 */
#include "rolvista/rv_retoma.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "net/fmytdlp.h"

namespace rv_retoma {

namespace {

// One parsed line of the file; the date is kept as the text read.
struct Entry {
  std::string id;
  long seconds = 0;
  std::string date;
};

// An id is a word of the watch link; anything with blanks or line ends
// would break the file's lines.
bool plainId(const std::string& id) {
  // Bytes at or below the space (controls, blanks) are rejected. The unsigned cast lets bytes
  // above 127 through.
  if (id.empty() || id.size() > 200) return false;
  for (char c : id)
    if (static_cast<unsigned char>(c) <= ' ') return false;
  return true;
}

std::vector<Entry> readEntries() {
  std::vector<Entry> entries;
  std::ifstream in(positionsFile());
  std::string line;
  // A missing file gives an empty list. Lines that fail to parse, or have negative seconds, are
  // skipped silently and do not count toward the cap.
  while (std::getline(in, line) && entries.size() < static_cast<size_t>(kMaxEntries)) {
    std::istringstream fields(line);
    Entry e;
    if (fields >> e.id >> e.seconds >> e.date && e.seconds >= 0) entries.push_back(e);
  }
  return entries;
}

bool makeFolders(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeEntries(const std::vector<Entry>& entries) {
  const std::string dir = fmytdlp::userDataDirectory();
  if (!makeFolders(dir)) return false;
  std::string text;
  for (const Entry& e : entries) text += e.id + " " + std::to_string(e.seconds) + " " + e.date + "\n";
  // The temporary file sits in the same folder, so the rename replaces the old file in one step.
  std::string temporary = dir + "/.rolvista-posicoes.XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // A short write counts as failure. fsync runs before the rename so the new content is on disk
  // before it replaces the old.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // The descriptor is always closed, and a failed close also fails the write.
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), positionsFile().c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

std::string positionsFile() { return fmytdlp::userDataDirectory() + "/rolvista-posicoes.txt"; }

std::string videoId(const std::string& link) {
  size_t query = link.find('?');
  for (size_t at = query; at != std::string::npos; at = link.find('&', at + 1)) {
    if (link.compare(at + 1, 2, "v=") != 0) continue;
    size_t end = link.find('&', at + 3);
    return link.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
  }
  return link;
}

long savedPosition(const std::string& id) {
  for (const Entry& e : readEntries())
    if (e.id == id) return e.seconds;
  return -1;
}

bool remember(const std::string& id, double seconds, double duration, const std::string& today) {
  if (!plainId(id)) return false;
  std::vector<Entry> entries = readEntries();
  std::vector<Entry> kept;
  // For a 600 s video only positions from 61 to 539 s are kept. With duration 0 the test is always
  // false, so the entry is forgotten.
  bool unfinished = seconds > kMarginSeconds && seconds < duration - kMarginSeconds;
  // Seconds are truncated to a whole number.
  if (unfinished) kept.push_back({id, static_cast<long>(seconds), today});
  bool had = false;
  for (const Entry& e : entries) {
    if (e.id == id) had = true;
    else if (kept.size() < static_cast<size_t>(kMaxEntries)) kept.push_back(e);
  }
  // When there is nothing to keep and nothing to forget, the file is not touched.
  if (!unfinished && !had) return true;  // nothing to change
  return writeEntries(kept);
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace rv_retoma
