#include "rolvista/rv_busca.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include <unistd.h>

#include "console/FmCrt_console.h"
#include "console/fmform.h"
#include "console/fmwin.h"
#include "net/fminet.h"
#include "net/fmproxy.h"
#include "net/fmytdlperro.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "rolvista/rv_lista.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_modulo.h"
#include "rolvista/rv_msg.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_busca {

TInfoFilme infoFilme;
std::array<std::string, kTableSize> listLines;
int answerSilenceLimitMs = 120000;

namespace {

constexpr std::string_view kMark = "<n>";
constexpr int kServiceStartMs = 3000;  // how long a service we started may take to listen
constexpr int kPatienceMs = 1000;      // waiting longer than this is announced
constexpr size_t kMaxReasonBytes = 400;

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

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum class Got { Line, End, Cancelled, Silent, TooLong };

// Reads the service's answer line by line while keeping the user informed
// and in control: "Um momento..." once the answer is slow, Esc to give up
// (heard also while a flooding service keeps the socket busy), an end to a
// service that stays silent, and bounds on what the head may take.
class AnswerReader {
 public:
  explicit AnswerReader(fminet::TNetReader* reader) : reader_(reader), start_(nowMs()), last_(start_) {}

  // One line; TooLong once the bytes taken pass `budget` (bytes counted
  // across calls, so a caller bounds a whole part of the answer).
  Got line(std::string& out, size_t budget = SIZE_MAX) {
    out.clear();
    for (;;) {
      if (fminet::netReaderBuffered(reader_) == 0) {
        Got w = waitForBytes();
        if (w != Got::Line) return w;
      }
      uint8_t b;
      if (!fminet::netReaderGetByte(reader_, b)) return out.empty() ? Got::End : Got::Line;
      if (++taken_ > budget) return Got::TooLong;
      if (b == '\n') {
        if (!out.empty() && out.back() == '\r') out.pop_back();
        return Got::Line;
      }
      if (out.size() < fminet::maxLineLength) out += static_cast<char>(b);
    }
  }
  size_t taken() const { return taken_; }
  // Until the head has ended, it must end by this moment.
  void endHeadBy(int64_t deadline) { headDeadline_ = deadline; }

 private:
  Got waitForBytes() {
    for (;;) {
      // Keys first: a service that floods is always readable.
      if (escPressed()) return Got::Cancelled;
      int64_t now = nowMs();
      if (now >= headDeadline_) return Got::Silent;
      if (fminet::netWaitReadable(reader_->socket)) {
        last_ = nowMs();
        return Got::Line;
      }
      now = nowMs();
      if (!announced_ && now - start_ >= kPatienceMs) {
        announced_ = true;
        if (FmCrt::speakEverything) rv_msg::speakMessage("RVMOMENT", 1);
      }
      if (now - last_ >= answerSilenceLimitMs) return Got::Silent;
    }
  }

  // Keys typed while waiting belong to the wait: only Esc means something.
  static bool escPressed() {
    while (fmwin::keyPressed()) {
      uint8_t k = fmwin::readKey();
      if (k == 0) fmwin::readKey();
      else if (k == fmwin::key::Esc) return true;
    }
    return false;
  }

  fminet::TNetReader* reader_;
  int64_t start_, last_;
  int64_t headDeadline_ = INT64_MAX;
  size_t taken_ = 0;
  bool announced_ = false;
};

// "Página do Youtube não pode ser processada" and why (UTF-8 from the service).
void reportFailure(const std::string& reason) {
  rv_msg::speakMessage("RVPGNPRO", 1);
  std::string why = reason.substr(0, kMaxReasonBytes);
  while (!why.empty() && (static_cast<uint8_t>(why.back()) & 0xC0) == 0x80) why.pop_back();
  if (!why.empty() && static_cast<uint8_t>(why.back()) >= 0xC0) why.pop_back();
  for (char& c : why)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = ' ';
  FmCrt::writeLnAndSpeak(platform::utf8ToAnsi(why));
}

// The status code of an HTTP status line; 0 when it is not one.
int statusOf(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") != 0) return 0;
  size_t blank = line.find(' ');
  if (blank == std::string::npos || line.size() < blank + 4) return 0;
  int code = 0;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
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

namespace {

// A failure a remedy may mend is held back until the remedy has had its turn.
struct HeldFailure {
  fmytdlp::ErrorKind kind = fmytdlp::ErrorKind::None;
  std::string reason;
};
HeldFailure held;

bool mendable(fmytdlp::ErrorKind kind) {
  return kind == fmytdlp::ErrorKind::SiteChange || kind == fmytdlp::ErrorKind::BotWall;
}

void holdOrReport(fmytdlp::ErrorKind kind, const std::string& reason) {
  if (mendable(kind)) held = {kind, reason};
  else reportFailure(reason);
}

// The service names a failure's kind in a header of its own.
void kindFromHeader(const std::string& line, fmytdlp::ErrorKind& kind) {
  const std::string name = fmytdlp::kKindHeader;
  if (line.size() <= name.size() + 1 || line.compare(0, name.size(), name) != 0 || line[name.size()] != ':') return;
  kind = fmytdlp::kindFromName(FmCrt::trimBlanks(line.substr(name.size() + 1)));
}

// The body lines of the service's answer, at most maxLines and about
// kMaxAnswerBytes; false when it gave nothing to use (the reason is said;
// Esc is not a failure and says nothing).
bool readAnswer(fminet::TNetReader* reader, long maxLines, std::vector<std::string>& body) {
  AnswerReader in(reader);
  // The whole head within the silence limit, in a bounded number of lines and bytes.
  const fminet::HeadLimits headLimits;
  in.endHeadBy(nowMs() + answerSilenceLimitMs);
  std::string line;
  Got got = in.line(line, headLimits.maxBytes);
  int status = got == Got::Line ? statusOf(line) : 0;
  bool headEnded = false;
  fmytdlp::ErrorKind kind = fmytdlp::ErrorKind::Other;
  for (int lines = 1; got == Got::Line && !(headEnded = line.empty()); ++lines) {
    got = lines > headLimits.maxLines ? Got::TooLong : in.line(line, headLimits.maxBytes);
    if (got == Got::Line) kindFromHeader(line, kind);
  }
  in.endHeadBy(INT64_MAX);
  size_t bytes = 0;
  // Long lines are cut, but their bytes still count against the answer.
  const size_t bodyBudget = in.taken() + kMaxAnswerBytes + fminet::maxLineLength;
  while (got == Got::Line && headEnded && static_cast<long>(body.size()) < maxLines &&
         bytes < kMaxAnswerBytes) {
    got = in.line(line, bodyBudget);
    if (got != Got::Line) break;
    bytes += line.size() + kMark.size();
    body.push_back(std::move(line));
  }
  if (got == Got::Cancelled) return false;
  if (got == Got::TooLong && !headEnded) status = 0;
  if (got == Got::TooLong) headEnded = true;
  if (got == Got::Silent) {
    reportFailure("O serviço de busca não respondeu em " + std::to_string(answerSilenceLimitMs / 1000) +
                  " segundos.");
    return false;
  }
  if (!headEnded) {
    reportFailure("O serviço de busca não respondeu.");
    return false;
  }
  if (status != 200) {
    std::string reason = body.empty() ? std::string() : body.front();
    if (status == 0) reason = "O serviço de busca deu uma resposta que não entendo.";
    else if (reason.empty()) reason = "O serviço de busca respondeu com o código " + std::to_string(status) + ".";
    holdOrReport(kind, reason);
    return false;
  }
  return true;
}

// Sends GET path to the search service (starting the local one when nobody
// answers) and reads its answer.
bool askService(const std::string& path, long maxLines, std::vector<std::string>& body) {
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
    return false;
  }
  if (s < 0 && proxy.direct() && isLocalHost(host)) s = startServiceAndConnect(host, port);
  if (s < 0) {
    rv_msg::speakMessage("RVNAOCON", 1);
    fminet::netCleanup();
    return false;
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
  bool ok = readAnswer(reader, maxLines, body);
  fminet::netReaderFree(reader);
  fminet::netClose(s);
  fminet::netCleanup();
  return ok;
}

// The text after "v=" in a watch link: the video id.
std::string videoIdOf(const std::string& link) {
  size_t v = link.find("v=");
  if (v == std::string::npos) return {};
  std::string id = link.substr(v + 2);
  return id.substr(0, id.find_first_of("&#"));
}

// askService, and once more after a remedy for the failure that may have
// helped; a failure left is then told.
bool askWithRemedy(const std::string& path, long maxLines, std::vector<std::string>& body) {
  held = {};
  if (askService(path, maxLines, body)) return true;
  HeldFailure first = std::exchange(held, {});
  if (first.kind == fmytdlp::ErrorKind::None) return false;
  if (!rv_modulo::remedy(first.kind)) {
    reportFailure(first.reason);
    return false;
  }
  body.clear();
  if (askService(path, maxLines, body)) return true;
  HeldFailure again = std::exchange(held, {});
  if (again.kind != fmytdlp::ErrorKind::None) reportFailure(again.reason);
  return false;
}

}  // namespace

std::string searchRequest(const std::string& path, long maxLines) {
  std::vector<std::string> body;
  if (!askWithRemedy(path, maxLines, body)) return {};
  std::string answer(kMark);
  for (const std::string& line : body) {
    answer += line;
    answer += kMark;
  }
  return answer += kMark;
}

bool serviceDetails(const std::string& link, std::vector<std::string>& lines) {
  lines.clear();
  std::vector<std::string> body;
  if (!askWithRemedy("/rvbusca/detalhes?id=" + urlEscape(videoIdOf(link)), kTableSize, body)) return false;
  for (std::string& line : body) lines.push_back(platform::utf8ToAnsi(line));
  return !lines.empty();
}

bool completeDetailsFile(const std::string& link, const std::string& file) {
  static const std::string kTitle = platform::utf8ToAnsi("Título: ");
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    std::getline(in, text);
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() > kTitle.size() && text.compare(0, kTitle.size(), kTitle) == 0) return true;
  std::vector<std::string> lines;
  if (!serviceDetails(link, lines)) return false;
  std::string content;
  for (const std::string& line : lines) content += line + "\r\n";
  // Written beside the file and renamed over it: the file is never half made.
  std::string partial = file + ".novo";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
      ::unlink(partial.c_str());
      return false;
    }
  }
  if (::rename(partial.c_str(), file.c_str()) != 0) {
    ::unlink(partial.c_str());
    return false;
  }
  return true;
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
    title = platform::utf8TextToAnsi(starFourByteSequences(takeField(rest, "\\")));
    infoFilme.link[i] = prefix;
    infoFilme.link[i] += takeField(rest, "\\");
    infoFilme.duration[i] = platform::utf8TextToAnsi(takeField(rest, "\\"));
    infoFilme.author[i] = platform::utf8TextToAnsi(takeField(rest, "\\"));
    std::string views;
    for (char c : takeField(rest, "\\"))
      if (c != '.') views += c;
    // Cut after the conversion, which turns control characters into blanks:
    // a tab before the word ends the number as a blank does.
    views = platform::utf8TextToAnsi(views);
    infoFilme.views[i] = views.substr(0, views.find(' '));
    infoFilme.published[i] = platform::utf8TextToAnsi(takeField(rest, kMark));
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
  bool emptyMended = false;
  do {
    fmwin::gotoXY(1, 3);
    rv_main::pageStart = pageSize * currentPage - (pageSize - 1);
    const long wanted = static_cast<long>(pageSize) * currentPage;
    answer = searchRequest(searchPath(query, wanted), wanted);
    count = 0;
    if (!answer.empty()) {
      count = parseResults(answer);
      // Nothing at all for a search is what a site change looks like to an
      // outgrown yt-dlp: mended (once a day) and asked once more.
      if (count == 0 && currentPage == 1 && !emptyMended) {
        emptyMended = true;
        if (rv_modulo::emptyListLooksOutgrown() && rv_modulo::remedy(fmytdlp::ErrorKind::SiteChange)) {
          count = -1;  // the loop's condition asks again
          continue;
        }
      }
      if (count == 0 && currentPage == 1) {
        // Nothing found is said, not left to silence.
        rv_msg::speakMessage("RVNUMLID", 0);
        FmCrt::writeNumberAndSpeak(0);
        fmwin::writeLn();
      }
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
