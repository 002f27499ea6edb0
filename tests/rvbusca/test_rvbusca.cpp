// The search service: its line format, its request parser, and the running
// program against a fake yt-dlp (results, escaping, cache, errors, clients).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <sstream>
#include <thread>

#include "console/FmCrt_console.h"
#include "net/fmytdlperro.h"
#include "rvbusca/rvbusca.h"
#include "tests/rvbusca/rvbusca_runner.h"
#include "tests/support/test_env.h"

using namespace rvbusca;

namespace {

// Splits on newline; a final newline adds no empty element and an empty body gives no lines, so a
// size of 0 means no results.
std::vector<std::string> splitLines(const std::string& body) {
  std::vector<std::string> out;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Splits at every backslash and keeps empty fields, so a line with a trailing backslash ends in an
// empty field and a line without any backslash yields a single field.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t b = line.find('\\', start);
    out.push_back(line.substr(start, b == std::string::npos ? std::string::npos : b - start));
    if (b == std::string::npos) return out;
    start = b + 1;
  }
}

}  // namespace

// 599.6 rounds up to a full 10:00, hours appear only from 3600 seconds on with the minutes then
// zero-padded, and negative, NaN or infinite durations give an empty field.
TEST(RvbuscaFields, DurationViewsAndDates) {
  struct { double s; const char* want; } durations[] = {
      {0, "0:00"}, {5, "0:05"}, {65, "1:05"}, {599.6, "10:00"}, {3600, "1:00:00"},
      {3725, "1:02:05"}, {36000 + 61, "10:01:01"}, {-1, ""}, {NAN, ""}, {INFINITY, ""}};
  for (auto& d : durations) EXPECT_EQ(formatDuration(d.s), d.want) << d.s;

  EXPECT_EQ(formatViews(0), "0 visualizações");
  EXPECT_EQ(formatViews(999), "999 visualizações");
  EXPECT_EQ(formatViews(1000), "1.000 visualizações");
  EXPECT_EQ(formatViews(12345), "12.345 visualizações");
  EXPECT_EQ(formatViews(1234567), "1.234.567 visualizações");

  // formatAge takes a timestamp and the current time; the cases show that zero seconds reads as
  // one second, 14 days as two weeks, 30 days as a month and 365 days as a year, and that a time
  // in the future gives an empty text.
  const int64_t now = 1800000000, day = 86400;
  struct { int64_t ago; const char* want; } ages[] = {
      {0, "há 1 segundo"}, {30, "há 30 segundos"}, {60, "há 1 minuto"}, {7200, "há 2 horas"},
      {day, "há 1 dia"}, {6 * day, "há 6 dias"}, {14 * day, "há 2 semanas"},
      {30 * day, "há 1 mês"}, {90 * day, "há 3 meses"}, {365 * day, "há 1 ano"},
      {3 * 365 * day + 5, "há 3 anos"}, {-10, ""}};
  for (auto& a : ages) EXPECT_EQ(formatAge(now - a.ago, now), a.want) << a.ago;

  // upload_date must be eight digits; seven digits, or a letter O among them, give an empty text.
  EXPECT_EQ(formatUploadDate("20200215"), "15/02/2020");
  EXPECT_EQ(formatUploadDate("2020021"), "");
  EXPECT_EQ(formatUploadDate("2020O215"), "");
}

// A backslash (the field separator), CR, LF and tab each become one space so a field cannot split
// a line; '<' is blanked; valid UTF-8 passes, and each bad or cut-off byte becomes U+FFFD.
TEST(RvbuscaFields, CleanFieldKeepsTheLineFormat) {
  EXPECT_EQ(cleanField("a\\b"), "a b");
  EXPECT_EQ(cleanField("linha\r\noutra"), "linha  outra");
  EXPECT_EQ(cleanField("tab\there"), "tab here");
  EXPECT_EQ(cleanField("x<n>y"), "x n>y");
  EXPECT_EQ(cleanField("ação 🎵"), "ação 🎵");
  EXPECT_EQ(cleanField(std::string("a\xff" "b\xc3")), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(RvbuscaJson, ReadsYtDlpFlatEntries) {
  // A flat search entry as yt-dlp prints it: non-ASCII escaped, an emoji as a
  // surrogate pair, nested values, nulls.
  std::string line =
      R"({"_type": "url", "ie_key": "Youtube", "id": "dQw4w9WgXcQ", "url": "https://www.youtube.com/watch?v=dQw4w9WgXcQ",)"
      R"( "title": "Can\u00e7\u00e3o \ud83c\udfb5 \"ao vivo\" a\\b\nc", "description": null, "duration": 213.0,)"
      R"( "channel_id": "UCx", "channel": "Jo\u00e3o", "thumbnails": [{"url": "x", "height": 94, "w": [1, {"a": []}]}],)"
      R"( "view_count": 1234567, "upload_date": null, "timestamp": 1700000000, "live_status": null})";
  std::string result;
  // The timestamp lies 3 years and 100 seconds before the given now, hence "há 3 anos"; 213.0
  // seconds shows as 3:33, the escaped quotes survive, and the backslash and newline of the title
  // become spaces.
  ASSERT_TRUE(resultLine(line, 1700000000 + 3 * 365 * 86400 + 100, result));
  EXPECT_EQ(fields(result), (std::vector<std::string>{"Canção 🎵 \"ao vivo\" a b c", "dQw4w9WgXcQ",
                                                      "3:33", "João", "1.234.567 visualizações",
                                                      "há 3 anos"}));

  // Missing values: empty fields, uploader in place of channel, upload date.
  ASSERT_TRUE(resultLine(R"({"id":"abc","uploader":"Ana","upload_date":"20191231"})", 0, result));
  // The fields are title, id, duration, channel, views and date. Here title, duration and views
  // are empty, the uploader takes the channel's place, and with no timestamp the upload date
  // 20191231 fills the last field as 31/12/2019.
  EXPECT_EQ(result, "\\abc\\\\Ana\\\\31/12/2019");
  ASSERT_TRUE(resultLine(R"({"id":"abc","duration":null,"view_count":null,"title":null})", 0, result));
  EXPECT_EQ(result, "\\abc\\\\\\\\");

  // No usable id, or not an object: no line.
  for (const char* bad : {R"({"title":"x"})", R"({"id":""})", R"({"id":"a/b"})", R"({"id":12})",
                          R"({"id":"a")", R"({"id":"a"} x)", "[]", "", "null",
                          R"({"id":"a","t":"\x"})", "{\"id\":\"a\",\"t\":\"\x01\"}"}) {
    // Each of these either lacks a usable id (absent, empty, containing a slash, a number) or is
    // not exactly one JSON object: unterminated, followed by text, an array, empty, null, an
    // unknown escape \x, or a raw control byte inside a string.
    std::string l;
    EXPECT_FALSE(resultLine(bad, 0, l)) << bad;
  }
  // A lone surrogate is replaced, not refused.
  JsonObject o;
  ASSERT_TRUE(parseJsonObject(R"({"t":"\ud800\u0041"})", o));
  EXPECT_EQ(o["t"].text, "\xEF\xBF\xBD" "A");
  // Deep nesting is refused without exhausting the stack.
  std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(parseJsonObject(deep, o));
}

// Both /rvbusca and /rvbusca/ work, parameters may come in any order and extra ones are ignored,
// %XX and '+' decode, and a limite over 1001 (even past 64 bits) is cut to 1001. A bad limite, a
// missing q or limite, a bad or short escape, an escape decoding to invalid UTF-8, POST, HTTP/2, a
// missing version or a doubled space all give 400.
TEST(RvbuscaRequest, ParsesTheSearchPath) {
  struct Case { const char* line; int status; const char* query; int limit; } cases[] = {
      {"GET /rvbusca/?q=a%C3%A7%C3%A3o%201&limite=30 HTTP/1.1", 200, "ação 1", 30},
      {"GET /rvbusca?limite=60&q=gatos+e+c%C3%A3es HTTP/1.0", 200, "gatos e cães", 60},
      {"GET /rvbusca/?q=x&limite=5000 HTTP/1.1", 200, "x", 1001},
      {"GET /rvbusca/?q=x&limite=99999999999999999999999 HTTP/1.1", 200, "x", 1001},
      {"GET /rvbusca/?q=x&limite=0001 HTTP/1.1", 200, "x", 1},
      {"GET /rvbusca/?q=&limite=0 HTTP/1.1", 200, "", 0},
      {"GET /rvbusca/?q=x&limite=10&outro=1 HTTP/1.1", 200, "x", 10},
      {"GET /rvbusca/?q=x HTTP/1.1", 400, "", 0},
      {"GET /rvbusca/?limite=3 HTTP/1.1", 400, "", 0},
      {"GET /rvbusca/?q=x&limite=-1 HTTP/1.1", 400, "", 0},
      {"GET /rvbusca/?q=x&limite= HTTP/1.1", 400, "", 0},
      {"GET /rvbusca/?q=x&limite=3a HTTP/1.1", 400, "", 0},
      {"GET /rvbusca/?q=%ZZ&limite=3 HTTP/1.1", 400, "", 0},
      {"GET /rvbusca/?q=%4&limite=3 HTTP/1.1", 400, "", 0},
      {"GET /rvbusca/?q=%FF&limite=3 HTTP/1.1", 400, "", 0},
      {"POST /rvbusca/?q=x&limite=3 HTTP/1.1", 400, "", 0},
      {"GET /rvbusca/?q=x&limite=3 HTTP/2", 400, "", 0},
      {"GET /rvbusca/?q=x&limite=3", 400, "", 0},
      {"GET  /rvbusca/?q=x&limite=3 HTTP/1.1", 400, "", 0},
      {"", 400, "", 0},
      {"GET /outra/?q=x&limite=3 HTTP/1.1", 404, "", 0},
  };
  for (const Case& c : cases) {
    Request r;
    // A Host matching the port 8765 passed in is added, because a request without Host gets 403
    // (see OnlyThisMachinesProgramsMayAsk).
    int status = parseRequest(std::string(c.line) + "\r\nHost: 127.0.0.1:8765", 8765, r);
    EXPECT_EQ(status, c.status) << c.line;
    if (status == 200) {
      EXPECT_EQ(r.query, c.query) << c.line;
      EXPECT_EQ(r.limit, c.limit) << c.line;
    }
  }
}

TEST(RvbuscaRequest, BackendArguments) {
  // With nothing fetched yet, no --playlist-items is passed; with 30 held and 60 wanted, only
  // items 31:60 of ytsearch60 are asked for. A query starting with '-' stays inside the ytsearch
  // argument, so it is not read as an option.
  EXPECT_EQ(backendArguments("/y", "a b", 0, 30),
            (std::vector<std::string>{"/y", "--flat-playlist", "--dump-json", "ytsearch30:a b"}));
  EXPECT_EQ(backendArguments("/y", "-x", 30, 60),
            (std::vector<std::string>{"/y", "--flat-playlist", "--dump-json", "--playlist-items",
                                      "31:60", "ytsearch60:-x"}));
}

// The running service -----------------------------------------------------------

class RvbuscaService : public ::testing::Test {
 protected:
  // Points the RVBUSCA/YTDLP setting at fake_ytdlp and puts its call log under settings_.root().
  // rvbusca is started after this, so each yt-dlp run it makes sees these variables. Variables
  // left behind by an earlier test are removed first.
  void SetUp() override {
    FmCrt::writeSetting("RVBUSCA", "YTDLP", testenv::fakeYtdlpPath());
    log_ = settings_.root() + "/calls.log";
    ::setenv("FAKE_YTDLP_LOG", log_.c_str(), 1);
    for (const char* v : {"FAKE_YTDLP_JSON", "FAKE_YTDLP_TOTAL", "FAKE_YTDLP_FAIL", "FAKE_YTDLP_DELAY_MS"})
      ::unsetenv(v);
  }
  // Variables not listed here (FAKE_YTDLP_NOID, ORPHAN, VIDEO, ARGS) are unset by the tests that
  // set them.
  void TearDown() override {
    for (const char* v : {"FAKE_YTDLP_LOG", "FAKE_YTDLP_JSON", "FAKE_YTDLP_TOTAL", "FAKE_YTDLP_FAIL",
                          "FAKE_YTDLP_FAIL_IF", "FAKE_YTDLP_DELAY_MS"})
      ::unsetenv(v);
  }
  // Each line records one run of fake_ytdlp: "N|A:B|QUERY" for a search ('-' without items),
  // "video|URL" for details, or "g|LINK" for a media address.
  std::vector<std::string> calls() { return splitLines(testenv::readFile(log_)); }

  testenv::ScratchSettings settings_;
  std::string log_;
};

TEST_F(RvbuscaService, AnswersWithSixFieldLines) {
  // Four canned lines, one not JSON and one without an id, so only two results come back.
  std::string canned = settings_.root() + "/canned.jsonl";
  testenv::writeFile(canned,
      R"({"id":"aaaaaaaaaaa","title":"Barra \\ e\nlinha <n> \ud83d\ude00","duration":3725,"channel":"Ana \\ Bia","view_count":12345,"upload_date":"20200102"})" "\n"
      "not json at all\n"
      R"({"title":"sem id"})" "\n"
      R"({"id":"bbbbbbbbbbb","title":"Cr\u00f4nica","duration":59.4,"uploader":"Z\u00e9","view_count":7})" "\n");
  ::setenv("FAKE_YTDLP_JSON", canned.c_str(), 1);
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  testenv::HttpReply r = testenv::httpGet(service.port(), "/rvbusca/?q=teste&limite=30");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Connection: close"), std::string::npos);
  EXPECT_NE(r.head.find("charset=utf-8"), std::string::npos);
  std::vector<std::string> lines = splitLines(r.body);
  ASSERT_EQ(lines.size(), 2u) << r.body;
  // The first title shows the cleaning: backslash and newline become spaces, "<n>" loses its '<',
  // and the surrogate pair decodes to one emoji; 3725 seconds is 1:02:05.
  EXPECT_EQ(fields(lines[0]),
            (std::vector<std::string>{"Barra   e linha  n> 😀", "aaaaaaaaaaa", "1:02:05", "Ana   Bia",
                                      "12.345 visualizações", "02/01/2020"}));
  // 59.4 seconds rounds down to 0:59, the uploader fills the channel field, and with no date the
  // line ends in an empty sixth field.
  EXPECT_EQ(lines[1], "Crônica\\bbbbbbbbbbb\\0:59\\Zé\\7 visualizações\\");
  EXPECT_EQ(calls(), (std::vector<std::string>{"30|-|teste"}));
}

TEST_F(RvbuscaService, CachesPagesAndFetchesOnlyWhatIsMissing) {
  ::setenv("FAKE_YTDLP_TOTAL", "45", 1);
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  auto page = [&](int limit) {
    return splitLines(testenv::httpGet(service.port(), "/rvbusca/?q=gato%20preto&limite=" +
                                                           std::to_string(limit)).body);
  };
  std::vector<std::string> first = page(30);
  ASSERT_EQ(first.size(), 30u);
  // Generated result 1: duration 60*1+5 = 65 s shows as 1:05, views are 12345*1, and since k is
  // odd the upload date is 2020, month 1%12+1 = 2, day 15.
  EXPECT_EQ(first[0], "Resultado 1 de gato preto\\vid00000001\\1:05\\Canal número 1\\"
                      "12.345 visualizações\\15/02/2020");
  EXPECT_EQ(page(30), first);                 // seen: no call
  EXPECT_EQ(page(10).size(), 10u);            // fewer: no call
  // Only items 31:60 are asked for. Just 15 come back, fewer than the 30 asked, and that marks the
  // end of the results at 45.
  std::vector<std::string> two = page(60);    // results 31..45 fetched, then the end
  ASSERT_EQ(two.size(), 45u);
  EXPECT_EQ(fields(two[44])[1], "vid00000045");
  EXPECT_EQ(std::vector<std::string>(two.begin(), two.begin() + 30), first);
  EXPECT_EQ(page(90).size(), 45u);            // known to end at 45: no call
  EXPECT_EQ(calls(), (std::vector<std::string>{"30|-|gato preto", "60|31:60|gato preto"}));
  // Another query has its own entry.
  EXPECT_EQ(page(30).size(), 30u);
  // limite=5000 is cut to 1001, as the log line of this new query shows.
  EXPECT_EQ(testenv::httpGet(service.port(), "/rvbusca/?q=outra&limite=5000").status, 200);
  EXPECT_EQ(calls().back(), "1001|-|outra");
}

// None of these refusals runs yt-dlp: a missing limite, the bad escape %G1, an unknown path (404),
// a line that is not a request, and a 20000-byte request line all get their status from the
// service alone.
TEST_F(RvbuscaService, MalformedRequestsGet400) {
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  EXPECT_EQ(testenv::httpGet(service.port(), "/rvbusca/?q=x").status, 400);
  EXPECT_EQ(testenv::httpGet(service.port(), "/rvbusca/?q=%G1&limite=3").status, 400);
  EXPECT_EQ(testenv::httpGet(service.port(), "/nada").status, 404);
  EXPECT_EQ(testenv::splitReply(testenv::httpExchange(service.port(), "lixo\r\n\r\n")).status, 400);
  std::string huge = "GET /rvbusca/?q=" + std::string(20000, 'a') + "&limite=3 HTTP/1.1\r\n\r\n";
  EXPECT_EQ(testenv::splitReply(testenv::httpExchange(service.port(), huge)).status, 400);
  EXPECT_TRUE(calls().empty());
  // An empty query or a zero limit answers nothing without asking.
  testenv::HttpReply empty = testenv::httpGet(service.port(), "/rvbusca/?q=&limite=30");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_TRUE(calls().empty());
}

TEST_F(RvbuscaService, BackendFailureGets502AndALineOnStderr) {
  // While this file exists, fake_ytdlp prints a WARNING line, then "ERROR: " with the file's first
  // line, and exits with 1.
  std::string flag = settings_.root() + "/fail";
  testenv::writeFile(flag, "Unable to download API page\n");
  ::setenv("FAKE_YTDLP_FAIL_IF", flag.c_str(), 1);
  {
    testenv::RvbuscaRunner service;
    ASSERT_TRUE(service.ready());
    testenv::HttpReply r = testenv::httpGet(service.port(), "/rvbusca/?q=falha&limite=30");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body.find('\\'), std::string::npos);
    EXPECT_NE(service.errors().find("Unable to download API page"), std::string::npos)
        << service.errors();
    // The failure is not cached: the next request asks again.
    ::unlink(flag.c_str());
    // With the file gone, the same query runs again and succeeds, so the failed run left nothing
    // in the cache.
    EXPECT_EQ(testenv::httpGet(service.port(), "/rvbusca/?q=falha&limite=30").status, 200);
    EXPECT_EQ(calls().size(), 2u);
  }
  // The setting now names a file that does not exist; a new service answers 502 and names yt-dlp
  // on its error output.
  FmCrt::writeSetting("RVBUSCA", "YTDLP", settings_.root() + "/nao-existe");
  testenv::RvbuscaRunner missing;
  ASSERT_TRUE(missing.ready());
  EXPECT_EQ(testenv::httpGet(missing.port(), "/rvbusca/?q=x&limite=30").status, 502);
  EXPECT_NE(missing.errors().find("yt-dlp"), std::string::npos);
}

// Each run takes 1.2 s, so two searches run one after the other would need at least 2.4 s;
// finishing within 2.3 s shows they overlapped, while the silent connection stays open throughout.
TEST_F(RvbuscaService, ServesSeveralClientsAtOnce) {
  ::setenv("FAKE_YTDLP_DELAY_MS", "1200", 1);
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  // A client that connects and says nothing holds nobody up.
  int silent = testenv::connectLocal(service.port());
  ASSERT_GE(silent, 0);
  auto send = [&](const std::string& q) {
    int fd = testenv::connectLocal(service.port());
    std::string req = "GET /rvbusca/?q=" + q + "&limite=5 HTTP/1.1\r\nHost: localhost\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    return fd;
  };
  auto receive = [](int fd) {
    std::string reply;
    char buf[4096];
    for (ssize_t r; (r = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(r));
    ::close(fd);
    return testenv::splitReply(reply);
  };
  auto start = std::chrono::steady_clock::now();
  int a = send("um"), b = send("dois"), c = send("um");
  testenv::HttpReply ra = receive(a), rb = receive(b), rc = receive(c);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(splitLines(ra.body).size(), 5u);
  EXPECT_EQ(splitLines(rb.body).size(), 5u);
  // The third request repeats "um" while its run is under way and gets the same body from that
  // single run.
  EXPECT_EQ(rc.body, ra.body);
  EXPECT_LT(seconds, 2.3);  // the two searches ran side by side
  EXPECT_EQ(calls().size(), 2u);  // the same query waiting twice asks once
  ::close(silent);
}

TEST_F(RvbuscaService, AnIdleServiceEndsByItself) {
  // After one answered request, the process started with --ocioso 1 must exit by itself within 5
  // s; endsWithin reaps it.
  testenv::RvbuscaRunner service({"--ocioso", "1"});
  ASSERT_TRUE(service.ready());
  EXPECT_EQ(testenv::httpGet(service.port(), "/rvbusca/?q=&limite=1").status, 200);
  EXPECT_TRUE(service.endsWithin(5000));
}

TEST(RvbuscaRequest, OnlyThisMachinesProgramsMayAsk) {
  const std::string line = "GET /rvbusca/?q=x&limite=3 HTTP/1.1\r\n";
  struct { const char* headers; int status; } cases[] = {
      {"Host: 127.0.0.1:8765", 200},   {"Host: 127.0.0.1", 200},
      {"host: LOCALHOST:8765", 200},   {"Host: [::1]:8765", 200},
      {"Host:  [::1] ", 200},          {"Host: evil.example", 403},
      {"Host: evil.example:8765", 403}, {"Host: 127.0.0.1:8766", 403},
      {"Host: 127.0.0.1:", 403},       {"Host: 127.0.0.1.evil.example", 403},
      {"", 403},                       {"Host: 127.0.0.1\r\nHost: evil.example", 403},
      {"Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:8765", 403},
      {"Host: 127.0.0.1\r\norigin: null", 403},
      // What a browser adds to a page's image or form: no Origin, but the
      // site it comes from.
      {"Host: 127.0.0.1:8765\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors", 403},
      {"Host: 127.0.0.1:8765\r\nsec-fetch-dest: image", 403},
      {"Host: 127.0.0.1:8765\r\nReferer: https://pagina.example/", 403},
      {"Host: 127.0.0.1:8765\r\nUser-Agent: Rolvista 3.0\r\nAccept: */*\r\n"
       "Accept-Encoding: identity\r\nConnection: Close", 200},
  };
  for (auto& c : cases) {
    Request r;
    EXPECT_EQ(parseRequest(line + c.headers, 8765, r), c.status) << c.headers;
  }
}

// cleanField turns each C1 control into a space but keeps U+00A0. logSafe keeps printable ASCII
// and valid non-ASCII, and writes ESC, CR, LF, DEL, both bytes of U+009B and the stray byte FF as
// uppercase \xHH.
TEST(RvbuscaFields, ControlCharactersNeitherInFieldsNorInTheLog) {
  // C1 controls (U+0080 ... U+009F) are blanked like C0; U+00A0 is text.
  EXPECT_EQ(cleanField("a\xC2\x85" "b\xC2\x9F" "c\xC2\xA0" "d"), "a b c\xC2\xA0" "d");
  EXPECT_EQ(logSafe("ok ação"), "ok ação");
  EXPECT_EQ(logSafe("\x1b[2J\r\n\x7f"), "\\x1B[2J\\x0D\\x0A\\x7F");
  EXPECT_EQ(logSafe("a\xC2\x9B" "b\xff"), "a\\xC2\\x9Bb\\xFF");
}

// The reason comes from the ERROR line, after "ERROR: ", ignoring the WARNING line before it and
// the text after, and ends in an update hint. A name-resolution failure becomes the no-internet
// message, and empty input gives the generic text without a colon.
TEST(RvbuscaFields, FailureReasons) {
  std::string failed = backendFailureReason(
      "WARNING: something\nERROR: [youtube:search] x: Unable to extract data\nmore noise\n");
  EXPECT_EQ(failed,
            "O módulo de vídeo (yt-dlp) falhou: [youtube:search] x: Unable to extract data. "
            "Atualizar o módulo de vídeo (F9, opção A) pode resolver.");
  EXPECT_EQ(backendFailureReason("ERROR: Unable to download API page: <urlopen error [Errno -3] "
                                 "Temporary failure in name resolution>\n"),
            "Sem conexão com a internet (o módulo de vídeo não alcançou o site).");
  EXPECT_EQ(backendFailureReason(""),
            "O módulo de vídeo (yt-dlp) falhou. Atualizar o módulo de vídeo (F9, opção A) pode resolver.");
  // ESC must not survive, and a 1000-character reason is cut so that the result stays under 320
  // bytes.
  std::string hostile = backendFailureReason("ERROR: \x1b]0;x\x07" + std::string(1000, 'y'));
  EXPECT_EQ(hostile.find('\x1b'), std::string::npos);
  EXPECT_LT(hostile.size(), 320u);
}

TEST_F(RvbuscaService, FailuresGiveTheirReason) {
  ::setenv("FAKE_YTDLP_FAIL", "\x1b[2Jfalhou feio", 1);
  {
    testenv::RvbuscaRunner service;
    ASSERT_TRUE(service.ready());
    // %1B%5B31mx decodes to ESC then [31mx; in the log the query must appear only as \x1B[31mx.
    testenv::HttpReply r = testenv::httpGet(service.port(), "/rvbusca/?q=%1B%5B31mx&limite=30");
    EXPECT_EQ(r.status, 502);
    // The ESC of the failure text becomes a space, hence the two spaces after the colon.
    EXPECT_EQ(r.body, "O módulo de vídeo (yt-dlp) falhou:  [2Jfalhou feio. Atualizar o módulo de vídeo "
                      "(F9, opção A) pode resolver.\n");
    // The query and yt-dlp's words reach the log escaped.
    EXPECT_EQ(service.errors().find('\x1b'), std::string::npos) << service.errors();
    EXPECT_NE(service.errors().find("\\x1B[31mx"), std::string::npos) << service.errors();
  }
  ::unsetenv("FAKE_YTDLP_FAIL");
  ::setenv("FAKE_YTDLP_DELAY_MS", "5000", 1);
  {
    // With --tempo-ytdlp 1 and a 5 s delay, the answer is 504 and comes in under 4 s, so the slow
    // run is not waited out.
    testenv::RvbuscaRunner service({"--tempo-ytdlp", "1"});
    ASSERT_TRUE(service.ready());
    auto start = std::chrono::steady_clock::now();
    testenv::HttpReply r = testenv::httpGet(service.port(), "/rvbusca/?q=lento&limite=30");
    EXPECT_EQ(r.status, 504);
    EXPECT_EQ(r.body, "O módulo de vídeo (yt-dlp) demorou demais para responder.\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
  FmCrt::writeSetting("RVBUSCA", "YTDLP", settings_.root() + "/nao-existe");
  testenv::RvbuscaRunner missing;
  ASSERT_TRUE(missing.ready());
  testenv::HttpReply r = testenv::httpGet(missing.port(), "/rvbusca/?q=x&limite=30");
  EXPECT_EQ(r.status, 502);
  EXPECT_NE(r.body.find("não foi encontrado"), std::string::npos) << r.body;
}

TEST_F(RvbuscaService, ForeignPagesGet403) {
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  std::string port = std::to_string(service.port());
  auto ask = [&](const std::string& headers) {
    // An empty q gets 200 without any run, so only the Host and Origin checks decide these
    // statuses.
    return testenv::splitReply(testenv::httpExchange(
        service.port(), "GET /rvbusca/?q=&limite=3 HTTP/1.1\r\n" + headers + "\r\n\r\n")).status;
  };
  EXPECT_EQ(ask("Host: 127.0.0.1:" + port), 200);
  EXPECT_EQ(ask("Host: rebinding.example:" + port), 403);
  EXPECT_EQ(ask("Host: localhost:" + port + "\r\nOrigin: https://pagina.example"), 403);
}

// FAKE_YTDLP_NOID makes generated results carry "idx" instead of "id", so none of the 30 is
// usable. The answer is empty, quick and comes from one run, and the entry is then complete, so
// limite=60 runs nothing.
TEST_F(RvbuscaService, ResultsWithoutIdsEndTheSearch) {
  ::setenv("FAKE_YTDLP_NOID", "1", 1);
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  auto start = std::chrono::steady_clock::now();
  testenv::HttpReply r = testenv::httpGet(service.port(), "/rvbusca/?q=semid&limite=30");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(calls().size(), 1u);
  // Asked again, the entry is known to be complete.
  EXPECT_EQ(testenv::httpGet(service.port(), "/rvbusca/?q=semid&limite=60").body, "");
  EXPECT_EQ(calls().size(), 1u);
  ::unsetenv("FAKE_YTDLP_NOID");
  // Odd ids among good ones: the client gets what exists.
  std::string canned = settings_.root() + "/mix.jsonl";
  // Of these three, only the last has a usable id; a null id and an id holding an escaped ESC are
  // skipped.
  testenv::writeFile(canned, R"({"id":null,"title":"a"})" "\n" R"({"id":"b\u001b[2J","title":"b"})" "\n"
                             R"({"id":"okokokokoko","title":"c"})" "\n");
  ::setenv("FAKE_YTDLP_JSON", canned.c_str(), 1);
  testenv::RvbuscaRunner mixed;
  ASSERT_TRUE(mixed.ready());
  r = testenv::httpGet(mixed.port(), "/rvbusca/?q=mistura&limite=3");
  EXPECT_EQ(r.body, "c\\okokokokoko\\\\\\\\\n");
}

TEST_F(RvbuscaService, AbandonedRequestsLeaveNoRuns) {
  ::setenv("FAKE_YTDLP_DELAY_MS", "8000", 1);
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  const std::string marker = "abandono" + std::to_string(service.port());
  size_t most = 0;
  // Each of the 100 requests is sent and its connection closed at once, while each run would take
  // 8 s. At most two runs carrying the port-specific marker may exist at any sampled moment.
  for (int k = 0; k < 100; ++k) {
    int fd = testenv::connectLocal(service.port());
    ASSERT_GE(fd, 0);
    std::string req = "GET /rvbusca/?q=" + marker + "-" + std::to_string(k) +
                      "&limite=30 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ::close(fd);
    most = std::max(most, testenv::processesWith({testenv::fakeYtdlpPath(), marker}).size());
  }
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, testenv::processesWith({testenv::fakeYtdlpPath(), marker}).size());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(most, 2u);
  bool none = false;
  // Within about 3 s of the last request no such run may remain, well before the 8 s delay ends,
  // so abandoned runs are stopped rather than waited out.
  for (int i = 0; i < 60 && !none; ++i) {
    none = testenv::processesWith({testenv::fakeYtdlpPath(), marker}).empty();
    if (!none) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(none);
  // The service still answers.
  ::unsetenv("FAKE_YTDLP_DELAY_MS");
  EXPECT_EQ(splitLines(testenv::httpGet(service.port(), "/rvbusca/?q=depois&limite=5").body).size(), 5u);
}

TEST_F(RvbuscaService, RunsBeyondTwoWaitTheirTurn) {
  ::setenv("FAKE_YTDLP_DELAY_MS", "600", 1);
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  std::vector<int> fds;
  // Four different queries, each with a 600 ms run, all match "ytsearch2:vez" on the command line.
  for (int k = 0; k < 4; ++k) {
    int fd = testenv::connectLocal(service.port());
    std::string req = "GET /rvbusca/?q=vez" + std::to_string(k) +
                      "&limite=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    fds.push_back(fd);
  }
  size_t most = 0;
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, testenv::processesWith({testenv::fakeYtdlpPath(), "ytsearch2:vez"}).size());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Sampled over about one second, there were never more than two runs and at some point exactly
  // two; the other requests waited.
  EXPECT_EQ(most, 2u);
  for (int fd : fds) {
    std::string reply;
    char buf[4096];
    for (ssize_t r; (r = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(r));
    ::close(fd);
    EXPECT_EQ(splitLines(testenv::splitReply(reply).body).size(), 2u);
  }
}

// With FAKE_YTDLP_ORPHAN the run forks a child with the same command line that holds the output
// pipe for 60 s; the answer must still arrive within 3 s with all three results.
TEST_F(RvbuscaService, AChildHoldingThePipeDoesNotHoldTheAnswer) {
  ::setenv("FAKE_YTDLP_ORPHAN", "1", 1);
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  const std::string marker = "orfao" + std::to_string(service.port());
  auto start = std::chrono::steady_clock::now();
  testenv::HttpReply r = testenv::httpGet(service.port(), "/rvbusca/?q=" + marker + "&limite=3");
  ::unsetenv("FAKE_YTDLP_ORPHAN");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(splitLines(r.body).size(), 3u);
  // The child must also be gone within about 2 s, long before its 60 s sleep ends.
  bool gone = false;
  for (int i = 0; i < 40 && !gone; ++i) {
    gone = testenv::processesWith({testenv::fakeYtdlpPath(), marker}).empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
}

// Details prefer the channel over the uploader, write 253.4 s as 4M13S, and write views as bare
// digits. In the description, leading and trailing blanks are dropped, CRLF becomes one line break
// and tab a space, blank lines and backslashes stay, and U+0085 is removed; tags are ignored.
TEST(RvbuscaDetails, TheDetailsFileLayout) {
  std::string text;
  ASSERT_TRUE(detailsText(
      R"({"id":"abc","title":"Can\u00e7\u00e3o \"ao vivo\"","channel":"Jo\u00e3o","uploader":"outro",)"
      R"("duration":253.4,"view_count":1234567,"like_count":89,"upload_date":"20200102",)"
      R"("description":"  Primeira linha\r\nSegunda\tlinha  \n\nbarra \\ fica\u0085","tags":["a"]})",
      text));
  EXPECT_EQ(text,
            "Título: Canção \"ao vivo\"\nAutor: João\nDuração: 4M13S\nVisualizações: 1234567\n"
            "Likes: 89\nData de publicação: 02/01/2020\nDescrição:\nPrimeira linha\nSegunda linha\n\n"
            "barra \\ fica\n");
  // Nothing known: the labels stand, and one empty line for the description.
  ASSERT_TRUE(detailsText(R"({"id":"abc","like_count":null,"view_count":-3})", text));
  EXPECT_EQ(text, "Título: \nAutor: \nDuração: \nVisualizações: \nLikes: \nData de publicação: \n"
                  "Descrição:\n\n");
  EXPECT_FALSE(detailsText("not json", text));

  Request r;
  const std::string host = "\r\nHost: 127.0.0.1";
  // Port 0 with a Host that has no port is accepted, and the id comes from the id parameter.
  EXPECT_EQ(parseRequest("GET /rvbusca/detalhes?id=dQw4w9WgXcQ HTTP/1.1" + host, 0, r), 200);
  EXPECT_EQ(r.id, "dQw4w9WgXcQ");
  // A slash, an empty or absent id, and an encoded NUL byte are each refused with 400.
  for (const char* bad : {"GET /rvbusca/detalhes?id=a/b HTTP/1.1", "GET /rvbusca/detalhes?id= HTTP/1.1",
                          "GET /rvbusca/detalhes HTTP/1.1", "GET /rvbusca/detalhes?id=-x%00 HTTP/1.1"}) {
    Request b;
    EXPECT_EQ(parseRequest(bad + host, 0, b), 400) << bad;
  }
  // Options end at "--", and the id goes only into the watch URL.
  EXPECT_EQ(detailsArguments("/y", "-abc"),
            (std::vector<std::string>{"/y", "--dump-json", "--no-playlist", "--skip-download", "--",
                                      "https://www.youtube.com/watch?v=-abc"}));
}

TEST_F(RvbuscaService, AnswersAVideosDetails) {
  // The fake prints this file for a single-video URL. The file is unlinked after the first answer,
  // so the second request finds no file and the fake reports the video unavailable.
  std::string video = settings_.root() + "/video.json";
  testenv::writeFile(video, R"({"id":"abcdefghijk","title":"T\u00edtulo","channel":"Ana","duration":61,)"
                            R"("view_count":10,"like_count":2,"upload_date":"20231231","description":"a\nb"})" "\n");
  ::setenv("FAKE_YTDLP_VIDEO", video.c_str(), 1);
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  testenv::HttpReply r = testenv::httpGet(service.port(), "/rvbusca/detalhes?id=abcdefghijk");
  ::unsetenv("FAKE_YTDLP_VIDEO");
  ::unlink(video.c_str());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Título: Título\nAutor: Ana\nDuração: 1M1S\nVisualizações: 10\nLikes: 2\n"
                    "Data de publicação: 31/12/2023\nDescrição:\na\nb\n");
  EXPECT_EQ(calls(), (std::vector<std::string>{"video|https://www.youtube.com/watch?v=abcdefghijk"}));
  // A video yt-dlp cannot read is a failure with its reason.
  testenv::HttpReply gone = testenv::httpGet(service.port(), "/rvbusca/detalhes?id=zzzzzzzzzzz");
  EXPECT_EQ(gone.status, 502);
  EXPECT_NE(gone.body.find("Video unavailable"), std::string::npos) << gone.body;
}

namespace {

// Whether the service has closed this connection (it reads as ended).
bool closedByPeer(int fd) {
  // poll with timeout 0 only checks readiness. When the socket is readable, a recv of 0 bytes
  // means the peer closed, while a byte of data means the connection is still open, and that byte
  // is consumed.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

TEST_F(RvbuscaService, HalfSentRequestsLockNobodyOut) {
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = testenv::connectLocal(service.port());
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(::send(fd, "GET /rvbusca/?q=a", 17, MSG_NOSIGNAL), 17);
    idle.push_back(fd);
  }
  // A complete request is still answered while 300 unfinished ones are held open.
  EXPECT_EQ(testenv::httpGet(service.port(), "/rvbusca/?q=novo&limite=3").status, 200);
  // Of the unfinished ones only the newest few keep their place.
  size_t open = idle.size();
  // Up to 400 checks 50 ms apart, 20 s in all, for the count of open connections to fall to 16 or
  // fewer.
  for (int i = 0; i < 400 && open > 16; ++i) {
    open = static_cast<size_t>(std::count_if(idle.begin(), idle.end(), [](int fd) { return !closedByPeer(fd); }));
    if (open > 16) ::usleep(50000);
  }
  EXPECT_LE(open, 16u);
  for (int fd : idle) ::close(fd);
}

TEST_F(RvbuscaService, AClientWithoutAWholeHeadIsDroppedAfterFiveSeconds) {
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  int fd = testenv::connectLocal(service.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "GET /rvbusca/?q=a", 17, MSG_NOSIGNAL), 17);
  // Well before the 30 s given to a client that is being answered.
  bool closed = false;
  for (int i = 0; i < 300 && !(closed = closedByPeer(fd)); ++i) ::usleep(50000);
  EXPECT_TRUE(closed);
  ::close(fd);
}

// What kind of trouble yt-dlp met decides the remedy: the lines are yt-dlp's own.
TEST(RvbuscaErrorKinds, YtDlpsErrorLinesByKind) {
  using fmytdlp::ErrorKind;
  struct {
    const char* errors;
    ErrorKind kind;
  } cases[] = {
      {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\xE2\x80\x99re not a bot. Use --cookies-from-browser "
       "or --cookies for the authentication.",
       ErrorKind::BotWall},
      {"ERROR: unable to download video data: HTTP Error 403: Forbidden", ErrorKind::SiteChange},
      {"WARNING: x\nERROR: [youtube:search] Unable to extract yt initial data; please report this issue",
       ErrorKind::SiteChange},
      {"ERROR: Unsupported URL: https://www.youtube.com/results", ErrorKind::SiteChange},
      {"ERROR: [youtube] abc: Unable to download API page: <urlopen error [Errno -3] Temporary failure in "
       "name resolution> (caused by TransportError)",
       ErrorKind::Network},
      {"ERROR: Unable to download webpage: <urlopen error [Errno 111] Connection refused>", ErrorKind::Network},
      {"ERROR: [youtube] abc: Unable to download webpage: The read operation timed out", ErrorKind::Network},
      {"ERROR: [youtube] abc: Video unavailable", ErrorKind::Other},
      {"", ErrorKind::Other},
  };
  // Error lines sort into kinds: bot check; site change (403, unreadable page data, unsupported
  // URL); network (name resolution, refused connection, read timeout); or other (unavailable
  // video, empty text).
  for (const auto& c : cases) EXPECT_EQ(fmytdlp::classifyErrors(c.errors), c.kind) << c.errors;
  for (ErrorKind k : {ErrorKind::None, ErrorKind::Network, ErrorKind::SiteChange, ErrorKind::BotWall,
                      ErrorKind::Missing, ErrorKind::Other})
    EXPECT_EQ(fmytdlp::kindFromName(fmytdlp::kindName(k)), k);
  EXPECT_NE(backendFailureReason(cases[0].errors).find("não é um robô"), std::string::npos);
  EXPECT_NE(backendFailureReason(cases[0].errors).find("cookies do seu navegador"), std::string::npos);
}

TEST(RvbuscaRequest, OptionsFollowTheProgram) {
  const std::vector<std::string> options = {"--no-js-runtimes", "--js-runtimes", "node:/n",
                                            "--cookies-from-browser", "firefox"};
  std::vector<std::string> search = backendArguments("/y", "a", 0, 30, options);
  EXPECT_EQ(std::vector<std::string>(search.begin() + 1, search.begin() + 6), options);
  EXPECT_EQ(search.back(), "ytsearch30:a");
  std::vector<std::string> details = detailsArguments("/y", "abc", options);
  EXPECT_EQ(std::vector<std::string>(details.begin() + 1, details.begin() + 6), options);
  EXPECT_EQ(details.back(), "https://www.youtube.com/watch?v=abc");
}

// Each failed answer names its kind in a header, so rolvista never reads
// yt-dlp's words again to choose what to do.
TEST_F(RvbuscaService, FailedAnswersNameTheirKind) {
  struct {
    const char* failure;
    const char* kind;
  } cases[] = {
      {"[youtube:search] Unable to extract yt initial data", "site"},
      {"Unable to download API page: <urlopen error [Errno -3] Temporary failure in name resolution>", "rede"},
      {"[youtube] abc: Sign in to confirm you\xE2\x80\x99re not a bot", "robo"},
      {"algo diferente", "outro"},
  };
  // The flag file is rewritten before each request, so one running service fails each time with a
  // new message, under a different query each time.
  std::string flag = settings_.root() + "/falha";
  ::setenv("FAKE_YTDLP_FAIL_IF", flag.c_str(), 1);
  testenv::RvbuscaRunner service;
  ASSERT_TRUE(service.ready());
  int n = 0;
  for (const auto& c : cases) {
    testenv::writeFile(flag, c.failure);
    testenv::HttpReply r = testenv::httpGet(service.port(), "/rvbusca/?q=q" + std::to_string(++n) + "&limite=3");
    EXPECT_EQ(r.status, 502);
    // Each failure text maps to a kind name in the Rvbusca-Erro header: site, rede, robo or outro.
    EXPECT_NE(r.head.find(std::string("\r\nRvbusca-Erro: ") + c.kind + "\r\n"), std::string::npos) << r.head;
  }
  ::unlink(flag.c_str());
  testenv::HttpReply ok = testenv::httpGet(service.port(), "/rvbusca/?q=bom&limite=3");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.head.find("Rvbusca-Erro"), std::string::npos) << ok.head;
  // The setting changes while this service is running, and its next run reports the program
  // missing with kind ausente.
  FmCrt::writeSetting("RVBUSCA", "YTDLP", settings_.root() + "/nao-existe");
  testenv::HttpReply missing = testenv::httpGet(service.port(), "/rvbusca/?q=x&limite=3");
  EXPECT_NE(missing.head.find("\r\nRvbusca-Erro: ausente\r\n"), std::string::npos) << missing.head;
}

// The JavaScript runtime found and the browser chosen reach every run.
TEST_F(RvbuscaService, TheRuntimeAndTheCookiesReachYtDlp) {
  const std::string data = settings_.root() + "/dados", args = settings_.root() + "/args.log";
  // rvbusca is started with XDG_DATA_HOME pointing here, and the executable node script under
  // Falmira must appear as the runtime in each run's arguments.
  std::filesystem::create_directories(data + "/Falmira");
  const std::string node = data + "/Falmira/node";
  testenv::writeFile(node, "#!/bin/sh\necho v22.3.0\n");
  ::chmod(node.c_str(), 0755);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("FAKE_YTDLP_ARGS", args.c_str(), 1);
  FmCrt::writeSetting("RVBUSCA", "COOKIESNAVEGADOR", "firefox");
  {
    testenv::RvbuscaRunner service;
    ASSERT_TRUE(service.ready());
    EXPECT_EQ(testenv::httpGet(service.port(), "/rvbusca/?q=a&limite=3").status, 200);
    // The details run fails with 502 because FAKE_YTDLP_VIDEO is not set, yet its arguments are
    // still recorded.
    EXPECT_EQ(testenv::httpGet(service.port(), "/rvbusca/detalhes?id=abc").status, 502);
  }
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("FAKE_YTDLP_ARGS");
  std::vector<std::string> runs = splitLines(testenv::readFile(args));
  ASSERT_EQ(runs.size(), 2u);
  // rfind at position 0 tests for a prefix, and the trailing space makes the cookies option end
  // exactly at firefox.
  for (const std::string& run : runs)
    EXPECT_EQ(run.rfind("--no-js-runtimes --js-runtimes node:" + node + " --cookies-from-browser firefox ", 0), 0u)
        << run;
}
