/*
 * Tests the rolvista core without a screen of its own: message catalogue lookups and how
 * speakMessage moves the cursor, the search history kept both in memory and in the user settings,
 * and page-size parsing. It then runs the built program itself as a child process. runRolvista
 * writes the keys to a temporary file and forks. The child reads standard input from that file,
 * sends standard output into a pipe and runs with FALMIRA_INTERFACE set to NENHUMA, while the
 * parent reads the pipe until end of file. Tests that point the program at a search-service port
 * call stopSearchService with that port once the run ends.
 */
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "gtest/gtest.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_msg.h"
#include "tests/support/test_env.h"

namespace {

// Reads the row cell by cell over every screen column and drops trailing spaces. On an all-blank
// row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is the empty string.
std::string rowText(int row) {
  std::string s;
  for (int x = 1; x <= fmwin::screenColumns; ++x) s += static_cast<char>(fmwin::screenCharAt(x, row));
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Keys are matched exactly and by case: "rvfim" is not found, and the result is the
// invalid-message text with the key appended. RVPAG is only checked to exist.
TEST(Catalogue, TextsAndInvalidKeys) {
  EXPECT_EQ(rv_msg::getMessageText("RVQBUSCA"), "Qual sua busca: ");
  EXPECT_EQ(rv_msg::getMessageText("RVFIM"), "Fim do programa");
  EXPECT_EQ(rv_msg::getMessageText("RVINIC"), "Programa de Pesquisa no YouTube - vers\xe3o ");
  EXPECT_EQ(rv_msg::getMessageText("RVULTPGV"), "\xdaltima p\xe1gina, voltando.");
  EXPECT_EQ(rv_msg::getMessageText("RVEDELIM"), "\xc1rea de dados n\xe3o delimitada");
  EXPECT_EQ(rv_msg::getMessageText("rvfim"), "--> Mensagem inv\xe1lida: rvfim");
  EXPECT_FALSE(rv_msg::getMessageText("RVPAG").empty());
}

// Traced here: mode 1 writes on row 1 and leaves the cursor at column 1 of row 2. Mode 2 ends two
// rows lower, at row 4. Mode 0 leaves the cursor just after the text, at column 18 of row 4. Mode
// -1 leaves the column where it was.
TEST(Catalogue, SpeakMessageWritesAsItsModeSays) {
  testenv::ScratchSettings env;
  fmwin::clearScreen();
  rv_msg::speakMessage("RVFIM", 1);
  EXPECT_EQ(rowText(1), "Fim do programa");
  EXPECT_EQ(fmwin::whereX(), 1);
  EXPECT_EQ(fmwin::whereY(), 2);
  rv_msg::speakMessage("RVOK", 2);
  EXPECT_EQ(fmwin::whereY(), 4);
  rv_msg::speakMessage("RVNUMLID", 0);
  EXPECT_EQ(fmwin::whereX(), 18);
  rv_msg::speakMessage("RVFIM", -1);
  EXPECT_EQ(fmwin::whereX(), 18);
  EXPECT_EQ(rowText(4), "Registros lidos:");
}

// historyAdd puts the newest query at index 0, and a repeat moves up instead of being stored
// twice. The settings keys "1", "2", ... mirror the list. Unused slots up to key "10" are written
// as empty, so the "ausente" default never comes back for them.
TEST(History, RepeatedQueriesMoveToTheFront) {
  testenv::ScratchSettings env;
  rv_main::searchHistory = {};
  rv_main::historyAdd("a");
  rv_main::historyAdd("b");
  rv_main::historyAdd("a");
  EXPECT_EQ(rv_main::searchHistory[0], "a");
  EXPECT_EQ(rv_main::searchHistory[1], "b");
  EXPECT_EQ(rv_main::searchHistory[2], "");
  EXPECT_EQ(FmCrt::readSetting("ROLVISTA", "1"), "a");
  EXPECT_EQ(FmCrt::readSetting("ROLVISTA", "2"), "b");
  EXPECT_EQ(FmCrt::readRawSetting("ROLVISTA", "3", "ausente", env.userIni()), "");
  EXPECT_EQ(FmCrt::readRawSetting("ROLVISTA", "10", "ausente", env.userIni()), "");
}

// An empty query changes nothing: the default returned for key "1" shows the key was never
// written.
TEST(History, AnEmptyQueryWritesNothing) {
  testenv::ScratchSettings env;
  rv_main::searchHistory = {};
  rv_main::searchHistory[0] = "x";
  rv_main::historyAdd("");
  EXPECT_EQ(rv_main::searchHistory[0], "x");
  EXPECT_EQ(FmCrt::readRawSetting("ROLVISTA", "1", "ausente", env.userIni()), "ausente");
}

// Eleven queries into ten slots: q11 ends at index 0, q2 at index 9, and q1 is gone.
TEST(History, TheTenthEntryDropsOut) {
  testenv::ScratchSettings env;
  rv_main::searchHistory = {};
  for (int i = 1; i <= 11; ++i) rv_main::historyAdd("q" + std::to_string(i));
  EXPECT_EQ(rv_main::searchHistory[0], "q11");
  EXPECT_EQ(rv_main::searchHistory[9], "q2");
}

// Digit-only values are taken as they are, 0 included, and capped at 1001, even when they
// overflow. Letters, a trailing letter, a sign or an empty value all give 30.
TEST(PageSize, SettingValues) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {{"30", 30}, {"1", 1}, {"0", 0}, {"1001", 1001}, {"1002", 1001},
               {"99999999999999999999", 1001}, {"abc", 30}, {"12a", 30}, {"-5", 30}, {"", 30}};
  for (const Case& c : cases) EXPECT_EQ(rv_main::pageSizeFromSetting(c.value), c.expected) << c.value;
}

// Ends the search service that rolvista started on that port.
void stopSearchService(const std::string& port) {
  // The trailing space in the pattern keeps port 80 from also matching a service started on port
  // 8080.
  for (pid_t pid : testenv::processesWith({"/rvbusca --auto --porta " + port + " "})) ::kill(pid, SIGTERM);
}

// Runs the real program headless with the given keys on standard input.
std::string runRolvista(const std::string& keys) {
  // The keys go into a real file, so the child's standard input reaches end of file right after
  // the last key.
  char tmpl[] = "/tmp/rolvista-in-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ssize_t n = ::write(fd, keys.data(), keys.size());
  (void)n;
  ::close(fd);
  std::string cmd = testenv::buildDir() + "/rolvista";
  int out[2];
  // Without a pipe the output is empty, and the calling test's find checks then fail.
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* in = std::freopen(tmpl, "r", stdin);
    (void)in;
    ::dup2(out[1], 1);
    // Only standard output may hold the pipe: a program rolvista starts would
    // inherit a second copy and keep the reader below waiting.
    ::close(out[1]);
    ::close(out[0]);
    ::setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
    ::execl(cmd.c_str(), cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // read returns 0 only when every write end is closed. That is why the child closes out[1] after
  // dup2 and the parent closes its own copy before this loop.
  std::string text;
  char buf[4096];
  ssize_t r;
  while ((r = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(r));
  ::close(out[0]);
  // The child is reaped so no zombie stays behind. The exit status is not checked; only the output
  // matters.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::unlink(tmpl);
  return text;
}

// A first start fills in the missing settings, such as DIRROLVISTA and QUANTOSPORBUSCA at 30, and
// stores the query in history slot 1 even though the search itself finds nothing. The keys are
// "gatos" and Enter to search, "n" to decline the install, and Esc to end.
TEST(Program, FirstStartRepairsSettingsAndKeepsTheQuery) {
  testenv::ScratchSettings env;
  // Enter searches: on a free local port, where rolvista starts its own search
  // service; its yt-dlp is missing, so nothing goes out, and it is stopped here.
  // The missing yt-dlp is offered an install first, which "n" declines.
  std::string port = std::to_string(testenv::freeLocalPort());
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + port);
  FmCrt::writeSetting("RVBUSCA", "YTDLP", env.root() + "/sem-yt-dlp");
  std::string out = runRolvista("gatos\nn\x1b");
  EXPECT_NE(out.find("O m\xc3\xb3" "dulo de v\xc3\xad" "deo n\xc3\xa3o est\xc3\xa1 instalado. Instalar agora? "),
            std::string::npos)
      << out;
  // The search service can outlive the program, so it is ended right after the run.
  stopSearchService(port);
  EXPECT_NE(out.find("Programa de Pesquisa no YouTube - vers\xc3\xa3o 6.2"), std::string::npos) << out;
  EXPECT_NE(out.find("Qual sua busca: "), std::string::npos);
  EXPECT_NE(out.find("Fim do programa"), std::string::npos);
  EXPECT_EQ(FmCrt::readRawSetting("ROLVISTA", "1", "", env.userIni()), "gatos");
  EXPECT_EQ(FmCrt::readRawSetting("ROLVISTA", "DIRROLVISTA", "", env.userIni()), "@/som/rolvista");
  EXPECT_EQ(FmCrt::readRawSetting("ROLVISTA", "QUANTOSPORBUSCA", "", env.userIni()), "30");
}

// Esc with "abc" typed ends the program before any search, so history key "1" keeps its "ausente"
// default.
TEST(Program, EscDoesNotSearchTypedText) {
  testenv::ScratchSettings env;
  runRolvista("abc\x1b");
  EXPECT_EQ(FmCrt::readRawSetting("ROLVISTA", "1", "ausente", env.userIni()), "ausente");
}

// The fake yt-dlp gives four results. Each "\x1b[B" is the terminal sequence for the down arrow.
TEST(Program, AHeadlessSearchReadsAsPlainLines) {
  testenv::ScratchSettings env;
  std::string port = std::to_string(testenv::freeLocalPort());
  FmCrt::writeSetting("ROLVISTA", "SERVIDORBUSCA", "127.0.0.1:" + port);
  FmCrt::writeSetting("RVBUSCA", "YTDLP", testenv::buildDir() + "/tests/fake_ytdlp");
  ::setenv("FAKE_YTDLP_TOTAL", "4", 1);
  // Down twice in the list, Esc back to the prompt, Esc to end.
  std::string out = runRolvista("gatos\n\x1b[B\x1b[B\x1b\x1b");
  ::unsetenv("FAKE_YTDLP_TOTAL");
  stopSearchService(port);
  // The output is split on '\n'; the piece after a final newline comes out as an empty line.
  std::vector<std::string> lines;
  for (size_t from = 0; from < out.size();) {
    size_t nl = out.find('\n', from);
    lines.push_back(out.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    from = nl == std::string::npos ? out.size() : nl + 1;
  }
  // Every line must be free of trailing spaces and at most 100 bytes long.
  for (const std::string& line : lines) {
    EXPECT_FALSE(!line.empty() && line.back() == ' ') << "[" << line << "]";
    EXPECT_LE(line.size(), 100u) << line;  // one row at most (UTF-8 bytes)
  }
  // Each result title must appear on exactly one line, and that line must name no other result.
  // This catches rows that are redrawn on every key or written over one another.
  for (int k = 1; k <= 4; ++k) {
    std::string title = "Resultado " + std::to_string(k) + " de gatos";
    int seen = 0;
    for (const std::string& line : lines) {
      if (line.find(title) != std::string::npos) {
        ++seen;
        for (int other = 1; other <= 4; ++other) {  // rows never run together
          if (other != k) {
            EXPECT_EQ(line.find("Resultado " + std::to_string(other) + " de"), std::string::npos) << line;
          }
        }
      }
    }
    EXPECT_EQ(seen, 1) << title << "\n" << out;  // written once, not again on every key
  }
}

}  // namespace
