/*
 * Finds the JavaScript runtimes yt-dlp can use and says which one to pass it. findRuntimes walks
 * the candidate table in its order. It locates each program in the user data folder, the family
 * folder or on PATH, and runs it with its version question, cached per path and modification time.
 * versionIn pulls the version from the answer and recentEnough compares it with the table's
 * minimum. bestRuntime takes the first one recent enough, and ytdlpOptions turns it into yt-dlp's
 * options.
 */
#include "net/fmjsruntime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "console/FmCrt_console.h"
#include "net/fmytdlp.h"
#include "platform/process.h"

namespace fmjsruntime {

namespace {

constexpr int kVersionTimeoutMs = 10000;

struct Candidate {
  const char* name;     // yt-dlp's name
  const char* program;  // the file looked for
  std::vector<std::string> question;
  const char* minimum;  // dotted numbers, or a date for QuickJS
};

const std::vector<Candidate>& candidates() {
  static const std::vector<Candidate> all = {
      {"deno", "deno", {"--version"}, "2.3.0"},
      {"node", "node", {"--version"}, "22.0.0"},
      {"bun", "bun", {"--version"}, "1.2.11"},
      // QuickJS has no version option: its usage text names the version.
      {"quickjs", "qjs", {"-h"}, "2023-12-09"},
  };
  return all;
}

// The numbers of a dotted or dashed version ("2.3.1", "2024-01-13").
std::vector<long> numbersOf(std::string_view v) {
  std::vector<long> out;
  // n is -1 while no digit has come since the last separator. Example: "2.3.1" gives {2, 3, 1}.
  // "2..3" and ".5" give {} because a separator has no number before it. "2.3." gives {2, 3}, and
  // "1.2 beta" gives {1, 2}, as the first other character ends the scan.
  long n = -1;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      n = (n < 0 ? 0 : n * 10) + (c - '0');
      // Each number is capped so the arithmetic cannot overflow; a longer run of digits makes the
      // whole version unreadable.
      if (n > 100000000) return {};
    } else if (c == '.' || c == '-') {
      if (n < 0) return {};
      out.push_back(n);
      n = -1;
    } else {
      break;
    }
  }
  if (n >= 0) out.push_back(n);
  return out;
}

bool atLeast(std::string_view version, std::string_view minimum) {
  std::vector<long> a = numbersOf(version), b = numbersOf(minimum);
  if (a.empty()) return false;
  // Both lists are padded with zeros to the same length, so the lexicographic vector comparison
  // sees "22" as 22.0.0; an unreadable version never passes.
  a.resize(std::max(a.size(), b.size()), 0);
  b.resize(a.size(), 0);
  return a >= b;
}

// The program's version, asked once per path and modification time.
std::string askVersion(const Candidate& c, const std::string& path) {
  static std::mutex lock;
  static std::map<std::string, std::pair<long long, std::string>> cache;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // The stamp has nanosecond precision, so a program replaced in place is asked again.
  long long stamp = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = cache.find(path);
    if (it != cache.end() && it->second.first == stamp) return it->second.second;
  }
  // The lock is not held while the program runs, so two threads may ask at once and the last
  // answer stored wins; an empty version is cached too.
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), c.question.begin(), c.question.end());
  std::string output;
  platform::runFilter(argv, "", output, kVersionTimeoutMs);
  std::string version = versionIn(c.name, output);
  std::lock_guard<std::mutex> g(lock);
  cache[path] = {stamp, version};
  return version;
}

std::string locate(const char* program) {
  // Both folders are searched before PATH, so a copy placed there is preferred; an empty folder
  // setting is skipped.
  for (const std::string& dir : {fmytdlp::userDataDirectory(), FmCrt::familyDirectory()}) {
    std::string path = dir + "/" + program;
    if (!dir.empty() && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return platform::findProgram(program);
}

}  // namespace

std::string versionIn(std::string_view name, std::string_view output) {
  std::string_view text = output;
  // Examples: "deno 2.3.1 (stable...)" becomes "2.3.1" and "v22.1.0" becomes "22.1.0"; deno's
  // answer must begin with its name or no version is found.
  if (name == "quickjs") {
    size_t at = text.find("version ");
    if (at == std::string_view::npos) return {};
    text.remove_prefix(at + 8);
  } else if (name == "deno") {
    if (text.substr(0, 5) != "deno ") return {};
    text.remove_prefix(5);
  } else if (!text.empty() && text.front() == 'v') {
    text.remove_prefix(1);
  }
  size_t end = text.find_first_not_of("0123456789.-");
  std::string version(text.substr(0, end));
  while (!version.empty() && (version.back() == '.' || version.back() == '-')) version.pop_back();
  return numbersOf(version).empty() ? std::string() : version;
}

bool recentEnough(std::string_view name, std::string_view version) {
  for (const Candidate& c : candidates()) {
    if (name != c.name) continue;
    // QuickJS-ng counts 0.x: any of its versions will do.
    if (name == "quickjs" && version.find('-') == std::string_view::npos) return !numbersOf(version).empty();
    // A dated QuickJS such as "2024-01-13" is compared number by number with "2023-12-09"; a name
    // not in the table is never recent enough.
    return atLeast(version, c.minimum);
  }
  return false;
}

const char* minimumsText() {
  return "deno 2.3 ou mais novo, node 22 ou mais novo, quickjs de 2023-12-09 em diante, ou bun 1.2.11 ou mais novo";
}

std::vector<Runtime> findRuntimes() {
  std::vector<Runtime> out;
  for (const Candidate& c : candidates()) {
    std::string path = locate(c.program);
    if (path.empty()) continue;
    Runtime r{c.name, path, askVersion(c, path), false};
    r.recentEnough = recentEnough(r.name, r.version);
    out.push_back(std::move(r));
  }
  return out;
}

Runtime bestRuntime() {
  for (Runtime& r : findRuntimes())
    if (r.recentEnough) return r;
  return {};
}

std::vector<std::string> ytdlpOptions(const Runtime& runtime) {
  if (runtime.name.empty()) return {};
  std::vector<std::string> out;
  if (runtime.name != "deno") out.push_back("--no-js-runtimes");
  out.push_back("--js-runtimes");
  out.push_back(runtime.name + ":" + runtime.path);
  return out;
}

}  // namespace fmjsruntime
