// Network commands: the socket library, client and server connections in the
// slots, their addresses, and TRAZDAREDE's own small HTTP/1.1 download client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "console/fmwin.h"
#include "net/fminet.h"
#include "net/fmproxy.h"
#include "platform/text1252.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_slots.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"

namespace roteira {

namespace {

struct TNetCommandState {
  bool useTls = false;
  std::string lastHost;
  uint16_t lastPort = 0;
};

TNetCommandState net;

const char connectionError[] = "Erro de conexao";
const char portError[] = "Erro na porta TCP/IP";

// Redirects TRAZDAREDE follows for one download; one more is a failure.
constexpr int maxRedirects = 20;
// Seconds a server may stay silent before its status line or a header line.
constexpr int headWaitLimit = 30;
constexpr size_t bodyBlockSize = 4096;

void message(const std::string& text) { FmCrt::writeLnAndSpeak(text); }

void putConnection(TScriptSlot& slot, int socket) {
  slot = TScriptSlot{};
  slot.open = true;
  slot.isConnection = true;
  slot.socket = socket;
  slot.reader = fminet::netReaderOpen(socket);
}

bool readWord(std::string& args, std::string_view upperWord) {
  if (!startsWithUpper(args, upperWord)) return false;
  args.erase(0, upperWord.size());
  trimLeftInPlace(args);
  return true;
}

std::string dotted(uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// The quiet form of CONECTA reports through the status code and succeeds.
bool connectFailure(bool quiet, int status, const char* text) {
  if (quiet) {
    setStatusCode(status);
    return true;
  }
  message(text);
  return false;
}

// ---- TRAZDAREDE -------------------------------------------------------------

struct TUrl {
  bool https = false;
  std::string host;
  std::string path;
  int port = 80;
};

bool hasControlOrBlank(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7F) return true;
  }
  return false;
}

// The URL as TRAZDAREDE reads it. A port that is not a number, and a host or
// path holding blanks or control characters (they would end or split the
// request line), fail.
bool analyseUrl(const std::string& url, TUrl& out) {
  out = TUrl{};
  out.https = upperPlain(std::string_view(url).substr(0, 5)) == "HTTPS";
  std::string rest = url;
  size_t sep = rest.find("://");
  if (sep != std::string::npos) rest.erase(0, sep + 3);
  if (rest.size() > 999) rest.resize(999);
  std::string portText;
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    size_t slash = rest.find('/', colon);
    portText = rest.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
    std::string mark = ":" + portText;
    for (size_t at; (at = rest.find(mark)) != std::string::npos;) rest.erase(at, mark.size());
  }
  size_t slash = rest.find('/');
  out.host = rest.substr(0, slash);
  out.path = slash == std::string::npos ? "/" : rest.substr(slash);
  out.port = out.https ? 443 : 80;
  if (colon != std::string::npos) {
    int32_t port = 0;
    if (!integerOf(portText, port) || port < 0 || port > 65535) return false;
    out.port = port;
  }
  return !out.host.empty() && !hasControlOrBlank(out.host) && !hasControlOrBlank(out.path);
}

// One request's connection: directly or through the proxy for the URL.
struct TConnection {
  int socket = -1;
  fminet::TNetReader* reader = nullptr;
  fmproxy::TProxy proxy;
  std::string scheme;

  bool open(const TUrl& url) {
    fminet::netStartup();
    scheme = url.https ? "HTTPS" : "HTTP";
    proxy = fmproxy::proxyFor(scheme, url.host);
    socket = fmproxy::httpConnect(scheme, url.host, url.port, proxy);
    if (socket < 0) {
      socket = -1;
      fminet::netCleanup();
      return false;
    }
    reader = fminet::netReaderOpen(socket);
    return true;
  }
  // The request line for the URL's path (the whole address to a proxy).
  bool sendRequestLine(const TUrl& url) {
    return fminet::netSendLine(
        socket, "GET " + fmproxy::requestTarget(scheme, url.host, url.port, url.path, proxy) + " HTTP/1.1");
  }
  // The proxy's own header lines, then the empty line that ends the head.
  bool endHead() {
    std::string extra = fmproxy::proxyHeaders(scheme, proxy);
    return (extra.empty() || fminet::netSend(socket, extra)) && fminet::netSendLine(socket, "");
  }
  void close() {
    if (socket < 0) return;
    fminet::netReaderFree(reader);
    fminet::netClose(socket);
    fminet::netCleanup();
    reader = nullptr;
    socket = -1;
  }
  ~TConnection() { close(); }
};

class FileDescriptor {
 public:
  ~FileDescriptor() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t fileSize(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// A number with at most three significant digits, written the Brazilian way.
std::string threeDigits(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", value);
  std::string s = text;
  size_t e = s.find_first_of("eE");
  if (e != std::string::npos) s.resize(e);
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

std::string progressText(const std::string& fileName, int64_t size, int64_t length, int64_t resumeAt) {
  constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
  if (length < 0) return decimal(size) + " bytes escritos em disco.";
  std::string text;
  int64_t total = length + resumeAt;
  if (total > 0) {
    text = "Recebidos: " + threeDigits(static_cast<double>(size) / static_cast<double>(total) * 100.0) +
           "% de ";
  } else {
    text = "Recebidos: 0% de ";
  }
  if (total >= GB) {
    text += decimal(total / GB) + "GB.";
  } else if (total >= MB) {
    text += decimal(total / MB) + "MB.";
  } else if (total < KB) {
    text += decimal(total) + "Bytes.";
  } else {
    text += decimal(total / KB) + "KB.";
  }
  double d = static_cast<double>(size);
  if (size >= GB) {
    text += " " + threeDigits(d / GB) + " GigaBytes gravados.";
  } else if (size >= MB) {
    text += " " + threeDigits(d / MB) + " MegaBytes gravados.";
  } else if (size >= KB) {
    text += " " + threeDigits(d / KB) + " KBytes gravados.";
  } else {
    text += " " + threeDigits(d) + " Bytes gravados.";
  }
  return text;
}

// The keys of a running download; true when the user stops it.
bool downloadKeys(bool& beep, const std::string& fileName, const std::string& systemFile,
                  int64_t length, int64_t resumeAt) {
  while (fmwin::keyPressed()) {
    uint8_t k = fmwin::readKey();
    if (k == 0) {
      fmwin::readKey();
    } else if (k == fmwin::key::Enter) {
      FmCrt::speakText(progressText(fileName, fileSize(systemFile), length, resumeAt) + " Arquivo: " +
                       fileName);
    } else if (k == ' ') {
      beep = !beep;
    } else if (k == fmwin::key::Esc) {
      message("Deseja parar o download?");
      uint8_t answer = FmCrt::readKeyWithEcho();
      fmwin::writeLn(std::string(1, static_cast<char>(answer)));
      if (answer == 'S' || answer == 's') {
        message("O download foi interrompido.");
        return true;
      }
    }
  }
  return false;
}

// A chunked body, decoded; false when it breaks off before its last chunk.
bool readChunked(fminet::TNetReader* reader, std::string& body) {
  std::string line;
  for (;;) {
    if (!fminet::netReaderReadLine(reader, line, headWaitLimit)) return false;
    size_t size = 0;
    bool digits = false;
    for (char c : line) {
      int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (v < 0) break;
      if (size > (SIZE_MAX >> 4)) return false;
      size = size * 16 + static_cast<size_t>(v);
      digits = true;
    }
    if (!digits) return false;
    if (size == 0) return true;
    for (size_t i = 0; i < size; ++i) {
      uint8_t b = 0;
      if (!fminet::netReaderGetByte(reader, b)) return false;
      body += static_cast<char>(b);
    }
    if (!fminet::netReaderReadLine(reader, line, headWaitLimit)) return false;  // the chunk's CR LF
  }
}

// The second fetch of a text page: its lines copied with CR LF, then one more
// empty line. A chunked answer is decoded first, so its size lines never land
// in the page.
bool textDownload(const std::string& url, const std::string& fileName, const std::string& agent,
                  const std::string& cookie) {
  TUrl u;
  if (!analyseUrl(url, u)) return false;
  TConnection c;
  if (!c.open(u)) return false;
  bool sent = c.sendRequestLine(u) &&
              fminet::netSendLine(c.socket, "Host: " + u.host) &&
              fminet::netSendLine(c.socket, "User-Agent: " + agent) &&
              fminet::netSendLine(c.socket, "Connection: close") &&
              fminet::netSendLine(c.socket, "Accept-Language: pt-br") &&
              fminet::netSendLine(c.socket, "UA-CPU: x86") &&
              (cookie.empty() || fminet::netSendLine(c.socket, "Cookie: " + cookie)) && c.endHead();
  if (!sent) return false;
  std::string line;
  bool chunked = false;
  bool anyHead = false;
  while (fminet::netReaderReadLine(c.reader, line, headWaitLimit)) {
    anyHead = true;
    if (line.empty()) break;
    std::string upper = upperPlain(line);
    if (startsWithUpper(upper, "TRANSFER-ENCODING:") && upper.find("CHUNKED") != std::string::npos) {
      chunked = true;
    }
  }
  if (!anyHead) return false;
  std::FILE* f = std::fopen(fileName.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  auto put = [&](std::string_view text) {
    ok = ok && std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
         std::fwrite("\r\n", 1, 2, f) == 2;
  };
  if (chunked) {
    std::string body;
    ok = readChunked(c.reader, body);
    size_t start = 0;
    while (start < body.size()) {
      size_t lf = body.find('\n', start);
      size_t end = lf == std::string::npos ? body.size() : lf;
      std::string_view piece(body.data() + start, end - start);
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      put(piece);
      start = end + 1;
    }
  } else {
    while (fminet::netReaderReadLine(c.reader, line, 0)) put(line);
  }
  put("");
  c.close();
  return std::fclose(f) == 0 && ok;
}

struct TDownload {
  std::string url;
  std::string fileName;  // as the script gave it (for the progress report)
  std::string systemFile;
  bool beep = false;
  std::string cookie;
  std::string agent;
};

bool sendRequest(TConnection& c, const TUrl& u, const TDownload& d, bool exists, int64_t resumeAt) {
  int socket = c.socket;
  bool ok = c.sendRequestLine(u) &&
            fminet::netSendLine(socket, "User-Agent: " + d.agent) &&
            fminet::netSendLine(socket, "Accept: */*") &&
            fminet::netSendLine(socket, "Accept-Encoding: identity") &&
            fminet::netSendLine(socket, "Host: " + u.host) &&
            fminet::netSendLine(socket, "Connection: Close");
  if (ok && exists) ok = fminet::netSendLine(socket, "Range: bytes=" + decimal(resumeAt) + "-");
  if (ok && !d.cookie.empty()) ok = fminet::netSendLine(socket, "Cookie: " + d.cookie);
  return ok && c.endHead();
}

int statusOf(const std::string& statusLine) {
  size_t blank = statusLine.find(' ');
  if (blank == std::string::npos) return -1;
  int32_t code = 0;
  if (!integerOf(statusLine.substr(blank + 1, 3), code)) return -1;
  return code;
}

int64_t lengthOf(const std::string& text) {
  std::string t = trimmed(text);
  if (t.empty()) return -1;
  int64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The body into the file; true when all of it arrived (or its length was
// unknown and it ran to the connection's end).
bool receiveBody(TConnection& c, int fd, TDownload& d, int64_t length, int64_t resumeAt) {
  int64_t remaining = length;
  char block[bodyBlockSize];
  bool stopped = false;
  while (!stopped && (length < 0 || remaining > 0)) {
    size_t want = bodyBlockSize;
    if (length >= 0 && remaining < static_cast<int64_t>(want)) want = static_cast<size_t>(remaining);
    size_t got = 0;
    uint8_t b = 0;
    while (got < want && fminet::netReaderGetByte(c.reader, b)) block[got++] = static_cast<char>(b);
    if (got == 0 || !writeAll(fd, block, got)) break;
    if (length >= 0) remaining -= static_cast<int64_t>(got);
    if (d.beep) FmCrt::playClick();
    stopped = downloadKeys(d.beep, d.fileName, d.systemFile, length, resumeAt);
    if (got < want) break;
  }
  return length < 0 || remaining == 0;
}

enum class Step { Done, Failed, Redirect, Text };

Step fetchOnce(TDownload& d, bool& result) {
  TUrl u;
  result = false;
  if (!analyseUrl(d.url, u)) return Step::Failed;
  TConnection c;
  if (!c.open(u)) return Step::Failed;
  FileDescriptor file;
  int64_t resumeAt = 0;
  bool exists = ::access(d.systemFile.c_str(), F_OK) == 0;
  if (exists) {
    file.reset(::open(d.systemFile.c_str(), O_RDWR | O_CLOEXEC));
    if (file.get() < 0) return Step::Failed;
    resumeAt = ::lseek(file.get(), 0, SEEK_END);
    if (resumeAt < 0) return Step::Failed;
  }
  if (!sendRequest(c, u, d, exists, resumeAt)) return Step::Failed;
  std::string line;
  if (!fminet::netReaderReadLine(c.reader, line, headWaitLimit)) return Step::Failed;
  int status = statusOf(line);
  if (status < 0) return Step::Failed;
  bool usable = status == 200 || status == 206;
  if (status == 200) {
    file.reset(::open(d.systemFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) return Step::Failed;
    resumeAt = 0;
  } else if (status == 206) {
    message("Retomando download");
  } else if (status == 400) {
    message("Erro http400:Requisi\xE7\xE3o http n\xE3o foi bem formulada.");
    return Step::Failed;
  } else if (status == 404) {
    message("Erro http404: P\xE1gina n\xE3o encontrada.");
    return Step::Failed;
  }
  std::string contentType;
  int64_t length = -1;
  for (;;) {
    if (!fminet::netReaderReadLine(c.reader, line, headWaitLimit)) return Step::Failed;
    if (line.empty()) break;
    std::string upper = upperPlain(line);
    if (upper.compare(0, 8, "LOCATION") == 0) {
      d.url = line.size() > 10 ? trimmed(line.substr(10)) : std::string();
      return Step::Redirect;
    }
    if (upper.compare(0, 12, "CONTENT-TYPE") == 0) {
      contentType = line.size() > 13 ? trimmed(line.substr(13)) : std::string();
    } else if (upper.compare(0, 14, "CONTENT-LENGTH") == 0) {
      length = lengthOf(line.size() > 15 ? line.substr(15) : std::string());
    }
  }
  if (!usable || file.get() < 0) return Step::Failed;
  if (status == 206 && ::lseek(file.get(), resumeAt, SEEK_SET) < 0) return Step::Failed;
  if (status != 206) resumeAt = 0;
  if (length < 0 && upperPlain(std::string_view(contentType).substr(0, 5)) != "AUDIO") return Step::Text;
  result = receiveBody(c, file.get(), d, length, resumeAt);
  return Step::Done;
}

bool download(TDownload d) {
  if (d.url.empty() || d.fileName.empty()) return false;
  for (int redirects = 0;; ++redirects) {
    bool result = false;
    switch (fetchOnce(d, result)) {
      case Step::Done: return result;
      case Step::Failed: return false;
      case Step::Text: return textDownload(d.url, d.systemFile, d.agent, d.cookie);
      case Step::Redirect:
        if (redirects >= maxRedirects || d.url.empty()) return false;
        break;
    }
  }
}

}  // namespace

bool sendOnConnection(TScriptSlot& slot, const std::string& text, bool lineEnd) {
  return lineEnd ? fminet::netSendLine(slot.socket, text) : fminet::netSend(slot.socket, text);
}

bool receiveLine(TScriptSlot& slot, std::string& line) {
  return fminet::netReaderReadLine(slot.reader, line, 0);
}

void closeConnection(TScriptSlot& slot) {
  fminet::netReaderFree(slot.reader);
  fminet::netClose(slot.socket);
  slot.reader = nullptr;
  slot.socket = -1;
  net.useTls = false;
}

bool commandInternet(std::string& args) {
  std::string word = upperPlain(args);
  if (word == "INICIA") return fminet::netStartup();
  if (word == "TERMINA") {
    fminet::netCleanup();
    return true;
  }
  return false;
}

bool commandConecta(std::string& args) {
  if (readWord(args, "SSL ")) net.useTls = true;
  bool quiet = takeFinalAmpersand(args);
  int index = 0;
  std::string host, portText;
  if (!readSlot(args, index) || !readValue(args, host)) return connectFailure(quiet, 1, connectionError);
  net.lastHost = host;
  if (!readValue(args, portText)) return connectFailure(quiet, 1, connectionError);
  int32_t port = 0;
  if (!integerOf(portText, port)) return connectFailure(quiet, 2, portError);
  net.lastPort = static_cast<uint16_t>(port);
  int socket = -1;
  if (port >= 0 && port <= 65535) {
    socket = net.useTls ? fminet::tlsConnect(host, port) : fminet::tcpConnect(host, port);
  }
  if (socket < 0) return connectFailure(quiet, 1, connectionError);
  putConnection(scriptSlot(index), socket);
  if (quiet) setStatusCode(0);
  return true;
}

// The TLS connection replaces the slot's earlier one, reader included, so
// what LE reads comes from the connection ESCREVE sends on.
bool commandAtivaSsl(std::string& args) {
  int index = 0;
  if (!readSlot(args, index)) return false;
  TScriptSlot& slot = scriptSlot(index);
  int socket = fminet::tlsConnect(net.lastHost, net.lastPort);
  if (slot.isConnection) {
    fminet::netReaderFree(slot.reader);
    fminet::netClose(slot.socket);
  }
  if (socket >= 0) {
    putConnection(slot, socket);
  } else {
    slot = TScriptSlot{};
    slot.socket = socket;
  }
  return true;
}

bool commandServe(std::string& args) {
  int index = 0;
  std::string portText;
  if (!readSlot(args, index) || !readValue(args, portText)) {
    message(connectionError);
    return false;
  }
  int32_t port = 0;
  if (!integerOf(portText, port)) {
    message(portError);
    return false;
  }
  int listener = fminet::tcpListen(port);
  int socket = fminet::tcpAccept(listener);
  if (listener >= 0) ::close(listener);
  if (socket < 0) {
    message(connectionError);
    return false;
  }
  putConnection(scriptSlot(index), socket);
  return true;
}

bool commandObserva(std::string& args) {
  bool ready = false;
  if (readWord(args, "TECLADO ")) {
    ready = fmwin::keyPressed();
  } else {
    int index = 0;
    if (!readSlot(args, index)) return false;
    TScriptSlot& slot = scriptSlot(index);
    ready = slot.open && slot.isConnection && fminet::netReaderHasData(slot.reader);
  }
  TVariable target;
  if (!readTarget(args, target)) return false;
  setVariable(target, ready ? "1" : "0");
  return args.empty();
}

bool commandIp(std::string& args) {
  bool local = readWord(args, "LOCAL ");
  if (!local && !readWord(args, "REMOTO ")) return false;
  int index = 0;
  TVariable target;
  if (!readSlot(args, index) || !readTarget(args, target)) return false;
  const TScriptSlot& slot = scriptSlot(index);
  if (!slot.isConnection || slot.socket < 0) return false;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  sockaddr* p = reinterpret_cast<sockaddr*>(&a);
  if ((local ? ::getsockname(slot.socket, p, &len) : ::getpeername(slot.socket, p, &len)) != 0 ||
      a.sin_family != AF_INET) {
    return false;
  }
  setVariable(target, dotted(a.sin_addr.s_addr));
  return true;
}

bool commandTrazDaRede(std::string& args) {
  TDownload d;
  std::string beep;
  if (!readValue(args, d.url) || !readValue(args, d.fileName) || !readValue(args, beep)) return false;
  if (beep != "0" && beep != "1") return false;
  d.beep = beep == "1";
  if (!readValue(args, d.cookie)) return false;
  // The user agent may be left out: then what follows the cookie is the target.
  std::string beforeAgent = args;
  TVariable target;
  if (!readValue(args, d.agent)) return false;
  if (args.empty()) {
    args = beforeAgent;
    d.agent.clear();
  }
  if (!readTarget(args, target)) return false;
  d.systemFile = platform::ansiToUtf8(d.fileName);
  d.url = trimmed(d.url);
  setVariable(target, download(d) ? "0" : "1");
  return true;
}

}  // namespace roteira
