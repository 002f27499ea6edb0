// The search: escaping, the answer's line format and the page table, the
// request as sent, the service started on demand, and the page loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>

#include "console/FmCrt_console.h"
#include "net/fmytdlp.h"
#include "gtest/gtest.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_main.h"
#include "tests/console/key_script.h"
#include "tests/net/net_test_support.h"
#include "tests/rvbusca/rvbusca_runner.h"
#include "platform/text1252.h"
#include "tests/support/test_env.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/speech_log.h"

using rv_busca::infoFilme;
using rv_busca::listLines;

namespace {

// Builds an answer in the form searchRequest returns: a leading "<n>", then each line followed by
// "<n>", then a closing "<n>". For example, {"a","b"} gives "<n>a<n>b<n><n>".
std::string answerOf(const std::vector<std::string>& lines) {
  std::string a = "<n>";
  for (const std::string& l : lines) a += l + "<n>";
  return a + "<n>";
}

// Sets the rv_main page globals that parseResults reads. pageStart is the number of the page's
// first record. For example, a page size of 30 on page 2 gives 60 - 29 = 31.
void setPage(int pageSize, int page) {
  rv_main::pageSize = pageSize;
  rv_main::currentPage = page;
  rv_main::pageStart = pageSize * page - (pageSize - 1);
}

// A six-field record in UTF-8: title, id, duration, author, views and publication text, separated
// by backslashes. For k = 31 the id is "id31" and the views text is "31.000 ...", which parses to
// "31000".
std::string line(int k) {
  return "V\xC3\xAD" "deo " + std::to_string(k) + "\\id" + std::to_string(k) + "\\1:0" +
         std::to_string(k % 10) + "\\Autor " + std::to_string(k) + "\\" + std::to_string(k) +
         ".000 visualiza\xC3\xA7\xC3\xB5" "es\\h\xC3\xA1 " + std::to_string(k) + " dias";
}

}  // namespace

// searchPath takes a Windows-1252 query, turns it into UTF-8 and percent-escapes it with uppercase
// hex. urlEscape leaves only the unreserved characters as they are and escapes every other byte,
// including NUL and bytes above 0x7F, without converting it.
TEST(SearchEscape, QueryPathAndEscaping) {
  EXPECT_EQ(rv_busca::searchPath("a\xE7\xE3o 1", 30), "/rvbusca/?q=a%C3%A7%C3%A3o%201&limite=30");
  EXPECT_EQ(rv_busca::urlEscape("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(rv_busca::urlEscape("a+b&c=d/e?f%g#h\\"), "a%2Bb%26c%3Dd%2Fe%3Ff%25g%23h%5C");
  EXPECT_EQ(rv_busca::urlEscape(std::string("\x00\x7F\xFF", 3)), "%00%7F%FF");
  // The euro sign is one byte in Windows-1252, three in UTF-8.
  EXPECT_EQ(rv_busca::searchPath("\x80", 60), "/rvbusca/?q=%E2%82%AC&limite=60");
}

// The port falls back to 80 when it is missing, empty, zero, out of range or not numeric. Brackets
// are stripped from IPv6 hosts, and a bare "::1" stays whole rather than being split at its last
// colon.
TEST(SearchEscape, HostAndPort) {
  struct { const char* server; const char* host; int port; } cases[] = {
      {"127.0.0.1:8765", "127.0.0.1", 8765}, {"busca.example", "busca.example", 80},
      {"h:0", "h", 80}, {"h:99999", "h", 80}, {"h:x1", "h", 80}, {"h:", "h", 80},
      {"[::1]:8765", "::1", 8765}, {"[::1]", "::1", 80}, {"::1", "::1", 80},
      {"[2001:db8::2]:x", "2001:db8::2", 80}};
  for (auto& c : cases) {
    std::string host;
    int port;
    rv_busca::splitHostPort(c.server, host, port);
    EXPECT_EQ(host, c.host) << c.server;
    EXPECT_EQ(port, c.port) << c.server;
  }
}

// skipRecords removes text up to and including the n-th "<n>" mark. Skipping 2 drops the leading
// mark and "a". Skipping 0 changes nothing, and skipping past the last mark leaves an empty
// string.
TEST(SearchRecords, SkipRecords) {
  std::string t = "<n>a<n>b<n><n>";
  rv_busca::skipRecords(t, 2);
  EXPECT_EQ(t, "b<n><n>");
  rv_busca::skipRecords(t, 0);
  EXPECT_EQ(t, "b<n><n>");
  rv_busca::skipRecords(t, 50);
  EXPECT_EQ(t, "");
}

TEST(SearchRecords, TheSixFieldLine) {
  testenv::ScratchSettings env;
  setPage(30, 1);
  ASSERT_EQ(rv_busca::parseResults(answerOf({"T\\abc\\1:02\\Ana\\12 views\\2020"})), 1);
  EXPECT_EQ(rv_main::resultCount, 1);
  EXPECT_EQ(infoFilme.title[0], "T");
  EXPECT_EQ(infoFilme.link[0], "https://www.youtube.com/watch?v=abc");
  EXPECT_EQ(infoFilme.duration[0], "1:02");
  EXPECT_EQ(infoFilme.author[0], "Ana");
  EXPECT_EQ(infoFilme.views[0], "12");
  EXPECT_EQ(infoFilme.published[0], "2020");
  EXPECT_EQ(listLines[0], "T - 1:02 - por Ana");
  // The settings get their defaults, and the site setting is used.
  EXPECT_EQ(FmCrt::readSetting("ROLVISTA", "SITEVIDEO"), "www.youtube.com");
  // Starting from empty settings, searchServer returns the local default and also writes it back,
  // which the next line checks.
  EXPECT_EQ(rv_busca::searchServer(), "127.0.0.1:8765");
  EXPECT_EQ(FmCrt::readSetting("ROLVISTA", "SERVIDORBUSCA"), "127.0.0.1:8765");
  // The site setting is read on each parse, so changing it after the defaults were written changes
  // the next link.
  FmCrt::writeSetting("ROLVISTA", "SITEVIDEO", "m.video.example");
  rv_busca::parseResults(answerOf({"T\\abc\\1:02\\Ana\\12\\2020"}));
  EXPECT_EQ(infoFilme.link[0], "https://m.video.example/watch?v=abc");
}

// Fields are converted from UTF-8 to Windows-1252. The four-byte sequences in the first title
// become '*', while a character with no Windows-1252 form becomes '?'. Thousands dots are removed
// from the views, and empty fields stay empty strings.
TEST(SearchRecords, TextConversionViewsAndEmoji) {
  testenv::ScratchSettings env;
  setPage(30, 1);
  ASSERT_EQ(rv_busca::parseResults(answerOf({
                "Ol\xC3\xA1 \xF0\x9F\x98\x80 mundo \xF0\x9F\x8E\xB5\\x\\3:00\\Jo\xC3\xA3o\\"
                "12.345 visualiza\xC3\xA7\xC3\xB5" "es\\h\xC3\xA1 3 anos",
                "\xE2\x82\xAC \xE4\xB8\xAD\\y\\\\\\1.234.567\\",
                "T\\z\\1:00\\Bia\\7.001\tvisualiza\xC3\xA7\xC3\xB5" "es\\ontem",
            })),
            3);
  EXPECT_EQ(infoFilme.title[0], "Ol\xE1 * mundo *");
  EXPECT_EQ(infoFilme.author[0], "Jo\xE3o");
  EXPECT_EQ(infoFilme.views[0], "12345");
  EXPECT_EQ(infoFilme.published[0], "h\xE1 3 anos");
  EXPECT_EQ(infoFilme.title[1], "\x80 ?");  // euro kept, a character with no Windows-1252 form
  EXPECT_EQ(infoFilme.views[1], "1234567");
  EXPECT_EQ(infoFilme.published[1], "");
  EXPECT_EQ(infoFilme.views[2], "7001");  // a tab ends the number as a blank does
  // With empty duration and author, the list line keeps its separators around the empty fields.
  EXPECT_EQ(listLines[1], "\x80 ? -  - por ");
}

// Each record mixes bare C0 bytes, ESC sequences and C1 characters into several fields.
TEST(SearchRecords, ControlCharactersBecomeBlanks) {
  // OSC 52 (the clipboard) and DCS as C1 characters and as ESC sequences.
  testenv::ScratchSettings env;
  setPage(30, 1);
  ASSERT_EQ(rv_busca::parseResults(answerOf({
                "a\xC2\x9D" "52;c;eA==\x07" "b\x1B]0;t\x07\\x\\xC2\x90" "1:00\\Ana\xC2\x9B" "2J\\1\\2020\x7F",
            })),
            1);
  // Checks every byte of each stored text field and of the list line with isControlByte, so no
  // control byte of any kind survives into what is spoken or drawn.
  for (const std::string* field : {&infoFilme.title[0], &infoFilme.duration[0], &infoFilme.author[0],
                                   &infoFilme.published[0], &listLines[0]}) {
    for (char c : *field) EXPECT_FALSE(platform::isControlByte(static_cast<uint8_t>(c))) << *field;
  }
  // The control characters in the title turn into blanks, while the text around them is kept.
  EXPECT_EQ(infoFilme.title[0], "a 52;c;eA== b ]0;t ");
  // The C1 character in the author field ends as '?' rather than a blank.
  EXPECT_EQ(infoFilme.author[0], "Ana?2J");
}

// Builds 60 records whose numbers show which record landed in which table slot.
TEST(SearchRecords, PagesSkipTheEarlierLines) {
  testenv::ScratchSettings env;
  std::vector<std::string> lines;
  for (int k = 1; k <= 60; ++k) lines.push_back(line(k));
  setPage(30, 2);  // limite 60: the leading mark and 30 lines are skipped
  EXPECT_EQ(rv_main::pageStart, 31);
  ASSERT_EQ(rv_busca::parseResults(answerOf(lines)), 30);
  EXPECT_EQ(infoFilme.link[0], "https://www.youtube.com/watch?v=id31");
  EXPECT_EQ(infoFilme.link[29], "https://www.youtube.com/watch?v=id60");
  EXPECT_EQ(infoFilme.views[0], "31000");
  // With 45 records, page 2 holds records 31 to 45, and page 3 starts past the end.
  lines.resize(45);  // a short last page
  EXPECT_EQ(rv_busca::parseResults(answerOf(lines)), 15);
  setPage(30, 3);  // past the end
  EXPECT_EQ(rv_busca::parseResults(answerOf(lines)), 0);
  setPage(30, 1);
  // A line with no backslash is not a record, and an empty answer gives no records.
  EXPECT_EQ(rv_busca::parseResults("<n>sem barras<n><n>"), 0);
  EXPECT_EQ(rv_busca::parseResults(""), 0);
}

// The result table holds at most 1001 entries.
TEST(SearchRecords, NoWriteLeavesTheTable) {
  testenv::ScratchSettings env;
  // Each record has six one-character fields.
  std::vector<std::string> lines(1500, "t\\i\\d\\a\\1\\p");
  setPage(1001, 1);
  EXPECT_EQ(rv_busca::parseResults(answerOf(lines)), 1001);
  // A page size beyond the table (set by hand) is held to the table.
  setPage(5000, 1);
  // A page size of 5000 is clamped to the 1001 table entries, so parsing stops at the table's end
  // instead of writing past it.
  EXPECT_EQ(rv_busca::parseResults(answerOf(lines)), 1001);
  // Lines with missing fields shift the rest but never overflow.
  setPage(30, 1);
  // Three malformed lines: one of 100 backslashes, one with only two fields, and one with four
  // empty fields.
  std::string ragged = "<n>" + std::string(100, '\\') + "<n>a\\b<n>\\\\\\<n>";
  EXPECT_LE(rv_busca::parseResults(ragged), 30);
}

// The body mixes LF and CRLF line ends, and its last line has no end. All three become records in
// the "<n>" form.
TEST(SearchRequest, SendsTheRequestAndJoinsTheBody) {
  testenv::ScratchSettings env;
  nettest::Server server(nettest::answerWith(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nL1\nL2\r\nL3"));
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", host);
  std::string answer = rv_busca::searchRequest("/rvbusca/?q=x&limite=30");
  EXPECT_EQ(answer, "<n>L1<n>L2<n>L3<n><n>");
  server.stop();
  ASSERT_EQ(server.requests().size(), 1u);
  // The exact request: HTTP/1.1, Host with the port, no compression, and one connection per
  // request.
  EXPECT_EQ(server.requests()[0],
            "GET /rvbusca/?q=x&limite=30 HTTP/1.1\r\nHost: " + host +
                "\r\nUser-Agent: Rolvista 3.0\r\nAccept: */*\r\nAccept-Encoding: identity\r\n"
                "Connection: Close\r\n\r\n");
}

// A service that is not local goes through the FALMIRA proxy. The request line uses the absolute
// URL, Host carries no port for the default 80, and the proxy URL's user and password are sent as
// Basic credentials.
TEST(SearchRequest, AServiceElsewhereIsAskedThroughTheProxy) {
  testenv::ScratchSettings env;
  nettest::Server proxy(nettest::answerWith("HTTP/1.1 200 OK\r\n\r\nL1"));
  FmCrt::writeSetting("FALMIRA", "PROXY", "http://ana:x@127.0.0.1:" + std::to_string(proxy.port()));
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "busca.test");
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "<n>L1<n><n>");
  proxy.stop();
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "GET http://busca.test/rvbusca/?q=x&limite=30 HTTP/1.1\r\nHost: busca.test\r\n"
            "Proxy-Authorization: Basic YW5hOng=\r\n"
            "User-Agent: Rolvista 3.0\r\nAccept: */*\r\nAccept-Encoding: identity\r\n"
            "Connection: Close\r\n\r\n");
}


// Nothing listens on the port, and the family directory has no service to start, so searchRequest
// returns "" and speaks the connection failure.
TEST(SearchRequest, NoConnectionSaysSoAndGivesNothing) {
  testenv::ScratchSettings env;
  std::string log = env.root() + "/fala.log";
  FmCrt::writeSetting("FALMIRA", "REGISTROFALA", log);
  // A family directory without the service: nothing can be started.
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", env.root());
  // Reopening makes the speech log follow the REGISTROFALA just set. It is reopened again at the
  // end so later tests do not write into this scratch file.
  FmCrt::speechlog::reopen();
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(testenv::freeLocalPort()));
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "");
  EXPECT_NE(testenv::readFile(log).find("texto: N\xC3\xA3o consegui realizar a conex\xC3\xA3o."),
            std::string::npos)
      << testenv::readFile(log);
  FmCrt::writeSetting("FALMIRA", "REGISTROFALA", "");
  FmCrt::speechlog::reopen();
}

// Nobody answers on the port, so searchRequest starts rvbusca from the build directory with
// "--auto --porta <port>" and then gets the answer from it.
TEST(SearchRequest, StartsTheLocalServiceWhenNobodyAnswers) {
  testenv::ScratchSettings env;
  FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", testenv::buildDir());
  FmCrt::writeSetting("RVBUSCA", "YTDLP", testenv::fakeYtdlpPath());
  ::setenv("FAKE_YTDLP_TOTAL", "3", 1);
  std::string port = std::to_string(testenv::freeLocalPort());
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + port);
  // The fake yt-dlp run by the service started inside this call must see FAKE_YTDLP_TOTAL, so the
  // variable is unset only after the call.
  std::string answer = rv_busca::searchRequest("/rvbusca/?q=abc&limite=30");
  ::unsetenv("FAKE_YTDLP_TOTAL");
  std::vector<pid_t> started = testenv::processesWith({"rvbusca", "--auto", "--porta", port});
  // The started service is stopped before the checks, so a failed expectation does not leave it
  // running. The count still shows that exactly one was started.
  for (pid_t p : started) ::kill(p, SIGTERM);
  EXPECT_EQ(started.size(), 1u);
  setPage(30, 1);
  EXPECT_EQ(rv_busca::parseResults(answer), 3) << answer;
  EXPECT_EQ(infoFilme.title[0], "Resultado 1 de abc");
  EXPECT_EQ(infoFilme.author[0], "Canal n\xFAmero 1");
  EXPECT_EQ(infoFilme.views[2], "37035");
}

// Failures, slowness and floods, as the user meets them -----------------------

namespace {

using namespace testconsole;

// Runs searches against a console backend and captures what is spoken. speakEverything is forced
// on and restored in TearDown, and the family directory points at the build so rvbusca can be
// found.
class SearchTrouble : public ::testing::Test, public ConsoleFixture {
 protected:
  void SetUp() override {
    start();
    FmCrt::playClick();  // the speech layer reads its switches before the test sets them
    log = std::make_unique<SpeechLog>(settings);
    // Saved so TearDown can restore the process-wide switch for the tests that follow.
    speakEverything_ = FmCrt::speakEverything;
    FmCrt::speakEverything = true;
    FmCrt::writeSetting("FALMIRA", "PGMFALMIRA", testenv::buildDir());
    // Failures are told as they come: no update is tried here.
    fmytdlp::markChecked(fmytdlp::today());
  }
  void TearDown() override {
    FmCrt::speakEverything = speakEverything_;
    // Restores the silence limit that ASilentServiceEndsTheWaitWithAFailure lowers to 2000 ms.
    // Without this, later tests would run with the shorter wait.
    rv_busca::answerSilenceLimitMs = 120000;
    for (const char* v : {"FAKE_YTDLP_FAIL", "FAKE_YTDLP_TOTAL"}) ::unsetenv(v);
    log.reset();
  }
  bool heard(const std::string& line) { return log->heard(line); }
  std::string heardAll() { return log->all(); }
  // Points the search at the runner's loopback port.
  void useService(const testenv::RvbuscaRunner& service) {
    FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(service.port()));
  }
  std::unique_ptr<SpeechLog> log;
  bool speakEverything_ = true;
};

// The general failure line. Tests expect it alongside a specific reason, and expect it absent when
// the user gives up or nothing is found.
const std::string kCannotProcess = "texto: P\xC3\xA1gina do Youtube n\xC3\xA3o pode ser processada";


// Keys typed while the program is busy (not waiting for a key): delivered by
// the first look at the keyboard after a given moment.
class LateKeys : public platform::MemoryBackend {
 public:
  // Once the set moment has passed, all pending keys are injected in order on one poll and the
  // list is cleared. A test can therefore use keys.empty() to prove the keyboard was read during
  // the wait.
  bool pollEvents(platform::InputSink& sink, int timeoutMs) override {
    if (!keys.empty() && std::chrono::steady_clock::now() >= when) {
      for (uint8_t c : keys) injectChar(c);
      keys.clear();
    }
    return MemoryBackend::pollEvents(sink, timeoutMs);
  }
  // Before this moment, the keys stay pending and polls behave like the plain memory backend.
  std::chrono::steady_clock::time_point when;
  std::vector<uint8_t> keys;
};

}  // namespace

// The failure text is set before the runner starts, so the yt-dlp the service runs fails with it.
// The reason must be spoken together with the update hint.
TEST_F(SearchTrouble, AFailingYtDlpIsSpokenWithItsReason) {
  ::setenv("FAKE_YTDLP_FAIL", "Unable to extract initial data", 1);
  FmCrt::writeSetting("RVBUSCA", "YTDLP", testenv::fakeYtdlpPath());
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  useService(service);
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "");
  EXPECT_TRUE(heard(kCannotProcess)) << heardAll();
  EXPECT_TRUE(heard("texto: O m\xC3\xB3" "dulo de v\xC3\xAD" "deo (yt-dlp) falhou: Unable to extract initial "
                    "data. Atualizar o m\xC3\xB3" "dulo de v\xC3\xAD" "deo (F9, op\xC3\xA7\xC3\xA3o A) pode resolver."))
      << heardAll();
}

// YTDLP names a path where no program exists.
TEST_F(SearchTrouble, NoYtDlpAtAllSaysItIsMissing) {
  FmCrt::writeSetting("RVBUSCA", "YTDLP", settings.root() + "/sem-yt-dlp");
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  useService(service);
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "");
  EXPECT_TRUE(heard(kCannotProcess)) << heardAll();
  EXPECT_NE(heardAll().find("(yt-dlp) n\xC3\xA3o foi encontrado"), std::string::npos) << heardAll();
}

// A search with no results is announced as a count of zero and is not treated as a failure.
TEST_F(SearchTrouble, NothingFoundSaysRecordsReadZero) {
  ::setenv("FAKE_YTDLP_TOTAL", "0", 1);
  FmCrt::writeSetting("RVBUSCA", "YTDLP", testenv::fakeYtdlpPath());
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  useService(service);
  setPage(30, 1);
  rv_busca::searchVideos("nada");
  EXPECT_TRUE(heard("texto: Registros lidos: ")) << heardAll();
  EXPECT_TRUE(heard("texto: 0")) << heardAll();
  EXPECT_FALSE(heard(kCannotProcess));
}

// The header block never reaches its blank line, so no status is usable.
TEST_F(SearchTrouble, AHeadCutShortIsAFailure) {
  nettest::Server server(nettest::answerWith("HTTP/1.1 200 OK\r\nContent-"));
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "");
  EXPECT_TRUE(heard(kCannotProcess)) << heardAll();
  EXPECT_TRUE(heard("texto: O servi\xC3\xA7o de busca n\xC3\xA3o respondeu.")) << heardAll();
}

// With no body to give a reason, the spoken line carries the status code.
TEST_F(SearchTrouble, AnErrorStatusWithoutReasonGivesTheCode) {
  nettest::Server server(nettest::answerWith("HTTP/1.1 500 Internal Server Error\r\n\r\n"));
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "");
  EXPECT_TRUE(heard("texto: O servi\xC3\xA7o de busca respondeu com o c\xC3\xB3" "digo 500.")) << heardAll();
}

// The service accepts but stays silent. At 1.5 s, 'x' and then Esc arrive. The wait must announce
// itself, stop on the Esc well inside 10 s and return "", with no failure spoken because the user
// gave up.
TEST_F(SearchTrouble, ASlowServiceIsAnnouncedAndEscGivesUp) {
  testenv::HeldLocalPort mute(true);  // accepts and never answers
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(mute.port()));
  start<LateKeys>();
  // start<LateKeys>() installs a LateKeys backend, so mem can be cast to it to set the delayed
  // keys.
  auto* late = static_cast<LateKeys*>(mem);
  auto begin = std::chrono::steady_clock::now();
  late->when = begin + std::chrono::milliseconds(1500);
  late->keys = {'x', 27};
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_TRUE(late->keys.empty());
  EXPECT_TRUE(heard("texto: Um momento...")) << heardAll();
  EXPECT_FALSE(heard(kCannotProcess));
  // Nothing is left for the caller, so the Esc does not also leave the list that asked for the
  // search.
  EXPECT_FALSE(fmwin::keyPressed());  // the Esc (and the x) went with the wait
}

// Esc arrives at 0.5 s while 100-byte pieces keep coming every 5 ms. The read loop must still
// check the keyboard and return "" within 15 s.
TEST_F(SearchTrouble, EscIsHeardWhileAServiceFloods) {
  // The body arrives a little at a time, so the socket is nearly always
  // readable and the answer's bounds are far away.
  nettest::Server flood([](nettest::Connection& c) {
    c.readHead();
    c.send("HTTP/1.1 200 OK\r\n\r\n");
    while (!*c.stopping && c.send(std::string(100, 'p'))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(flood.port()));
  start<LateKeys>();
  auto* late = static_cast<LateKeys*>(mem);
  auto begin = std::chrono::steady_clock::now();
  late->when = begin + std::chrono::milliseconds(500);
  late->keys = {27};
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
  EXPECT_TRUE(late->keys.empty());
  EXPECT_FALSE(heard(kCannotProcess)) << heardAll();
  flood.stop();
}

// Header lines are sent without pause and without end. The reader must stop at some bound and say
// that it did not understand the answer.
TEST_F(SearchTrouble, AnEndlessHeadIsAnAnswerNotUnderstood) {
  nettest::Server endless([](nettest::Connection& c) {
    c.readHead();
    c.send("HTTP/1.1 200 OK\r\n");
    while (!*c.stopping && c.send("X-Mais: 1\r\n")) {
    }
  });
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(endless.port()));
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "");
  EXPECT_TRUE(heard(kCannotProcess)) << heardAll();
  EXPECT_TRUE(heard("texto: O servi\xC3\xA7o de busca deu uma resposta que n\xC3\xA3o entendo.")) << heardAll();
  endless.stop();
}

// Lowers the silence limit to 2000 ms, so the wait ends on its own without keys. The spoken reason
// gives the limit in whole seconds.
TEST_F(SearchTrouble, ASilentServiceEndsTheWaitWithAFailure) {
  testenv::HeldLocalPort mute(true);  // accepts and never answers
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(mute.port()));
  rv_busca::answerSilenceLimitMs = 2000;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rv_busca::searchRequest("/rvbusca/?q=x&limite=30"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(heard(kCannotProcess)) << heardAll();
  EXPECT_TRUE(heard("texto: O servi\xC3\xA7o de busca n\xC3\xA3o respondeu em 2 segundos.")) << heardAll();
}

// A forked server sends lines of about 256 KiB each. A forked client runs the search, so its own
// peak resident memory can be read from /proc while it is held open.
TEST_F(SearchTrouble, AHugeAnswerIsReadOnlyAsFarAsThePageNeeds) {
  // A server that would send 256 MB of long lines.
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port left at zero lets the kernel choose one. getsockname then reads the chosen port back.
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(lfd, 1);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  pid_t server = ::fork();
  if (server == 0) {
    // alarm bounds each child to 60 seconds, in case the other side never finishes.
    alarm(60);
    int c = ::accept(lfd, nullptr, nullptr);
    std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    std::string line = "t\\i\\d\\a\\1\\" + std::string(256 * 1024, 'p') + "\n";
    bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    // Sends until 256 MiB have gone or a send fails or comes up short. MSG_NOSIGNAL keeps a closed
    // client from killing the server with SIGPIPE.
    for (size_t sent = 0; ok && sent < (size_t{256} << 20); sent += line.size())
      ok = ::send(c, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    ::_exit(0);
  }
  ::close(lfd);
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  // Reads the number of kB after a field name in a /proc status text, or -1 when the field is
  // absent.
  auto kbOf = [](const std::string& status, const char* field) {
    size_t at = status.find(field);
    return at == std::string::npos ? -1L : std::atol(status.c_str() + at + std::strlen(field));
  };
  // A forked child starts resident with what this test program already holds.
  const long baseKb = kbOf(testenv::readFile("/proc/self/status"), "VmRSS:");
  // done carries the client's verdict to the parent. release keeps the client alive until its
  // status has been read.
  int done[2], release[2];
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t client = ::fork();
  if (client == 0) {
    alarm(60);
    ::close(release[1]);
    // The answer may exceed kMaxAnswerBytes by at most one long line plus 64 bytes of room.
    std::string answer = rv_busca::searchRequest("/rvbusca/?q=x&limite=1001", 1001);
    char ok = answer.size() <= rv_busca::kMaxAnswerBytes + (256 << 10) + 64 ? 'y' : 'n';
    ssize_t w = ::write(done[1], &ok, 1);
    char c;
    // Blocks until the parent closes its end of release, which gives end of file.
    w = ::read(release[0], &c, 1);
    (void)w;
    ::_exit(0);
  }
  ::close(release[0]);
  ::close(done[1]);
  char ok = 0;
  ASSERT_EQ(::read(done[0], &ok, 1), 1);
  // Read while the client still waits on release, so VmHWM is its peak during the search.
  std::string status = testenv::readFile("/proc/" + std::to_string(client) + "/status");
  ::close(release[1]);
  ::close(done[0]);
  int st;
  ::waitpid(client, &st, 0);
  ::kill(server, SIGKILL);
  ::waitpid(server, &st, 0);
  EXPECT_EQ(ok, 'y');
  const long hwmKb = kbOf(status, "VmHWM:");
  ASSERT_GT(hwmKb, 0);
  // The client's peak may grow less than 48 MiB beyond what it inherited through fork.
  EXPECT_LT(hwmKb - baseKb, 48 * 1024) << "peak " << hwmKb << " kB, start " << baseKb << " kB";
#ifndef __SANITIZE_ADDRESS__
  // The absolute bound is skipped under AddressSanitizer, whose own memory would exceed it.
  EXPECT_LT(hwmKb, 64 * 1024);
#endif
}

// The fake yt-dlp's video file and call log are set before the runner starts and unset after, so
// only the service uses them.
TEST_F(SearchTrouble, ADetailsFileWithoutTitleGetsTheServicesDetails) {
  std::string video = settings.root() + "/video.json";
  testenv::writeFile(video, R"({"id":"abcdefghijk","title":"Can\u00e7\u00e3o","channel":"Ana","duration":253,)"
                            R"("view_count":10,"like_count":2,"upload_date":"20231231","description":"um\nd\u00f3is"})" "\n");
  ::setenv("FAKE_YTDLP_VIDEO", video.c_str(), 1);
  std::string calls = settings.root() + "/calls.log";
  ::setenv("FAKE_YTDLP_LOG", calls.c_str(), 1);
  FmCrt::writeSetting("RVBUSCA", "YTDLP", testenv::fakeYtdlpPath());
  testenv::RvbuscaRunner service;
  ::unsetenv("FAKE_YTDLP_VIDEO");
  ::unsetenv("FAKE_YTDLP_LOG");
  ASSERT_TRUE(service.ready());
  useService(service);
  const std::string link = "https://www.youtube.com/watch?v=abcdefghijk";

  // rvinfo found its markers: the file stays as it is, the service is not asked.
  std::string file = settings.root() + "/detalhes.txt";
  testenv::writeFile(file, "T\xEDtulo: Outro\r\nAutor: X\r\n");
  // The file already has a title with a value, so it is kept as it is and the service is not
  // called.
  EXPECT_TRUE(rv_busca::completeDetailsFile(link, file));
  EXPECT_EQ(testenv::readFile(file), "T\xEDtulo: Outro\r\nAutor: X\r\n");
  EXPECT_EQ(testenv::readFile(calls), "");

  // The page changed: no title.
  const std::string wanted =
      "T\xEDtulo: Can\xE7\xE3o\r\nAutor: Ana\r\nDura\xE7\xE3o: 4M13S\r\nVisualiza\xE7\xF5" "es: 10\r\n"
      "Likes: 2\r\nData de publica\xE7\xE3o: 31/12/2023\r\nDescri\xE7\xE3o:\r\num\r\nd\xF3is\r\n";
  // rvinfo may leave empty fields or nothing at all. In both cases the service fills the file in
  // Windows-1252 with CRLF lines: 253 seconds becomes "4M13S", 20231231 becomes "31/12/2023", and
  // each line of the description becomes its own line.
  for (const std::string& rvinfoLeft :
       {std::string("T\xEDtulo: \r\nAutor: \r\nDura\xE7\xE3o: \r\n"), std::string()}) {
    testenv::writeFile(file, rvinfoLeft);
    EXPECT_TRUE(rv_busca::completeDetailsFile(link, file));
    EXPECT_EQ(testenv::readFile(file), wanted);
  }
  // One "video|link" call is logged for each of the two cases.
  EXPECT_EQ(testenv::readFile(calls), "video|" + link + "\nvideo|" + link + "\n");

  // A video the service cannot describe: the file stays, the reason is said.
  ::unlink(video.c_str());
  testenv::writeFile(file, "");
  // With the video file removed, the service cannot describe the video, so the call fails, the
  // empty file stays empty and the failure is spoken.
  EXPECT_FALSE(rv_busca::completeDetailsFile("https://www.youtube.com/watch?v=zzzzzzzzzzz", file));
  EXPECT_EQ(testenv::readFile(file), "");
  EXPECT_TRUE(heard(kCannotProcess)) << heardAll();
}
