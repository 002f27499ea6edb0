#include "rolvista/rv_busca.h"

#include <cstdlib>

#include "console/FmCrt_console.h"
#include "console/fmform.h"
#include "console/fmwin.h"
#include "net/fminet.h"
#include "net/fmproxy.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "rolvista/rv_lista.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_msg.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_busca {

TInfoFilme infoFilme;
std::array<std::string, kTableSize> listLines;

namespace {

constexpr std::string_view kMark = "<n>";
constexpr int kServiceStartMs = 3000;  // how long a service we started may take to listen

std::string settingWithDefault(const char* key, const char* def) {
  std::string value = FmCrt::readSetting("ROLVISTA", key);
  if (value.empty()) {
    FmCrt::writeSetting("ROLVISTA", key, def);
    value = def;
  }
  return value;
}

// The text before the next delimiter, and the rest after it; without one,
// the whole rest.
std::string_view takeField(std::string_view& rest, std::string_view delimiter) {
  size_t p = rest.find(delimiter);
  std::string_view field = rest.substr(0, p);
  rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + delimiter.size());
  return field;
}

// Emoji and other characters outside the basic plane have no Windows-1252
// form and no spoken name: each four-byte sequence shows as one "*".
std::string starFourByteSequences(std::string_view utf8) {
  std::string t(utf8);
  for (long i = static_cast<long>(t.size()) - 4; i >= 0; --i)
    if (static_cast<uint8_t>(t[i]) >= 240) t.replace(static_cast<size_t>(i), 4, "*");
  return t;
}

bool isLocalHost(const std::string& host) { return host == "127.0.0.1" || host == "localhost"; }

// Starts the family's own search service for a local address that nobody
// answers on, then tries the connection again for a few seconds.
int startServiceAndConnect(const std::string& host, int port) {
  platform::SpawnOptions o;
  o.hidden = true;
  o.detached = true;
  std::string program = FmCrt::familyDirectory() + "/rvbusca";
  if (platform::spawnProgram({program, "--auto", "--porta", std::to_string(port)}, o) < 0) return -1;
  for (int waited = 0; waited < kServiceStartMs; waited += 100) {
    fmwin::delay(100);
    int s = fminet::tcpConnect(host, port);
    if (s >= 0) return s;
  }
  return -1;
}

}  // namespace

std::string searchServer() { return settingWithDefault("SERVIDORBUSCA", kDefaultSearchServer); }
std::string videoSite() { return settingWithDefault("SITEVIDEO", kDefaultVideoSite); }
std::string watchPrefix() { return "https://" + videoSite() + "/watch?v="; }

void splitHostPort(const std::string& server, std::string& host, int& port) {
  host = server;
  port = 80;
  size_t colon = server.rfind(':');
  if (!server.empty() && server[0] == '[') {
    // An IPv6 address in brackets, with its port after them.
    size_t close = server.find(']');
    if (close == std::string::npos) return;
    host = server.substr(1, close - 1);
    if (colon == std::string::npos || colon < close) return;
  } else if (colon == std::string::npos || server.find(':') != colon) {
    return;  // no port, or an IPv6 address without brackets
  } else {
    host = server.substr(0, colon);
  }
  std::string digits = server.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return;
  int p = std::atoi(digits.c_str());
  if (p >= 1 && p <= 65535) port = p;
}

std::string urlEscape(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string searchPath(const std::string& query, long limit) {
  return "/rvbusca/?q=" + urlEscape(platform::ansiToUtf8(query)) + "&limite=" + std::to_string(limit);
}

std::string searchRequest(const std::string& path) {
  std::string server = searchServer();
  std::string host;
  int port;
  splitHostPort(server, host, port);
  fminet::netStartup();
  // A service elsewhere may be reached through the user's proxy; Esc or
  // Ctrl+Z while connecting ends the search quietly.
  fmproxy::TProxy proxy = fmproxy::proxyFor("HTTP", host);
  fminet::ConnectOptions options;
  options.escCancels = true;
  int s = fmproxy::httpConnect("HTTP", host, port, proxy, options);
  if (s == fminet::connectCancelled) {
    fminet::netCleanup();
    return {};
  }
  if (s < 0 && proxy.direct() && isLocalHost(host)) s = startServiceAndConnect(host, port);
  if (s < 0) {
    rv_msg::speakMessage("RVNAOCON", 1);
    fminet::netCleanup();
    return {};
  }
  fminet::netSendLine(s, "GET " + fmproxy::requestTarget("HTTP", host, port, path, proxy) + " HTTP/1.1");
  fminet::netSendLine(s, "Host: " + server);
  if (std::string extra = fmproxy::proxyHeaders("HTTP", proxy); !extra.empty()) fminet::netSend(s, extra);
  fminet::netSendLine(s, "User-Agent: Rolvista 3.0");
  fminet::netSendLine(s, "Accept: */*");
  fminet::netSendLine(s, "Accept-Encoding: identity");
  fminet::netSendLine(s, "Connection: Close");
  fminet::netSendLine(s, "");
  fminet::TNetReader* reader = fminet::netReaderOpen(s);
  std::string line;
  while (fminet::netReaderReadLine(reader, line, 0) && !line.empty()) {
  }
  std::string answer(kMark);
  bool more;
  do {
    line.clear();
    more = fminet::netReaderReadLine(reader, line, 0);
    answer += line;
    answer += kMark;
  } while (more);
  fminet::netReaderFree(reader);
  fminet::netClose(s);
  fminet::netCleanup();
  return answer;
}

void skipRecords(std::string& text, int n) {
  size_t from = 0;
  for (int i = 0; i < n; ++i) {
    size_t p = text.find(kMark, from);
    if (p == std::string::npos) {
      from = text.size();
      break;
    }
    from = p + kMark.size();
  }
  text.erase(0, from);
}

int parseResults(const std::string& answer) {
  int& count = rv_main::resultCount;
  count = 0;
  std::string restText = answer;
  skipRecords(restText, rv_main::pageStart);
  std::string_view rest(restText);
  if (rest.find('\\') == std::string_view::npos) return 0;
  const std::string prefix = watchPrefix();
  const int limit = std::min(rv_main::pageSize, kTableSize);
  for (int i = 0; i < limit && rest.find('\\') != std::string_view::npos; ++i) {
    std::string& title = infoFilme.title[i];
    title = platform::utf8ToAnsi(starFourByteSequences(takeField(rest, "\\")));
    infoFilme.link[i] = prefix;
    infoFilme.link[i] += takeField(rest, "\\");
    infoFilme.duration[i] = takeField(rest, "\\");
    infoFilme.author[i] = platform::utf8ToAnsi(takeField(rest, "\\"));
    std::string views;
    for (char c : takeField(rest, "\\"))
      if (c != '.') views += c;
    infoFilme.views[i] = views.substr(0, views.find(' '));
    infoFilme.published[i] = platform::utf8ToAnsi(takeField(rest, kMark));
    listLines[i] = title + " - " + infoFilme.duration[i] + " - por " + infoFilme.author[i];
    ++count;
  }
  return count;
}

void searchVideos(const std::string& query) {
  using rv_main::currentPage;
  using rv_main::pageSize;
  uint8_t lastKey = ' ';
  std::string answer;
  int count;
  do {
    fmwin::gotoXY(1, 3);
    rv_main::pageStart = pageSize * currentPage - (pageSize - 1);
    answer = searchRequest(searchPath(query, static_cast<long>(pageSize) * currentPage));
    count = 0;
    if (!answer.empty()) {
      count = parseResults(answer);
      if (rv_lista::showResultList()) lastKey = rv_lista::browseResults();
      fmform::listEnd();
      if (count == 0 && currentPage > 1) {
        FmCrt::playBeep();
        FmCrt::playBeep();
        rv_msg::speakMessage("RVULTPGV", 0);
        --currentPage;
        count = -1;
      }
    }
  } while (!answer.empty() && lastKey != fmwin::key::Esc && (count != 0 || currentPage != 1));
}

}  // namespace rv_busca
