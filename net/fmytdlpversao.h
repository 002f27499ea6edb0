// Which yt-dlp the family runs and how old it is: its version (a date),
// asked once per copy, the release channel it is updated from, and the copy
// an update replaced, kept beside it for a way back.
#pragma once

#include <string>
#include <string_view>

namespace fmytdlp {

// RVBUSCA/CANAL: "estavel" (the default, written when missing) or "noturno".
inline constexpr const char* kStableChannel = "estavel";
inline constexpr const char* kNightlyChannel = "noturno";
inline constexpr const char* kDefaultNightlyFolder =
    "https://github.com/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/";
std::string channel();
void setChannel(const std::string& name);
// The channel's release folder: RVBUSCA/ATUALIZACAO for the stable one,
// RVBUSCA/ATUALIZACAONOTURNA for the nightly one, each written with its
// default when missing.
std::string releaseFolder();

// The version a copy prints for "--version" ("2026.08.19", nightly
// "2026.08.19.233512"), waiting at most timeoutMs; empty when it gives none.
std::string askVersion(const std::string& path, int timeoutMs);
// The version of the copy at `path`, asked only when the path or its
// modification time differ from the last answer kept in RVBUSCA/VERSAOYTDLP.
std::string installedVersion(const std::string& path);
// The version's day (days since 1970-01-01); -1 when it is not a version.
long versionDay(std::string_view version);
// Whole months (of 30 days) from the version's day to `day`; -1 unknown.
long ageInMonths(std::string_view version, long day);
// A copy older than this many days is offered an update.
constexpr long kStaleDays = 60;
bool isStale(std::string_view version, long day);
// Whether an update was tried on `day` (RVBUSCA/ULTIMAATUALIZACAO).
bool updateTriedOn(long day);

// The copy an update replaced: "yt-dlp.anterior" beside the copy.
std::string previousPath(const std::string& copy);
bool hasPrevious(const std::string& copy);
// Before a new copy takes `copy`'s place: the present one is kept as the
// previous copy (a link to the same file, else a copy). False when there was
// none to keep.
bool keepPrevious(const std::string& copy);
// A new copy that does not answer "--version" within kAnswerMs is replaced
// at once by the previous one (or removed, when there was none). True when
// the new copy answers.
constexpr int kAnswerMs = 20000;
bool answersOrRollBack(const std::string& copy, bool hadPrevious);
// The settings menu's way back: the previous copy and the present one trade
// places. False (with `reason`, UTF-8) when there is no previous copy or the
// files cannot be moved.
bool rollBack(const std::string& copy, std::string& reason);

}  // namespace fmytdlp
