// rvbusca: the family's search service. It answers
//   GET /rvbusca/?q=QUERY&limite=N
// with at most N lines "title\id\duration\author\views\published" (UTF-8),
// asking yt-dlp for the results and keeping them per query, so that the next
// page of a search costs only the results not fetched yet.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rvbusca {

constexpr int kMaxLimit = 1001;
constexpr int kDefaultPort = 8765;

// JSON ---------------------------------------------------------------------
// The top-level members of one JSON object whose values are scalars. Strings
// are decoded to UTF-8 (\u escapes included; lone surrogates and bytes that
// are not UTF-8 become U+FFFD);
// numbers in their shortest JSON form; null, true and false are stored as those
// words with `isString` false. Nested objects and arrays are skipped.
struct JsonScalar {
  std::string text;
  bool isString = false;
};
using JsonObject = std::map<std::string, JsonScalar, std::less<>>;
// False when the text is not one well-formed JSON object (trailing blanks
// allowed); nesting deeper than 64 levels is refused.
bool parseJsonObject(std::string_view text, JsonObject& out);

// Fields -------------------------------------------------------------------
// m:ss below an hour, else h:mm:ss; empty for a negative or absent duration.
std::string formatDuration(double seconds);
// "12.345 visualizações".
std::string formatViews(uint64_t views);
// "há 3 anos", "há 1 mês", ...: the age of a moment seen from `now`; empty
// for a moment in the future.
std::string formatAge(int64_t timestamp, int64_t now);
// YYYYMMDD as DD/MM/YYYY; empty when it is not eight digits.
std::string formatUploadDate(std::string_view yyyymmdd);
// Makes a field safe for the line format: backslashes, line ends and other
// control characters (C0, DEL and C1) become blanks, "<n>" loses its "<",
// and invalid UTF-8 becomes U+FFFD.
std::string cleanField(std::string_view text);
// A text fit for a log line: control characters (C0, DEL, C1) and bytes that
// are not UTF-8 are written as \xNN, so nothing logged can drive a terminal.
std::string logSafe(std::string_view text);
// The reason given to the client for a failed yt-dlp run, in one short line of
// plain Portuguese, from its exit code and what it wrote on standard error.
std::string backendFailureReason(std::string_view errors);
// One result line from one line of yt-dlp's JSON dump; false when the line
// is not a JSON object or has no video id.
bool resultLine(std::string_view json, int64_t now, std::string& line);
// A video's details from yt-dlp's JSON for it, in the lines of the details
// file (UTF-8, "\n" after each): "Título: ", "Autor: ", "Duração: " (as 4M13S),
// "Visualizações: ", "Likes: ", "Data de publicação: " (DD/MM/YYYY),
// "Descrição:", then the description's lines, trimmed (one empty line when
// there is none). False when the text is not a JSON object.
bool detailsText(std::string_view json, std::string& text);
// A video id as yt-dlp gives them: 1 to 64 letters, digits, "-" and "_".
bool validVideoId(std::string_view id);

// Requests -----------------------------------------------------------------
struct Request {
  std::string query;  // decoded, UTF-8
  int limit = 0;      // 0 ... kMaxLimit
  std::string id;     // GET /rvbusca/detalhes?id=ID: the video whose details are asked
};
// Parses the head of an HTTP request (up to the empty line). Returns the HTTP
// status to answer: 200 when `request` is filled, 400 for a malformed
// request, 403 when it does not come from a program of this machine speaking
// to this service (a Host other than 127.0.0.1, localhost or [::1], alone or
// with `port`; or any header that only a browser sends -- Origin, Referer or
// a Sec- header such as Sec-Fetch-Site: a web page's request), 404 for another
// path. Besides the search, GET /rvbusca/detalhes?id=ID asks for a video's
// details (`id` set, a valid video id).
int parseRequest(std::string_view head, int port, Request& request);
// Percent-decoding of a query-string component ("+" is a blank); false on a
// bad escape.
bool percentDecode(std::string_view text, std::string& out);
bool validUtf8(std::string_view text);

// The service ----------------------------------------------------------------
struct Config {
  int port = kDefaultPort;
  // The backend's full path (empty: not found), asked before each run so an
  // updated copy is used from the next search on.
  std::function<std::string()> backend;
  int idleSeconds = 0;        // > 0: end after this long without a request
  size_t cacheQueries = 64;   // queries kept
  // rolvista gives up after 120 s of silence: the service answers first, so
  // the user hears why.
  int backendSeconds = 100;   // a backend run longer than this fails
  int headSeconds = 5;        // a client that sends no full request head in time is dropped
  int clientSeconds = 30;     // a client that takes no answer in time is dropped
  int waitSeconds = 110;      // a client waiting for a backend run is answered by then
  size_t maxRuns = 2;         // backend runs at the same time; the others queue
  // Options given to every backend run after the program (the JavaScript
  // runtime, the browser's cookies), asked before each run.
  std::function<std::vector<std::string>()> options;
};
// A failed answer names the failure's kind in the header fmytdlp::kKindHeader.
// The backend's argument vector for results `have`+1 ... `want` of `query`.
// `options` follow the program.
std::vector<std::string> backendArguments(const std::string& ytdlp, const std::string& query,
                                          int have, int want, const std::vector<std::string>& options = {});
// The backend's argument vector for the details of one video.
std::vector<std::string> detailsArguments(const std::string& ytdlp, const std::string& id,
                                          const std::vector<std::string>& options = {});
// Listens on 127.0.0.1 and serves until the idle time runs out (or forever).
// Returns the process exit code: 0 after an idle end, 1 when it cannot listen.
int serve(const Config& config);

}  // namespace rvbusca
