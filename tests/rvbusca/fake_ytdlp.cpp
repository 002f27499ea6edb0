// A stand-in for yt-dlp in tests: answers "--flat-playlist --dump-json
// [--playlist-items A:B] ytsearchN:QUERY" with canned JSON lines, one per
// result, the way yt-dlp escapes them (non-ASCII as \u escapes).
//
// Environment:
//   FAKE_YTDLP_LOG=file       appends "N|A:B|QUERY" for every call ("-" without items)
//   FAKE_YTDLP_JSON=file      the results are the lines of this file
//   FAKE_YTDLP_TOTAL=n        otherwise n generated results exist (default 45)
//   FAKE_YTDLP_FAIL=text      prints "ERROR: text" on standard error and exits with 1
//   FAKE_YTDLP_FAIL_IF=file   fails the same way while that file exists (its text)
//   FAKE_YTDLP_DELAY_MS=ms    waits that long before answering
//   FAKE_YTDLP_NOID=1         generated results have no id
//   FAKE_YTDLP_ORPHAN=1       leaves a child of its own (the same command line)
//                             holding standard output open for a minute
//   FAKE_YTDLP_VIDEO=file     "--dump-json URL" (a single video) prints this file;
//                             without it, the video is unavailable
//
//   FAKE_YTDLP_ARGS=file      appends every call's arguments, one line, blank-separated
//   FAKE_YTDLP_VERSION=text   "--version" prints this (default: today, as 2026.08.19)
//
// Asked for a media address ("-f mp4 --print urls [--] LINK", or "-g"), it logs "g|LINK" and
// prints the first line of the file FAKE_YTDLP_MEDIA_FILE (nothing when that
// file is missing or empty); FAKE_YTDLP_FAIL fails it as above.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Decodes UTF-8 and writes JSON with every non-ASCII character escaped.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    i += n;
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp < 0x20 || cp >= 0x7F) {
      if (cp >= 0x10000) {
        uint32_t v = cp - 0x10000;
        std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", cp);
      }
      out += buf;
    } else {
      out += static_cast<char>(cp);
    }
  }
  return out + "\"";
}

std::string generated(int k, const std::string& query) {
  char id[32];
  std::snprintf(id, sizeof id, "vid%08d", k);
  std::string title = "Resultado " + std::to_string(k) + " de " + query;
  std::string idMember = std::getenv("FAKE_YTDLP_NOID") ? "\"idx\": \"" : "\"id\": \"";
  std::string json = "{\"_type\": \"url\", \"ie_key\": \"Youtube\", " + idMember + std::string(id) +
                     "\", \"url\": \"https://www.youtube.com/watch?v=" + id +
                     "\", \"title\": " + jsonString(title) +
                     ", \"description\": null, \"duration\": " + std::to_string(60 * k + 5) +
                     ".0, \"channel_id\": \"UC123\", \"channel\": " +
                     jsonString("Canal número " + std::to_string(k)) +
                     ", \"thumbnails\": [{\"url\": \"https://i.ytimg.com/x.jpg\", \"height\": 94}]" +
                     ", \"view_count\": " + std::to_string(12345 * k) + ", \"upload_date\": ";
  if (k % 2) json += "\"2020" + std::string(k % 12 + 1 < 10 ? "0" : "") + std::to_string(k % 12 + 1) + "15\"";
  else json += "null";
  return json + ", \"live_status\": null}";
}

}  // namespace

namespace {

int mediaAddress(const std::string& link) {
  if (const char* log = std::getenv("FAKE_YTDLP_LOG")) std::ofstream(log, std::ios::app) << "g|" << link << "\n";
  if (const char* ms = std::getenv("FAKE_YTDLP_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  if (const char* fail = std::getenv("FAKE_YTDLP_FAIL")) {
    std::fprintf(stderr, "ERROR: %s\n", fail);
    return 1;
  }
  std::string media;
  if (const char* file = std::getenv("FAKE_YTDLP_MEDIA_FILE")) std::getline(std::ifstream(file), media);
  if (!media.empty()) std::printf("%s\n", media.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv("FAKE_YTDLP_ARGS")) {
    std::ofstream out(file, std::ios::app);
    for (int i = 1; i < argc; ++i) out << (i > 1 ? " " : "") << argv[i];
    out << "\n";
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      const char* v = std::getenv("FAKE_YTDLP_VERSION");
      char today[16];
      std::time_t now = std::time(nullptr);
      std::strftime(today, sizeof today, "%Y.%m.%d", std::gmtime(&now));
      std::printf("%s\n", v ? v : today);
      return 0;
    }
    if (std::strcmp(argv[i], "-g") == 0 ||
        (std::strcmp(argv[i], "--print") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "urls") == 0))
      return mediaAddress(argv[argc - 1]);
  }
  std::string items = "-", search;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--playlist-items") == 0 && i + 1 < argc) items = argv[++i];
    else if (std::strncmp(argv[i], "ytsearch", 8) == 0) search = argv[i] + 8;
  }
  if (search.empty() && argc > 1 && std::strncmp(argv[argc - 1], "https://", 8) == 0) {
    if (const char* log = std::getenv("FAKE_YTDLP_LOG"))
      std::ofstream(log, std::ios::app) << "video|" << argv[argc - 1] << "\n";
    const char* video = std::getenv("FAKE_YTDLP_VIDEO");
    if (std::ifstream in(video ? video : ""); in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::fputs(text.c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "ERROR: [youtube] Video unavailable\n");
    return 1;
  }
  size_t colon = search.find(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "ERROR: no search given\n");
    return 2;
  }
  int n = std::atoi(search.substr(0, colon).c_str());
  std::string query = search.substr(colon + 1);
  if (const char* log = std::getenv("FAKE_YTDLP_LOG"))
    std::ofstream(log, std::ios::app) << n << "|" << items << "|" << query << "\n";
  if (const char* ms = std::getenv("FAKE_YTDLP_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  std::string failure;
  if (const char* fail = std::getenv("FAKE_YTDLP_FAIL")) failure = fail;
  if (const char* flag = std::getenv("FAKE_YTDLP_FAIL_IF")) std::getline(std::ifstream(flag), failure);
  if (!failure.empty()) {
    std::fprintf(stderr, "WARNING: something first\nERROR: %s\n", failure.c_str());
    return 1;
  }
  std::vector<std::string> lines;
  if (const char* file = std::getenv("FAKE_YTDLP_JSON")) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  } else {
    const char* total = std::getenv("FAKE_YTDLP_TOTAL");
    int count = total ? std::atoi(total) : 45;
    for (int k = 1; k <= count && k <= n; ++k) lines.push_back(generated(k, query));
  }
  int first = 1, last = n;
  if (items != "-") {
    size_t c = items.find(':');
    first = std::atoi(items.substr(0, c).c_str());
    if (c != std::string::npos) last = std::min(n, std::atoi(items.substr(c + 1).c_str()));
  }
  for (int k = first; k <= last && k <= static_cast<int>(lines.size()); ++k)
    std::printf("%s\n", lines[k - 1].c_str());
  std::fflush(stdout);
  if (std::getenv("FAKE_YTDLP_ORPHAN") && ::fork() == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    ::_exit(0);
  }
  return 0;
}
