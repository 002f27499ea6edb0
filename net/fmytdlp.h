// yt-dlp, the outside program behind the search and the media addresses:
// where the family finds it, and how its copy is brought up to date from the
// release folder (the self-contained program and its checksum list).
#pragma once

#include <string>
#include <string_view>

namespace fmytdlp {

// RVBUSCA/ATUALIZACAO: the release folder, to which "yt-dlp" and
// "SHA2-256SUMS" are appended.
inline constexpr const char* kDefaultReleaseFolder =
    "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";

// $XDG_DATA_HOME/Falmira, or ~/.local/share/Falmira.
std::string userDataDirectory();
// The yt-dlp to run: RVBUSCA/YTDLP when set (a bare name is looked up like
// the program itself); else "yt-dlp" in the user's data folder, then in the
// family directory, then on PATH. Empty when there is none.
std::string ytdlpPath();

// Downloads SHA2-256SUMS and yt-dlp from the release folder of the chosen
// channel (releaseFolder) with the download client (progressMode as there:
// its beeps and keys apply), checks the program's SHA-256 against the list and
// puts it in place as "yt-dlp", executable, with one rename: in the family
// directory when a file can be created there, else in the user's data folder.
// The copy it replaces stays as "yt-dlp.anterior"; a new copy that does not
// answer "--version" is rolled back at once. A release whose checksum is
// that of the copy run now is not fetched (AlreadyCurrent). On failure the
// old copy stays and `reason` says why (UTF-8). `installedPath` receives the
// new copy.
enum class UpdateNote { Failed, Replaced, AlreadyCurrent, RolledBack };
bool updateYtdlp(int progressMode, std::string& reason, std::string* installedPath = nullptr,
                 UpdateNote* note = nullptr);

// The checksum a SHA2-256SUMS list gives for `name` ("HEX  name" or
// "HEX *name" lines), in lower case; empty when the list has no line for it,
// or its checksum is not 64 hexadecimal digits.
std::string listedSum(std::string_view list, std::string_view name);

// Automatic updating: RVBUSCA/ATUALIZACAOAUTOMATICA ("Sim"/"Nao", default
// "Nao") and the day of the last check, RVBUSCA/ULTIMAATUALIZACAO
// (YYYY-MM-DD). Days count from 1970-01-01 (UTC).
bool autoUpdateEnabled();
void setAutoUpdate(bool on);
long today();
// On, and no check in the last seven days (a date in the future counts as none).
bool autoUpdateDue(long day);
void markChecked(long day);

}  // namespace fmytdlp
