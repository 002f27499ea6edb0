/*
 * Runs a fixed list of probes of the program's outside parts and turns each result into an Item
 * whose text is a catalogue message in Windows-1252. Each probe builds its Item with good or bad
 * from a message key and its values. A working part is never marked needed; a failing one is
 * marked needed only where the program cannot work without it. checkUp brackets the probes with
 * the network layer's startup and cleanup, because two of them open connections. It then orders
 * the results for speakCheckUp, which speaks them, and printCheckUp, which prints them and turns
 * them into an exit status.
 */
#include "rolvista/rv_verifica.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "console/FmCrt_console.h"
#include "net/fmExec.h"
#include "net/fminet.h"
#include "net/fmjsruntime.h"
#include "net/fmytdlp.h"
#include "net/fmytdlpversao.h"
#include "platform/audio.h"
#include "platform/braille.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_msg.h"
#include "rolvista/rv_toca.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_verifica {

namespace {

// Time limit for reaching the video site in network(); kServiceMs is the shorter limit for the
// search service.
constexpr int kProbeMs = 5000;
constexpr int kServiceMs = 2000;

// The catalogue is in Windows-1252, so every path or name found in UTF-8 is converted before it
// goes into a message.
std::string ansi(const std::string& utf8) { return platform::utf8ToAnsi(utf8); }

Item good(const std::string& key, const std::vector<std::string>& values) {
  return {true, false, rv_msg::formatMessage(key, values)};
}
Item bad(bool needed, const std::string& key, const std::vector<std::string>& values) {
  return {false, needed, rv_msg::formatMessage(key, values)};
}

// No yt-dlp path, a copy that gives no version, and a stale version are all needed failures. The
// last of these carries the same four values as the good message: path, version, age in months and
// channel.
Item videoModule() {
  const std::string path = fmytdlp::ytdlpPath();
  if (path.empty()) return bad(true, "RVVYTNAO", {});
  // Asked afresh: a copy that no longer starts must show here.
  const std::string version = fmytdlp::askVersion(path, fmytdlp::kAnswerMs);
  if (version.empty()) return bad(true, "RVVYTMUD", {ansi(path)});
  const long today = fmytdlp::today();
  const std::string channel = fmytdlp::channel() == fmytdlp::kNightlyChannel ? "noturno" : "estável";
  std::vector<std::string> values = {ansi(path), version, std::to_string(fmytdlp::ageInMonths(version, today)),
                                     ansi(channel)};
  if (fmytdlp::isStale(version, today)) return bad(true, "RVVYTVEL", values);
  return good("RVVYTOK", values);
}

// The first runtime that is recent enough is reported as working. Otherwise the first one found is
// reported with "?" for an unknown version, or, when none is found, only the minimums. Both of
// these are optional failures.
Item javaScript() {
  std::vector<fmjsruntime::Runtime> all = fmjsruntime::findRuntimes();
  for (const auto& r : all)
    if (r.recentEnough) return good("RVVJSOK", {r.name, r.version, ansi(r.path)});
  const std::string wanted = ansi(fmjsruntime::minimumsText());
  if (!all.empty())
    return bad(false, "RVVJSVEL",
               {all.front().name, all.front().version.empty() ? "?" : all.front().version, ansi(all.front().path), wanted});
  return bad(false, "RVVJSNAO", {wanted});
}

Item converter() {
  std::string path = platform::findProgram("ffmpeg", FmCrt::familyDirectory());
  return path.empty() ? bad(false, "RVVFFNAO", {}) : good("RVVFFOK", {ansi(path)});
}

// An unset player program, one that cannot be found and one that is not executable all give the
// same needed failure, naming the configured program.
Item player() {
  const std::string program = rv_toca::playerSetting().program;
  std::string path = program.empty() ? std::string() : platform::findProgram(program, FmCrt::familyDirectory());
  if (path.empty() || ::access(path.c_str(), X_OK) != 0) return bad(true, "RVVTONAO", {ansi(program)});
  return good("RVVTOOK", {ansi(path)});
}

Item browser() {
  std::string path = fmExec::findBrowser();
  return path.empty() ? bad(false, "RVVNANAO", {}) : good("RVVNAVOK", {ansi(path)});
}

// The output is opened with 22050 Hz 16-bit audio only to prove it can be opened, then closed at
// once. An empty setting is shown as "padrão" but is passed on as empty.
Item soundOutput() {
  const std::string device = FmCrt::readSetting("TRADUTOR", "SAIDADEAUDIO");
  const std::string name = device.empty() ? "padrão" : device;
  std::unique_ptr<platform::AudioOutput> out = platform::makeAudioOutput(device);
  platform::AudioFormat format;
  format.rate = 22050;
  format.bits = 16;
  bool opened = out && out->open(format);
  if (opened) out->close();
  return opened ? good("RVVSOMOK", {ansi(name)}) : bad(true, "RVVSONAO", {ansi(name)});
}

// speech-dispatcher's socket: SPEECHD_ADDRESS "unix_socket:PATH", else the
// user's default one.
bool speechDispatcherAnswers() {
  std::string path;
  const char* address = std::getenv("SPEECHD_ADDRESS");
  if (address && std::string(address).rfind("unix_socket:", 0) == 0) {
    // 12 is the length of "unix_socket:", so only the path after the prefix is kept.
    path = std::string(address).substr(12);
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    path = std::string(runtime && *runtime ? runtime : "/tmp") + "/speech-dispatcher/speechd.sock";
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // sun_path was zeroed, so the path must leave room for its terminating NUL. A longer one closes
  // the socket and counts as no answer.
  if (path.size() >= sizeof a.sun_path) return ::close(fd), false;
  path.copy(a.sun_path, path.size());
  // Only the connection is tried and nothing is sent, so a daemon that accepts connections counts
  // as answering.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A SAPI setting starting with S or s selects an external engine. For an empty type, "5" or "54",
// speech-dispatcher is actually probed. Types "4" and "3" are reported without any probe. Every
// other case reports the built-in voice and is always good.
Item voice() {
  const std::string sapi = FmCrt::readSetting("TRADUTOR", "SAPI");
  const std::string kind = FmCrt::readSetting("SERVFALA", "TIPOSAPI");
  const bool engine = !sapi.empty() && (sapi[0] == 'S' || sapi[0] == 's');
  if (engine && (kind.empty() || kind == "5" || kind == "54")) {
    if (speechDispatcherAnswers()) return good("RVVFALOK", {"speech-dispatcher"});
    return bad(false, "RVVFANAO", {"speech-dispatcher", ansi("Instale e inicie o speech-dispatcher.")});
  }
  if (engine && kind == "4") return good("RVVFALOK", {"espeak-ng"});
  if (engine && kind == "3") return good("RVVFALOK", {"Ondila"});
  return good("RVVFALOK", {ansi("voz embutida")});
}

// A display that was already open is left open. One opened here is closed again after its cell
// count is read.
Item brailleDisplay() {
  namespace braille = platform::braille;
  bool ours = false;
  if (!braille::isOpen()) ours = braille::open();
  if (!braille::isOpen()) return bad(false, "RVVBRNAO", {});
  Item item = good("RVVBROK", {std::to_string(braille::cells())});
  if (ours) braille::close();
  return item;
}

// When no connection can be made, a local server address still counts as good if an executable
// rvbusca sits in the family directory. It is then reported with its own message.
Item searchService() {
  const std::string server = rv_busca::searchServer();
  std::string host;
  int port;
  rv_busca::splitHostPort(server, host, port);
  fminet::ConnectOptions o;
  o.limitMs = kServiceMs;
  int s = fminet::tcpConnect(host, port, o);
  if (s >= 0) {
    fminet::netClose(s);
    return good("RVVBUSOK", {ansi(server)});
  }
  const bool local = host == "127.0.0.1" || host == "localhost";
  if (local && ::access((FmCrt::familyDirectory() + "/rvbusca").c_str(), X_OK) == 0)
    return good("RVVBUAUT", {ansi(server)});
  return bad(true, "RVVBUNAO", {ansi(server)});
}

Item network() {
  const std::string site = probeSite();
  std::string host;
  int port;
  rv_busca::splitHostPort(site, host, port);
  if (site.find(':') == std::string::npos || (site[0] == '[' && site.back() == ']')) port = 443;
  fminet::ConnectOptions o;
  o.limitMs = kProbeMs;
  // A plain TCP connection is tried before TLS, so the message tells a host that cannot be reached
  // apart from one whose TLS setup fails.
  int s = fminet::tcpConnect(host, port, o);
  if (s < 0) return bad(true, "RVVREDNO", {ansi(host)});
  fminet::netClose(s);
  s = fminet::tlsConnect(host, port, o);
  if (s < 0) return bad(true, "RVVREDTL", {ansi(host)});
  fminet::netClose(s);
  return good("RVVREDOK", {ansi(host)});
}

}  // namespace

// An empty setting is written back with the default, so the user finds the key in the settings
// from then on.
std::string probeSite() {
  std::string site = FmCrt::readSetting("ROLVISTA", "SONDASITE");
  if (site.empty()) {
    site = "www.youtube.com";
    FmCrt::writeSetting("ROLVISTA", "SONDASITE", site);
  }
  return site;
}

std::vector<Item> checkUp() {
  fminet::netStartup();
  std::vector<Item> items = {videoModule(), javaScript(), converter(), player(), browser(),
                             soundOutput(), voice(), brailleDisplay(), searchService(), network()};
  fminet::netCleanup();
  // The rank is 0 for needed failures, 1 for optional failures and 2 for working parts. Because
  // the sort is stable, a failing player and a failing browser come out as player, then browser,
  // then all the good lines in probe order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    auto rank = [](const Item& i) { return i.ok ? 2 : i.needed ? 0 : 1; };
    return rank(a) < rank(b);
  });
  return items;
}

void speakCheckUp() {
  rv_msg::speakMessage("RVVTITUL", 1);
  for (const Item& item : checkUp()) FmCrt::writeLnAndSpeak(item.text);
}

// Exit status 1 as soon as any needed part fails; optional failures still return 0.
int printCheckUp(std::FILE* out) {
  int status = 0;
  for (const Item& item : checkUp()) {
    std::fprintf(out, "%s\n", platform::ansiToUtf8(item.text).c_str());
    if (!item.ok && item.needed) status = 1;
  }
  std::fflush(out);
  return status;
}

}  // namespace rv_verifica
