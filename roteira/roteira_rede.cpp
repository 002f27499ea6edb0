// Network commands: the socket library, client and server connections in the
// slots, their addresses, and TRAZDAREDE's own small HTTP/1.1 download client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "console/fmwin.h"
#include "net/fmdownload.h"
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
constexpr size_t bodyBlockSize = 4096;
// A chunk's size line, extensions included, is short.
constexpr size_t maxChunkLine = 4096;

// The family's download bounds: the whole head, and a body's silence.
const fminet::HeadLimits& headLimits() { return fmdownload::limits().head; }
int idleMs() { return fmdownload::limits().idleMs; }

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

// The URL as TRAZDAREDE reads it, with the family's address parser. A host
// or path holding blanks or control characters (they would end or split the
// request line) fails, as does a port that is not a number.
bool analyseUrl(const std::string& url, TUrl& out) {
  out = TUrl{};
  std::string scheme;
  if (!fmdownload::parseUrl(url, scheme, out.host, out.path, out.port)) return false;
  out.https = scheme == "HTTPS";
  return !out.host.empty() && !hasControlOrBlank(out.host) && !hasControlOrBlank(out.path);
}

// The Host line's value: the host alone, in brackets when it is an IPv6 address.
std::string hostHeader(const TUrl& url) {
  return fmdownload::hostAndPort(url.https ? "HTTPS" : "HTTP", url.host, url.https ? 443 : 80);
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

struct TDownload {
  std::string url;
  std::string fileName;  // as the script gave it (for the progress report)
  std::string systemFile;
  bool beep = false;
  std::string cookie;
  std::string agent;
};

// How copying a body ended.
enum class Copy { Done, Stopped, Broken };

// A text body into the file as lines ended by CR LF, whatever ended them on
// the wire, written as the bytes come so no body is held in memory.
class TextLines {
 public:
  explicit TextLines(std::FILE* file) : file_(file) {}
  void put(std::string_view bytes) {
    if (bytes.empty()) return;
    if (pendingCr_) {
      pendingCr_ = false;
      if (bytes[0] != '\n') write("\r");
    }
    size_t start = 0;
    for (size_t lf; (lf = bytes.find('\n', start)) != std::string_view::npos; start = lf + 1) {
      size_t end = lf > start && bytes[lf - 1] == '\r' ? lf - 1 : lf;
      write(bytes.substr(start, end - start));
      endLine();
    }
    std::string_view rest = bytes.substr(start);
    // A CR at the end of a piece may be the first half of a line end.
    if (!rest.empty() && rest.back() == '\r') {
      pendingCr_ = true;
      rest.remove_suffix(1);
    }
    write(rest);
  }
  // The last line, when the body did not end it, then one more, empty, line.
  void finish() {
    if (partial_) endLine();
    endLine();
  }
  bool ok() const { return ok_; }

 private:
  void write(std::string_view text) {
    if (text.empty()) return;
    ok_ = ok_ && std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    partial_ = true;
  }
  void endLine() {
    ok_ = ok_ && std::fwrite("\r\n", 1, 2, file_) == 2;
    partial_ = false;
  }
  std::FILE* file_;
  bool pendingCr_ = false;
  bool partial_ = false;
  bool ok_ = true;
};

// A chunk's size: hexadecimal digits, then at most blanks and extensions
// after ";". Anything else ("0x10", "-1", a size past 63 bits) is malformed.
bool chunkSize(const std::string& line, uint64_t& size) {
  size = 0;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    char c = line[i];
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                            : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) break;
    if (size > (static_cast<uint64_t>(INT64_MAX) >> 4)) return false;
    size = size * 16 + static_cast<uint64_t>(v);
  }
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i == line.size() || line[i] == ';';
}

// One short line of a chunked body (a size line or a chunk's end).
bool chunkLine(fminet::TNetReader* reader, std::string& line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleMs());
  size_t budget = maxChunkLine;
  return fminet::readLineWithin(reader, line, budget, deadline) == fminet::LineRead::Line;
}

// Copies `count` bytes of the body (all of it when count is negative, up to
// the connection's end) block by block, hearing the download keys between
// blocks. A silence past the idle limit or a request to end breaks it off.
Copy copyBlocks(fminet::TNetReader* reader, int64_t count, TextLines& out, TDownload& d) {
  char block[bodyBlockSize];
  while (count != 0) {
    int want = static_cast<int>(count < 0 ? bodyBlockSize : std::min<int64_t>(count, bodyBlockSize));
    int n = fminet::netReaderRead(reader, block, want, idleMs());
    if (n == 0 && count < 0) return Copy::Done;
    // An unannounced length ends with the connection, also a broken one.
    if (n == fminet::readFailed && count < 0) return Copy::Done;
    if (n <= 0) return Copy::Broken;
    out.put(std::string_view(block, static_cast<size_t>(n)));
    if (count > 0) count -= n;
    if (downloadKeys(d.beep, d.fileName, d.systemFile, -1, 0)) return Copy::Stopped;
  }
  return Copy::Done;
}

// A chunked body, decoded as it streams into `out`.
Copy copyChunked(fminet::TNetReader* reader, TextLines& out, TDownload& d) {
  std::string line;
  for (;;) {
    uint64_t size = 0;
    if (!chunkLine(reader, line) || !chunkSize(line, size)) return Copy::Broken;
    if (size == 0) return Copy::Done;
    Copy copied = copyBlocks(reader, static_cast<int64_t>(size), out, d);
    if (copied != Copy::Done) return copied;
    if (!chunkLine(reader, line)) return Copy::Broken;  // the chunk's CR LF
  }
}

// The second fetch of a text page: its lines copied with CR LF, then one more
// empty line. A chunked answer is decoded as it comes, so its size lines never
// land in the page. The user's stop keeps what came and counts as done, as
// for any body of unknown length.
bool textDownload(TDownload& d) {
  TUrl u;
  if (!analyseUrl(d.url, u)) return false;
  TConnection c;
  if (!c.open(u)) return false;
  bool sent = c.sendRequestLine(u) &&
              fminet::netSendLine(c.socket, "Host: " + hostHeader(u)) &&
              fminet::netSendLine(c.socket, "User-Agent: " + d.agent) &&
              fminet::netSendLine(c.socket, "Connection: close") &&
              fminet::netSendLine(c.socket, "Accept-Language: pt-br") &&
              fminet::netSendLine(c.socket, "UA-CPU: x86") &&
              (d.cookie.empty() || fminet::netSendLine(c.socket, "Cookie: " + d.cookie)) && c.endHead();
  if (!sent) return false;
  std::vector<std::string> head;
  fminet::HeadRead read = fminet::readHead(c.reader, head, headLimits());
  if (read != fminet::HeadRead::Complete && (read != fminet::HeadRead::Ended || head.empty())) return false;
  bool chunked = false;
  for (const std::string& line : head) {
    std::string upper = upperPlain(line);
    if (startsWithUpper(upper, "TRANSFER-ENCODING:") && upper.find("CHUNKED") != std::string::npos) {
      chunked = true;
    }
  }
  std::FILE* f = std::fopen(d.systemFile.c_str(), "wb");
  if (!f) return false;
  TextLines out(f);
  Copy copied = chunked ? copyChunked(c.reader, out, d) : copyBlocks(c.reader, -1, out, d);
  out.finish();
  c.close();
  return std::fclose(f) == 0 && out.ok() && copied != Copy::Broken;
}

bool sendRequest(TConnection& c, const TUrl& u, const TDownload& d, bool exists, int64_t resumeAt) {
  int socket = c.socket;
  bool ok = c.sendRequestLine(u) &&
            fminet::netSendLine(socket, "User-Agent: " + d.agent) &&
            fminet::netSendLine(socket, "Accept: */*") &&
            fminet::netSendLine(socket, "Accept-Encoding: identity") &&
            fminet::netSendLine(socket, "Host: " + hostHeader(u)) &&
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
// unknown and it ran to the connection's end). A silence past the idle limit
// or a request to end the program breaks it off.
bool receiveBody(TConnection& c, int fd, TDownload& d, int64_t length, int64_t resumeAt) {
  int64_t remaining = length;
  char block[bodyBlockSize];
  bool stopped = false;
  bool broken = false;
  while (!stopped && (length < 0 || remaining > 0)) {
    size_t want = bodyBlockSize;
    if (length >= 0 && remaining < static_cast<int64_t>(want)) want = static_cast<size_t>(remaining);
    size_t got = 0;
    while (got < want) {
      int n = fminet::netReaderRead(c.reader, block + got, static_cast<int>(want - got), idleMs());
      broken = n == fminet::readSilent || n == fminet::readStopped;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0 || !writeAll(fd, block, got)) break;
    if (length >= 0) remaining -= static_cast<int64_t>(got);
    if (d.beep) FmCrt::playClick();
    stopped = downloadKeys(d.beep, d.fileName, d.systemFile, length, resumeAt);
    if (got < want) break;
  }
  return !broken && (length < 0 || remaining == 0);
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
  // The whole head is bounded: a server sending endless lines, or a byte now
  // and then, is given up on.
  std::vector<std::string> head;
  if (fminet::readHead(c.reader, head, headLimits()) != fminet::HeadRead::Complete || head.empty())
    return Step::Failed;
  int status = statusOf(head.front());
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
  for (size_t i = 1; i < head.size(); ++i) {
    const std::string& line = head[i];
    std::string upper = upperPlain(line);
    if (upper.compare(0, 8, "LOCATION") == 0) {
      // A relative address is taken from the one just asked for.
      std::string location = line.size() > 10 ? trimmed(line.substr(10)) : std::string();
      d.url = fmdownload::resolveLocation(location, c.scheme, u.host, u.port, u.path);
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
      case Step::Text: return textDownload(d);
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
