/*
 * Finds the yt-dlp program to run and replaces it with a verified release. updateYtdlp makes
 * hidden temporary files beside the final place and fetches the checksum list. It stops early when
 * the copy ytdlpPath finds already has the listed checksum. Otherwise it fetches the program,
 * checks its size and SHA-256, makes it executable, syncs it and renames it into place. Every
 * temporary file goes on one shared list, which a failure or the console's close path empties by
 * deleting the files. The automatic-update schedule is kept in settings as day numbers.
 */
#include "net/fmytdlp.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmdownload.h"
#include "net/fmytdlpversao.h"
#include "platform/process.h"

namespace fmytdlp {

namespace {

constexpr const char* kProgram = "yt-dlp";
constexpr const char* kSums = "SHA2-256SUMS";
constexpr long kCheckEveryDays = 7;
constexpr size_t kMaxSumsBytes = 1 << 20;
// A real yt-dlp is a few megabytes; a body past this is not one.
constexpr int64_t kMaxProgramBytes = int64_t{100} << 20;

// The temporary files of the update under way. The console's close path
// removes them when the program is asked to end (window closed, a signal)
// in the middle of a transfer.
std::vector<std::string>& pendingFiles() {
  static std::vector<std::string> files;
  return files;
}

void removePendingFiles() {
  for (const std::string& path : pendingFiles()) ::unlink(path.c_str());
  pendingFiles().clear();
}

void notePending(const std::string& path) {
  // The close hook is registered once, on the first temporary file, however many updates run.
  static bool registered = false;
  if (!registered) {
    fmwin::atClose(removePendingFiles);
    registered = true;
  }
  pendingFiles().push_back(path);
}

bool makeDirectories(const std::string& path) {
  // Each prefix that ends before a slash is created in turn, then the whole path: for "/a/b" it
  // makes "/a", then "/a/b". Starting at 1 skips the bare root. Existing parts are accepted, and
  // the final stat confirms a directory.
  for (size_t p = 1; p <= path.size(); ++p) {
    if (p < path.size() && path[p] != '/') continue;
    std::string part = path.substr(0, p);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A new empty file in `dir` (its name in `path`); false when none can be made.
bool temporaryIn(const std::string& dir, const char* stem, std::string& path) {
  // mkstemp replaces the six X's with a unique suffix and creates the file. The file is closed at
  // once, since only its name is handed to the download.
  std::string name = dir + "/." + stem + "-XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  ::close(fd);
  path = name;
  notePending(path);
  return true;
}

std::string sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return {};
  }
  char buf[65536];
  // The last read falls short and fails, but its gcount is still above zero, so the partial chunk
  // is hashed before the loop ends.
  while (in.read(buf, sizeof buf) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buf, static_cast<size_t>(in.gcount()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The list as downloaded, at most kMaxSumsBytes of it.
std::string readList(const std::string& listFile) {
  std::ifstream in(listFile, std::ios::binary);
  std::string text(kMaxSumsBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Trimmed to what was read; a missing file gives an empty text, and so no listed checksum.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string downloadProblem(int status) {
  switch (status) {
    case fmdownload::statusNoConnection: return "sem conexão com o servidor de atualização, ou a transferência foi cortada";
    case fmdownload::statusNotHttp: return "o servidor de atualização não respondeu em HTTP";
    case fmdownload::statusFileError: return "não consegui gravar o arquivo baixado";
    case fmdownload::statusCancelled: return "a atualização foi interrompida";
    case fmdownload::statusHttpError: return "o servidor de atualização respondeu com erro";
    case fmdownload::statusTooLarge: return "o arquivo oferecido é grande demais para ser o que foi pedido";
    default: return "o download falhou (código " + std::to_string(status) + ")";
  }
}

int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string listedSum(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line counts only with 64 checksum characters, a space and at least one more character. In
    // "<64 hex>  yt-dlp" and "<64 hex> *yt-dlp", the space or star at index 65 is stripped to
    // leave "yt-dlp".
    if (line.size() < 66 || line[64] != ' ') continue;
    std::string_view file = line.substr(65);
    if (!file.empty() && (file[0] == ' ' || file[0] == '*')) file.remove_prefix(1);
    if (file != name) continue;
    std::string sum(line.substr(0, 64));
    // Upper-case digits are lowered in place. A non-hex character rejects the checksum outright,
    // giving empty instead of trying a later line.
    for (char& c : sum) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    }
    return sum;
  }
  return {};
}

std::string userDataDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME is used only as an absolute path. Otherwise HOME is used, or "/tmp" when HOME is
  // unset or empty.
  if (data && data[0] == '/') return std::string(data) + "/Falmira";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/Falmira";
}

std::string ytdlpPath() {
  std::string chosen = FmCrt::readSetting("RVBUSCA", "YTDLP");
  // A chosen program turns off the fallbacks: the user's own copy is not tried even when
  // findProgram finds nothing.
  if (!chosen.empty()) return platform::findProgram(chosen, FmCrt::familyDirectory());
  std::string own = userDataDirectory() + "/" + kProgram;
  if (::access(own.c_str(), X_OK) == 0) return own;
  return platform::findProgram(kProgram, FmCrt::familyDirectory());
}

bool updateYtdlp(int progressMode, std::string& reason, std::string* installedPath, UpdateNote* note) {
  UpdateNote unused;
  UpdateNote& outcome = note ? *note : unused;
  outcome = UpdateNote::Failed;
  std::string folder = releaseFolder();
  // The new copy is written beside its final place, so the rename is atomic.
  std::string dir = FmCrt::familyDirectory();
  std::string program, sums;
  // The family directory is tried first. Otherwise the user's data folder is created and used, and
  // finalPath follows whichever dir was chosen.
  if (!temporaryIn(dir, kProgram, program)) {
    dir = userDataDirectory();
    if (!makeDirectories(dir) || !temporaryIn(dir, kProgram, program)) {
      reason = "não consegui gravar na pasta da família nem em " + dir;
      return false;
    }
  }
  auto fail = [&](const std::string& why) {
    removePendingFiles();
    reason = why;
    return false;
  };
  if (!temporaryIn(dir, kSums, sums)) return fail("não consegui gravar em " + dir);
  int status = fmdownload::downloadFile(folder + kSums, sums, progressMode, kMaxSumsBytes);
  if (status != fmdownload::statusDownloaded) return fail(downloadProblem(status));
  std::string expected = listedSum(readList(sums), kProgram);
  if (expected.empty()) return fail("a lista de verificação baixada não traz o yt-dlp");
  // The release is the copy already run: nothing to fetch.
  if (std::string current = ytdlpPath(); !current.empty() && sha256OfFile(current) == expected) {
    // Called only to delete the temporary files and leave an empty reason; the update then
    // succeeds without a download.
    fail("");
    outcome = UpdateNote::AlreadyCurrent;
    if (installedPath) *installedPath = current;
    return true;
  }
  status = fmdownload::downloadFile(folder + kProgram, program, progressMode, kMaxProgramBytes);
  if (status != fmdownload::statusDownloaded) return fail(downloadProblem(status));
  // An empty file has a checksum too, which a list may carry by mistake.
  if (fileSize(program) <= 0) return fail("o arquivo baixado está vazio");
  if (sha256OfFile(program) != expected)
    return fail("a soma de verificação do arquivo baixado não confere");
  ::unlink(sums.c_str());
  std::string finalPath = dir + "/" + kProgram;
  // The file is made executable and flushed to disk before the rename, so the final name never
  // points at a partial file.
  if (::chmod(program.c_str(), 0755) != 0 || !syncFile(program))
    return fail("não consegui pôr o novo yt-dlp em " + dir);
  // keepPrevious's answer goes to answersOrRollBack, which uses it when the new copy fails.
  const bool kept = keepPrevious(finalPath);
  if (::rename(program.c_str(), finalPath.c_str()) != 0)
    return fail("não consegui pôr o novo yt-dlp em " + dir);
  // After the rename the temporary name no longer exists. Emptying the list keeps a later failure
  // or close from deleting anything.
  pendingFiles().clear();
  if (!answersOrRollBack(finalPath, kept)) {
    outcome = UpdateNote::RolledBack;
    return fail("a nova versão não funcionou e a anterior foi mantida");
  }
  // Syncing the directory makes the rename itself durable. Its result is ignored because the new
  // copy is already in place.
  syncFile(dir);
  // A copy in the user's folder would be found first: an older one goes.
  std::string own = userDataDirectory() + "/" + kProgram;
  // A copy left in the user's folder would shadow the new one in ytdlpPath.
  if (own != finalPath) ::unlink(own.c_str());
  if (installedPath) *installedPath = finalPath;
  reason.clear();
  outcome = UpdateNote::Replaced;
  return true;
}

bool autoUpdateEnabled() {
  std::string v = FmCrt::readSetting("RVBUSCA", "ATUALIZACAOAUTOMATICA");
  // An unset value is written as "Nao" so the setting shows up; only a first letter S or s turns
  // updating on.
  if (v.empty()) {
    FmCrt::writeSetting("RVBUSCA", "ATUALIZACAOAUTOMATICA", "Nao");
    return false;
  }
  return v[0] == 'S' || v[0] == 's';
}

void setAutoUpdate(bool on) { FmCrt::writeSetting("RVBUSCA", "ATUALIZACAOAUTOMATICA", on ? "Sim" : "Nao"); }

long today() { return static_cast<long>(std::time(nullptr) / 86400); }

bool autoUpdateDue(long day) {
  if (!autoUpdateEnabled()) return false;
  std::string last = FmCrt::readSetting("RVBUSCA", "ULTIMAATUALIZACAO");
  int y, m, d;
  char tail;
  // Exactly three fields means a bare date. An empty or malformed value, or one with text after
  // the day (four fields), counts as never checked.
  if (std::sscanf(last.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return true;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  long checked = static_cast<long>(::timegm(&t) / 86400);
  // With the last check on day 100, day 106 is not due (6 days) and day 107 is. A last check later
  // than today counts as due.
  return checked > day || day - checked >= kCheckEveryDays;
}

void markChecked(long day) {
  std::time_t t = static_cast<std::time_t>(day) * 86400;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  FmCrt::writeSetting("RVBUSCA", "ULTIMAATUALIZACAO", buf);
}

}  // namespace fmytdlp
