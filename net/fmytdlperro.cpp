/*
 * Turns what yt-dlp wrote on standard error into one ErrorKind, and maps kinds to and from their
 * wire names. classifyErrors picks a single line with diagnosisLine, then tests it against fixed
 * substrings in a set order: bot wall, then network, then site change. It falls back to Other when
 * none match.
 */
#include "net/fmytdlperro.h"

namespace fmytdlp {

namespace {

// True as soon as any sign occurs in the line; matching is case-sensitive.
bool holdsAny(std::string_view line, std::initializer_list<const char*> signs) {
  for (const char* sign : signs)
    if (line.find(sign) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string_view diagnosisLine(std::string_view errors) {
  std::string_view last;
  // Each line loses its leading spaces, tabs and CRs and its trailing spaces and CRs; blank lines
  // are skipped.
  for (size_t start = 0; start < errors.size();) {
    size_t end = errors.find('\n', start);
    if (end == std::string_view::npos) end = errors.size();
    std::string_view line = errors.substr(start, end - start);
    start = end + 1;
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) continue;
    line.remove_prefix(b);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    // The latest line is kept until an "ERROR:" line is held. After that only another "ERROR:"
    // line replaces it, so "ERROR: a\nWARNING: b" gives "ERROR: a".
    if (line.substr(0, 6) == "ERROR:" || last.substr(0, 6) != "ERROR:") last = line;
  }
  return last;
}

ErrorKind classifyErrors(std::string_view errors) {
  std::string_view line = diagnosisLine(errors);
  // The bot wall first: its line also names the site's sign-in page.
  if (holdsAny(line, {"not a bot", "Sign in to confirm"})) return ErrorKind::BotWall;
  // yt-dlp wraps a network fault as "Unable to download ...: <urlopen error
  // ...>", so these come before the site-change signs.
  if (holdsAny(line, {"name resolution", "Name or service not known", "Network is unreachable",
                      "No route to host", "Connection refused", "getaddrinfo", "Failed to resolve",
                      "nodename nor servname", "No address associated", "Connection reset",
                      "timed out", "Connection aborted", "Remote end closed connection",
                      "EOF occurred in violation", "CERTIFICATE_VERIFY_FAILED"}))
    return ErrorKind::Network;
  if (holdsAny(line, {"Unable to extract", "Unsupported URL", "HTTP Error 403", "Signature extraction failed",
                      "nsig extraction failed", "Failed to extract any player response",
                      "Requested format is not available", "report this issue"}))
    return ErrorKind::SiteChange;
  return ErrorKind::Other;
}

const char* kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None: return "";
    case ErrorKind::Network: return "rede";
    case ErrorKind::SiteChange: return "site";
    case ErrorKind::BotWall: return "robo";
    case ErrorKind::Missing: return "ausente";
    case ErrorKind::Other: break;
  }
  return "outro";
}

ErrorKind kindFromName(std::string_view name) {
  // Other is not listed, so "outro" and any unknown name both reach the fallback; "" matches None.
  for (ErrorKind k : {ErrorKind::None, ErrorKind::Network, ErrorKind::SiteChange, ErrorKind::BotWall,
                      ErrorKind::Missing})
    if (name == kindName(k)) return k;
  return ErrorKind::Other;
}

}  // namespace fmytdlp
