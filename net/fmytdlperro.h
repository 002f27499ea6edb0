// What kind of trouble a failed yt-dlp run met, from what it wrote on its
// standard error: the kind decides the remedy (a newer yt-dlp helps after a
// site change, never against a network fault; the bot wall needs the
// browser's cookies).
#pragma once

#include <string_view>

namespace fmytdlp {

enum class ErrorKind {
  None,        // no failure
  Network,     // the site could not be reached
  SiteChange,  // the site changed under this copy: a newer one may help
  BotWall,     // the site wants a signed-in browser ("not a bot")
  Missing,     // there is no yt-dlp to run
  Other,
};

// The kind of the run's diagnosis: its last "ERROR:" line (without one, its
// last line). An empty text is Other.
ErrorKind classifyErrors(std::string_view errors);
// The kind's name on the wire ("rede", "site", "robo", "ausente", "outro";
// "" for None), and back (an unknown name is Other, "" None).
const char* kindName(ErrorKind kind);
ErrorKind kindFromName(std::string_view name);
// The search service's failed answers carry the kind's name in this header.
inline constexpr const char* kKindHeader = "Rvbusca-Erro";
// The diagnosis line classifyErrors looks at, trimmed.
std::string_view diagnosisLine(std::string_view errors);

}  // namespace fmytdlp
