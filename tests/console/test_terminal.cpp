// The terminal side of the console: the key decoder, the terminal surface on
// pipes, a program run headless through pipes, and a program run in a real
// terminal (tmux) end to end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/FmCrt_console.h"
#include "platform/process.h"
#include "platform/term_keys.h"
#include "platform/terminal_backend.h"
#include "platform/text1252.h"
#include "tests/support/test_env.h"
#include "tests/support/tmux_session.h"

using platform::InputEvent;

namespace {

// Turns one event into a short label so a whole decode can be compared as one string. Char gives
// "C" and its code, KeyDown gives the key name with ":" and the character when one is set, and the
// other kinds have fixed words. Modifiers are added last, always in the order +s, +c, +a, so
// Ctrl+Alt+F9 reads "F9+c+a".
std::string describe(const InputEvent& e) {
  using K = InputEvent::Kind;
  std::string s;
  switch (e.kind) {
    case K::Char: s = "C" + std::to_string(e.ch); break;
    case K::KeyDown: {
      // The table is indexed by the numeric value of the key enum, so its entries must stay in the
      // same order as the enum's members; an entry out of place would make every later key print
      // under the wrong name.
      static const char* names[] = {"None", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
                                    "F11", "F12", "Ins", "Del", "Home", "End", "PgUp", "PgDn", "Up",
                                    "Down", "Left", "Right", "Cancel", "Letter", "Digit", "Space", "Other"};
      s = names[static_cast<int>(e.vkey)];
      // The character is added as one byte, so a letter key reads "Letter:A" and a Space key reads
      // "Space: " with the blank after the colon.
      if (e.ch) s += std::string(":") + static_cast<char>(e.ch);
      break;
    }
    case K::MouseLeft: s = "MouseL"; break;
    case K::MouseRight: s = "MouseR"; break;
    case K::MouseMiddle: s = "MouseM"; break;
    case K::WheelUp: s = "WheelUp"; break;
    case K::WheelDown: s = "WheelDown"; break;
    case K::FocusGained: s = "FocusIn"; break;
    case K::FocusLost: s = "FocusOut"; break;
    case K::Close: s = "Close"; break;
    case K::KeyUp: s = "KeyUp"; break;
    case K::TooSmall: s = "TooSmall"; break;
  }
  if (e.mods.shift) s += "+s";
  if (e.mods.ctrl) s += "+c";
  if (e.mods.alt) s += "+a";
  return s;
}

// Runs the decoder on the bytes and joins the labels of its events with single spaces. With final
// false the decoder may keep back an unfinished tail, and the count it consumed is reported
// through used when a pointer is given. lfIsEnter decodes a bare LF as Enter, as in piped input.
std::string decode(const std::string& in, bool final = true, bool lfIsEnter = false, size_t* used = nullptr) {
  platform::TermKeyOptions o;
  o.final = final;
  o.lfIsEnter = lfIsEnter;
  std::vector<InputEvent> evs;
  // The return value is the number of bytes consumed; the events are appended to evs in the order
  // the bytes arrived.
  size_t n = platform::decodeTerminalInput(reinterpret_cast<const uint8_t*>(in.data()), in.size(), o, evs);
  if (used) *used = n;
  std::string s;
  for (const auto& e : evs) s += (s.empty() ? "" : " ") + describe(e);
  return s;
}

// Every case is decoded in one call with final set, so a trailing lone Esc is complete. Characters
// come out as Windows-1252 codes: UTF-8 ç gives 231, the euro sign gives 128, a character with no
// Windows-1252 form gives nothing, and a byte that is not valid UTF-8 is taken as a Windows-1252
// byte. Key releases give no event, except a released letter, which gives KeyUp.
TEST(TerminalKeys, Decoding) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"text", "a", "C97"},
      {"UTF-8 letter", "\xC3\xA7", "C231"},
      {"euro", "\xE2\x82\xAC", "C128"},
      {"no Windows-1252 form is left out", "a\xF0\x9F\x98\x80" "b", "C97 C98"},
      {"Windows-1252 byte that is not UTF-8", "\xE7x", "C231 C120"},
      {"DEL is Backspace", "\x7F", "C8"},
      {"BS is Ctrl+Backspace", "\x08", "C8+c"},
      {"CR is Enter", "\r", "C13"},
      {"LF is Ctrl+J", "\n", "C13+c"},
      {"Ctrl+C is a key", "\x03", "C3+c"},
      {"Tab", "\t", "C9"},
      {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", "Up Down Right Left"},
      {"application cursor keys", "\x1bOA\x1bOH", "Up Home"},
      {"Ctrl+Left", "\x1b[1;5D", "Left+c"},
      {"Shift+Home", "\x1b[1;2H", "Home+s"},
      {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", "F1 F2 F3 F4"},
      {"Ctrl+F1", "\x1b[1;5P", "F1+c"},
      {"F3 as 13~", "\x1b[13~", "F3"},
      {"F5 and F12", "\x1b[15~\x1b[24;5~", "F5 F12+c"},
      {"Ctrl+Alt+F9", "\x1b[20;7~", "F9+c+a"},
      {"Shift+Insert", "\x1b[2;2~", "Ins+s"},
      {"Delete PgUp PgDn", "\x1b[3~\x1b[5~\x1b[6~", "Del PgUp PgDn"},
      {"Shift+Tab", "\x1b[Z", "C9+s"},
      {"focus", "\x1b[I\x1b[O", "FocusIn FocusOut"},
      {"Alt as Esc prefix", "\x1b" "a\x1bZ\x1b" "1", "Letter:A+a Letter:Z+a Digit:1+a"},
      {"Alt+Backspace", "\x1b\x7F", "C8+a"},
      {"Alt+accented letter", "\x1b\xC3\xA9", "C233+a"},
      {"Esc Esc", "\x1b\x1b", "C27+a"},
      {"lone Esc at the end", "\x1b", "C27"},
      {"kitty Ctrl+A", "\x1b[97;5u", "C1+c"},
      {"kitty Alt+A", "\x1b[97;3u", "Letter:A+a"},
      {"kitty Ctrl+Shift+A", "\x1b[97;6u", "C1+s+c"},
      {"kitty Esc", "\x1b[27u", "C27"},
      {"kitty Ctrl+Enter", "\x1b[13;5u", "C13+c"},
      {"kitty Ctrl+Backspace", "\x1b[127;5u", "C8+c"},
      {"kitty keypad Up", "\x1b[57419u", "Up"},
      {"kitty key release", "\x1b[97;5:3u", ""},
      {"kitty letter as a key", "\x1b[102u", "Letter:F C102"},
      {"kitty letter released", "\x1b[102;1:3u", "KeyUp"},
      {"kitty Space repeated", "\x1b[32;1:2u", "Space:  C32"},
      {"kitty shifted key", "\x1b[49:33;2u", "C33+s"},
      {"kitty flags reply", "\x1b[?1u", ""},
      {"modifyOtherKeys Ctrl+A", "\x1b[27;5;97~", "C1+c"},
      {"modifyOtherKeys Ctrl+Enter", "\x1b[27;5;13~", "C13+c"},
      {"modifyOtherKeys Alt+x", "\x1b[27;3;120~", "Letter:X+a"},
      {"SGR mouse", "\x1b[<0;10;5M\x1b[<2;1;1M\x1b[<1;1;1M\x1b[<0;10;5m", "MouseL MouseR MouseM"},
      {"SGR wheel", "\x1b[<64;1;1M\x1b[<65;1;1M", "WheelUp WheelDown"},
      {"bracketed paste marks", "\x1b[200~x\x1b[201~", "C120"},
  };
  // The case name goes into the failure message, so a failing row of the table can be found.
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.want) << c.name;
}

TEST(TerminalKeys, OverlongSequenceIsDroppedAndTheRestDecoded) {
  // The junk goes; what follows a malformed sequence still arrives.
  std::string in = "\x1b[" + std::string(100, '1') + "A";
  // A "b" follows the 100-digit sequence, and it must still decode to C98 after the overlong
  // sequence is thrown away.
  std::string out = decode(in + "b");
  EXPECT_NE(out.find("C98"), std::string::npos);
  EXPECT_EQ(out.find("Up"), std::string::npos);
}

// With final false, the decoder stops before a tail that might still grow into a sequence. For
// "a\x1bO" it consumes 1 byte, the "a". For "ab\xE2\x82", which is two letters and the start of a
// three-byte character, it consumes 2.
TEST(TerminalKeys, UnfinishedSequencesWaitForMoreBytes) {
  struct Case {
    std::string in;
    size_t used;
  } cases[] = {{"\x1b", 0}, {"\x1b[", 0}, {"\x1b[1;5", 0}, {"a\x1bO", 1}, {"\xC3", 0}, {"ab\xE2\x82", 2}};
  for (const Case& c : cases) {
    // The value 99 matches no expected count, so a decode that never writes through the pointer
    // fails the check.
    size_t used = 99;
    decode(c.in, false, false, &used);
    EXPECT_EQ(used, c.used) << c.in;
    decode(c.in, true, false, &used);  // final: everything is used
    EXPECT_EQ(used, c.in.size()) << c.in;
  }
}

TEST(TerminalKeys, PipelineLineEnds) {
  // When LF counts as Enter, each of LF, CR LF and a lone CR gives exactly one plain Enter (C13),
  // with no Ctrl.
  EXPECT_EQ(decode("a\nb\r\nc\r", true, true), "C97 C13 C98 C13 C99 C13");
  size_t used;
  decode("a\r", false, true, &used);  // a CR may be the start of CR LF
  // Only the "a" is consumed; the CR is kept back until the next byte shows whether it begins a CR
  // LF pair.
  EXPECT_EQ(used, 1u);
}

// The terminal surface on pipes -------------------------------------------------------

struct Collect : platform::InputSink {
  // Every delivered event is kept in arrival order, so a test can check both how many arrived and
  // their order.
  std::vector<InputEvent> events;
  void onInput(const InputEvent& ev) override { events.push_back(ev); }
};

// Opens the terminal backend on two pipes in place of a tty. The test writes keys into in_[1] and
// the backend reads them from in_[0]. The backend writes into out_[1] and the test reads out_[0].
// The output pipe is non-blocking, so reading it collects what has been written so far and then
// returns.
class TerminalPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setting TERM makes every run start from the same terminal type, whatever TERM the shell that
    // runs the tests has.
    setenv("TERM", "xterm-256color", 1);
    ASSERT_EQ(pipe2(in_, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    // The backend is closed before the pipes, so the sequences it writes on closing still have an
    // open pipe to go to.
    if (term) term->close();
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) ::close(fd);
  }
  // A trueColour of 1 draws with 24-bit colours and 0 falls back to the 256-colour palette.
  // requireTty false lets the backend open on pipes. The title has a BEL inside it, which the
  // backend must keep out of the title sequence it sends.
  void open(int trueColour) {
    platform::TerminalOptions o;
    o.inFd = in_[0];
    o.outFd = out_[1];
    o.requireTty = false;
    o.trueColour = trueColour;
    term = platform::makeTerminalBackend(o);
    platform::ConsoleConfig cfg;
    cfg.titleUtf8 = "T\xC3\xADtulo\x07";
    ASSERT_TRUE(term->open(cfg));
  }
  // Reads until the empty non-blocking pipe returns -1, so each call drains the output. Calling it
  // between steps throws away what came before, and the next check sees only the newer output.
  std::string output() {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out_[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  // Writes the bytes as keystrokes into the backend's input pipe; a short write fails the test at
  // once.
  void type(const std::string& s) { ASSERT_EQ(::write(in_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::unique_ptr<platform::ConsoleBackend> term;
  // The screen has 80 columns by 25 rows, so 2000 cells, each with one Windows-1252 character
  // byte.
  uint8_t chars[2000];
  // There is one attribute per cell: the low four bits pick the foreground from the palette and
  // the high four the background. For example, 0x1F is foreground 15 (255,255,255) on background 1
  // (0,0,255).
  uint8_t attrs[2000];
  // These are the 16 colours the attribute nibbles index into; they are converted to RGB or to the
  // nearest 256-colour code when drawn.
  platform::Rgb palette[16] = {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0},
                               {142, 0, 142}, {68, 34, 34}, {192, 192, 192}, {40, 40, 40},
                               {128, 128, 255}, {128, 255, 128}, {128, 255, 255}, {255, 128, 128},
                               {255, 128, 255}, {255, 255, 0}, {255, 255, 255}};
};

// Key releases (the braille chords) only where the terminal answers the
// kitty keyboard query; asking switches every key to escape codes.
TEST_F(TerminalPipes, KeyReleasesOnlyWhereTheTerminalReportsThem) {
  open(1);
  // Opening sends the keyboard-protocol query; the pipe gives no reply.
  EXPECT_NE(output().find("\x1b[?u"), std::string::npos);
  // With no reply, releases cannot be turned on, so the call returns false.
  EXPECT_FALSE(term->wantKeyReleases(true));  // nothing answered
  term->close();
  term.reset();
  // The reply and then an "x" are queued before the second open, so that open finds the answer
  // already waiting.
  type("\x1b[?1ux");
  open(1);
  // The startup output is drained, so the next read holds only the flags change.
  output();
  EXPECT_TRUE(term->wantKeyReleases(true));
  // Turning releases on pushes keyboard flags 15, and turning them off goes back to flags 1.
  EXPECT_NE(output().find("\x1b[=15;1u"), std::string::npos);
  EXPECT_TRUE(term->wantKeyReleases(false));
  EXPECT_NE(output().find("\x1b[=1;1u"), std::string::npos);
  // The key typed while the answer was awaited is still there.
  struct Sink : platform::InputSink {
    std::string got;
    void onInput(const InputEvent& e) override { got += describe(e); }
  } sink;
  // The "x" that followed the reply must still reach the sink, so reading the reply must not
  // consume the keys after it.
  term->pollEvents(sink, 100);
  EXPECT_EQ(sink.got, "C120");
}

TEST_F(TerminalPipes, DrawsInRgbWithUtf8TextAndASafeTitle) {
  open(1);
  std::string start = output();
  EXPECT_NE(start.find("\x1b]0;T\xC3\xADtulo\a"), std::string::npos);  // the BEL inside was dropped
  // These are requests the backend makes at start: focus reporting, and pushing a
  // keyboard-protocol level.
  EXPECT_NE(start.find("\x1b[?1004h"), std::string::npos);
  EXPECT_NE(start.find("\x1b[>1u"), std::string::npos);
  std::memset(chars, ' ', sizeof chars);
  std::memset(attrs, 0x1F, sizeof attrs);
  // Offset 80 is row 2, column 1. The bytes are Windows-1252 a, ç, ú, c, a, r and 0x81, and they
  // must come out as UTF-8 "açúcar" followed by a blank.
  std::memcpy(chars + 80, "a\xE7\xFA\x63\x61r\x81", 7);
  term->redrawAll(chars, attrs, palette);
  term->present();
  std::string out = output();
  // Attribute 0x1F resolves to palette entries 15 and 1, written as one 24-bit foreground and
  // background sequence.
  EXPECT_NE(out.find("\x1b[38;2;255;255;255;48;2;0;0;255m"), std::string::npos);
  EXPECT_NE(out.find("a\xC3\xA7\xC3\xBA" "car "), std::string::npos);  // 0x81 has no glyph: blank
  // Only what changed is sent again.
  chars[85] = 'R';
  term->drawRun(1, 5, 6, chars, attrs, palette);
  term->present();
  out = output();
  EXPECT_NE(out.find("\x1b[2;6HR"), std::string::npos) << out;
  // Fewer than 40 bytes means only the changed cell was sent, not its row or the whole screen.
  EXPECT_LT(out.size(), 40u);
}

TEST_F(TerminalPipes, ScrollingMovesTheTerminalScreenInsteadOfRedrawingIt) {
  open(1);
  // Each row holds one letter, picked by the row number: row 1 is all "a" and row 25 is all "y".
  for (int i = 0; i < 2000; ++i) chars[i] = static_cast<uint8_t>('a' + (i / 80) % 26);
  std::memset(attrs, 0x07, sizeof attrs);
  term->redrawAll(chars, attrs, palette);
  term->present();
  output();
  // The screen content moves up one row and row 25 becomes blank, which is exactly one line of
  // scrolling.
  std::memmove(chars, chars + 80, 1920);
  std::memset(chars + 1920, ' ', 80);
  term->redrawAll(chars, attrs, palette);
  term->present();
  std::string out = output();
  // The expected output sets the scroll region to rows 1 to 25, moves to row 25, sends one LF to
  // scroll, and resets the region. The size limit proves the 2000 cells were not sent again.
  EXPECT_NE(out.find("\x1b[1;25r\x1b[25;1H\n\x1b[r"), std::string::npos);
  EXPECT_LT(out.size(), 200u);
}

// A terminal that starts smaller than the console is asked to grow to it.
TEST(TerminalSize, ASmallTerminalIsAskedToGrow) {
  struct Case {
    int cols, rows;
    const char* request;  // nullptr: none
  } cases[] = {{80, 24, "\x1b[8;25;80t"}, {60, 40, "\x1b[8;40;80t"}, {80, 25, nullptr}, {120, 50, nullptr}};
  for (const Case& c : cases) {
    // This is the standard sequence for getting a pseudo-terminal master ready: open it, grant it,
    // then unlock it.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(c.cols);
    ws.ws_row = static_cast<unsigned short>(c.rows);
    // The size is set on the master before the slave is opened, so the backend reads that size
    // when it opens.
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    platform::TerminalOptions o;
    o.inFd = slave;
    o.outFd = slave;
    o.requireTty = false;
    auto term = platform::makeTerminalBackend(o);
    ASSERT_TRUE(term->open(platform::ConsoleConfig{}));
    std::string out;
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    // Reads until 200 ms pass with nothing new, or until the title sequence shows up, whichever
    // comes first.
    while (::poll(&p, 1, 200) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      if (out.find("\x1b]0;") != std::string::npos) break;  // the title comes after the start requests
    }
    term->close();
    ::close(slave);
    ::close(master);
    if (c.request)
      EXPECT_NE(out.find(c.request), std::string::npos) << c.cols << "x" << c.rows;
    else
      EXPECT_EQ(out.find("\x1b[8;"), std::string::npos) << c.cols << "x" << c.rows;
  }
}

TEST_F(TerminalPipes, FallsBackTo256Colours) {
  open(0);
  output();
  std::memset(chars, 'x', sizeof chars);
  std::memset(attrs, 0x4E, sizeof attrs);  // yellow on red
  term->redrawAll(chars, attrs, palette);
  term->present();
  // Yellow and red are the palette's (255,255,0) and (255,0,0), written as 256-colour codes for
  // the foreground and background.
  EXPECT_NE(output().find("\x1b[38;5;226;48;5;196m"), std::string::npos);
  // These are two grey palette entries, with the 256-colour indices the nearest-colour search must
  // pick for them.
  EXPECT_EQ(platform::nearestXterm256({40, 40, 40}), 235);
  EXPECT_EQ(platform::nearestXterm256({192, 192, 192}), 250);
}

TEST_F(TerminalPipes, KeysAndTheEscTimeout) {
  open(1);
  Collect sink;
  // Ctrl+Right and a "z" arrive in one write and must come out as two events from one poll.
  type("\x1b[1;5Cz");
  EXPECT_TRUE(term->pollEvents(sink, 1000));
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(describe(sink.events[0]), "Right+c");
  EXPECT_EQ(describe(sink.events[1]), "C122");
  sink.events.clear();
  // A lone Esc could be the start of a sequence. The backend waits at least 40 ms for more bytes
  // before it reports Esc, even when the poll has no time limit.
  type("\x1b");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(term->pollEvents(sink, -1));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(describe(sink.events[0]), "C27");
  EXPECT_GE(ms, 40);
  sink.events.clear();
  EXPECT_FALSE(term->pollEvents(sink, 20));  // nothing typed: the timeout
  ::close(in_[1]);  // the terminal went away
  in_[1] = -1;
  // End of input on the key pipe is reported as a single Close event.
  term->pollEvents(sink, 1000);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(describe(sink.events[0]), "Close");
}

TEST_F(TerminalPipes, ClosingGivesTheTerminalBack) {
  open(1);
  output();
  term->close();
  std::string out = output();
  // Closing must leave the alternate screen, pop the keyboard flags it pushed, and show the cursor
  // again.
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(out.find("\x1b[<u"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
  // The reset after closing leaves term empty, so TearDown does not close the backend a second
  // time.
  term.reset();
}

// The headless surface with its standard streams on pipes -----------------------------

class HeadlessStreams : public ::testing::Test {
 protected:
  // The headless backend uses the process's standard input and output, so fds 0 and 1 are pointed
  // at pipes. Copies of the real ones are saved first so TearDown can put them back. The backend
  // is created only after the redirection.
  void SetUp() override {
    ASSERT_EQ(pipe2(in_, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    savedIn_ = dup(0);
    savedOut_ = dup(1);
    dup2(in_[0], 0);
    dup2(out_[1], 1);
    headless = platform::makeHeadlessBackend();
    ASSERT_TRUE(headless->open({}));
  }
  void TearDown() override {
    // The real standard streams are restored before any descriptor is closed, so nothing later in
    // the test process writes to a closed pipe.
    dup2(savedIn_, 0);
    dup2(savedOut_, 1);
    for (int fd : {in_[0], in_[1], out_[0], out_[1], savedIn_, savedOut_})
      if (fd >= 0) ::close(fd);
  }
  std::string output() {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  int in_[2] = {-1, -1}, out_[2] = {-1, -1};
  int savedIn_ = -1, savedOut_ = -1;
  std::unique_ptr<platform::ConsoleBackend> headless;
};

// Two bytes are waiting, but the polls with timeouts 0 and 10 read nothing. Only a poll with no
// time limit reads, and it takes one key per call. After the writer closes, the next such poll
// reports Close.
TEST_F(HeadlessStreams, OnlyAWaitForAKeyReadsInputOneKeyAtATime) {
  ASSERT_EQ(::write(in_[1], "ab", 2), 2);
  Collect sink;
  EXPECT_FALSE(headless->pollEvents(sink, 0));   // keyPressed
  EXPECT_FALSE(headless->pollEvents(sink, 10));  // waitMessage
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(headless->pollEvents(sink, -1));
  EXPECT_TRUE(headless->pollEvents(sink, -1));
  ::close(in_[1]);
  in_[1] = -1;
  EXPECT_TRUE(headless->pollEvents(sink, -1));
  ASSERT_EQ(sink.events.size(), 3u);
  EXPECT_EQ(describe(sink.events[0]), "C97");
  EXPECT_EQ(describe(sink.events[1]), "C98");
  EXPECT_EQ(describe(sink.events[2]), "Close");  // the end of input
}

TEST_F(HeadlessStreams, WrittenTextBecomesUtf8LinesOnStandardOutput) {
  // A CR LF, a bare LF and a bare CR each become one newline. BEL, BS and Tab are dropped, which
  // is why "y\a\b\tz" comes out as "yz".
  std::string text = "a\xE7\xE3o\r\nlinha\nx\ry\a\b\tz\r\n";
  headless->writeText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  headless->present();
  EXPECT_EQ(output(), "a\xC3\xA7\xC3\xA3o\nlinha\nx\nyz\n");
  // The undefined bytes stand for C1 controls (OSC, DCS...): never written.
  text = "\x9D" "52;c;x\x07\x90q\x81\x8D\x8F\x80\r\n";
  headless->writeText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  headless->present();
  // 0x80 is the euro sign in Windows-1252 and becomes its three UTF-8 bytes. The bytes 0x81, 0x8D,
  // 0x8F, 0x90 and 0x9D, and the BEL, leave nothing.
  EXPECT_EQ(output(), "52;c;xq\xE2\x82\xAC\n");
}

// Whole programs ------------------------------------------------------------------------------

std::string demoProgram() { return testenv::buildDir() + "/tests/fmwin_demo"; }

TEST(HeadlessProgram, CopiesTheScreenToStandardOutputAndEndsWithTheInput) {
  testenv::ScratchSettings settings;
  // The interface setting NENHUMA makes the program run headless, so both streams can be files.
  setenv("FALMIRA_INTERFACE", "NENHUMA", 1);
  std::string in = settings.root() + "/in", out = settings.root() + "/out";
  // The input is a UTF-8 ç, an Up, a Ctrl+Left and an LF. They come out in the same order as the
  // "tecla" lines, with ç as 231 and the LF as Enter, 13.
  testenv::writeFile(in, "a\xC3\xA7\x1b[A\x1b[1;5D\n");
  platform::SpawnOptions o;
  o.stdinFile = in;
  o.stdoutFile = out;
  pid_t pid = platform::spawnProgram({demoProgram()}, o);
  ASSERT_GT(pid, 0);
  int code = -1;
  // The wait gives up after 20000 ms, so a program stuck waiting for input fails the test and does
  // not hang it.
  ASSERT_TRUE(platform::waitProgram(pid, 20000, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testenv::readFile(out),
            "Console de demonstra\xC3\xA7\xC3\xA3o - a\xC3\xA7\xC3\xBA" "car\n"
            "Teclas:\n"
            "tecla 97\n"
            "tecla 231\n"
            "tecla 0 72\n"
            "tecla 0 115 ctrl\n"
            "tecla 13\n");
}

// tmux: a real terminal for the terminal surface, on a server of our own.
class TmuxProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without tmux there is no real terminal to run in, so the test is skipped instead of failed.
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  }
  // Runs one tmux command against this test's own server; when outFile is given, the command's
  // output is saved there.
  int run(std::vector<std::string> args, const std::string& outFile = {}) {
    return tmux.run(std::move(args), outFile);
  }
  std::string screen() { return tmux.screen(); }
  // Polls the pane's screen for up to 10 s until the text appears.
  bool waitFor(const std::string& text) { return tmux.waitFor(text, 10000); }
  testenv::ScratchSettings settings;
  testenv::TmuxSession tmux{settings.root()};
};

TEST_F(TmuxProgram, DrawsDecodesKeysAndGivesTheTerminalBack) {
  // The pane runs the program directly; it stays after the program ends so
  // its status and what the terminal shows then can be read.
  ASSERT_EQ(run({"new-session", "-d", "-s", "t", "-x", "100", "-y", "30", "env", "FALMIRA_INTERFACE=TERMINAL",
                 "XDG_CONFIG_HOME=" + settings.root() + "/config", demoProgram()}),
            0);
  // The pane is kept after the program exits, so its exit status and final screen can still be
  // read.
  run({"set-option", "-t", "t", "remain-on-exit", "on"});
  ASSERT_TRUE(waitFor("Teclas:")) << screen();
  EXPECT_NE(screen().find("Console de demonstra\xC3\xA7\xC3\xA3o"), std::string::npos);
  run({"send-keys", "-t", "t", "F5", "C-Left", "M-x", "C-c", "C-h", "BSpace"});
  // The line for the last key sent is waited for, so the lines for the keys before it have arrived
  // as well.
  ASSERT_TRUE(waitFor("tecla 8")) << screen();
  std::string s = screen();
  EXPECT_NE(s.find("tecla 0 63\n"), std::string::npos) << s;
  EXPECT_NE(s.find("tecla 0 115 ctrl"), std::string::npos) << s;
  EXPECT_NE(s.find("tecla 0 45 alt"), std::string::npos) << s;
  EXPECT_NE(s.find("tecla 3 ctrl"), std::string::npos) << s;
  EXPECT_NE(s.find("tecla 127 ctrl"), std::string::npos) << s;
  run({"send-keys", "-t", "t", "Escape"});
  // tmux marks the pane dead when the program closes the terminal (it may
  // learn the exit status only later: when it has it, it must be 0).
  std::string status;
  // Asks tmux up to 200 times, 50 ms apart, until the pane status starts with "1:", meaning the
  // pane is dead.
  for (int i = 0; i < 200 && status.rfind("1:", 0) != 0; ++i) {
    std::string f = settings.root() + "/status";
    run({"display-message", "-p", "-t", "t", "#{pane_dead}:#{pane_dead_status}"}, f);
    status = testenv::readFile(f);
    while (!status.empty() && status.back() == '\n') status.pop_back();
    if (status.rfind("1:", 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(status == "1:" || status == "1:0") << status << screen();
  // The demo's text is gone, so the program left the alternate screen before it exited.
  EXPECT_EQ(screen().find("Teclas:"), std::string::npos) << screen();  // the alternate screen was left
}

TEST_F(TmuxProgram, RoteiraInABusyLoopEndsWhenItsTerminalCloses) {
  std::string script = settings.root() + "/laco.rot";
  // The script adds 1 to n and jumps back to its label forever, so it never waits for input. Only
  // the closing of its terminal can end it.
  testenv::writeFile(script, "@a\nsoma n 1\ndesvia @a\n");
  ASSERT_EQ(run({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "env", "FALMIRA_INTERFACE=TERMINAL",
                 "XDG_CONFIG_HOME=" + settings.root() + "/config", testenv::buildDir() + "/roteira", script}),
            0);
  // The program itself, not tmux, whose command line names the script too.
  std::vector<pid_t> pids;
  for (int i = 0; i < 200 && pids.empty(); ++i) {
    for (pid_t pid : testenv::processesWith({"roteira", script})) {
      char exe[4096] = {};
      ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
      // Only a process whose executable path ends in "/roteira" is the program; the tmux server,
      // which shares the command line, fails this check.
      if (n > 8 && std::string(exe, static_cast<size_t>(n)).ends_with("/roteira")) pids.push_back(pid);
    }
    if (pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(pids.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside its loop
  // Killing the session closes the program's terminal while it is inside its loop.
  run({"kill-session", "-t", "t"});
  bool ended = false;
  for (int i = 0; i < 20 && !ended; ++i) {
    // The program counts as ended when signal 0 can no longer reach it, or when its stat shows
    // state Z, which means it exited but has not yet been reaped.
    ended = ::kill(pids[0], 0) != 0 || testenv::readFile("/proc/" + std::to_string(pids[0]) + "/stat")
                                                 .find(") Z") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended) << "roteira still runs a second after its terminal closed";
  // The process is killed outright so that a failing run does not leave it looping.
  if (!ended) ::kill(pids[0], SIGKILL);
}

// Waits until the speech log holds the text.
bool heardIn(const std::string& log, const std::string& text) {
  // Checks the log up to 200 times, 50 ms apart, which gives about 10 s; spoken text is logged
  // after the prefix "texto: ".
  for (int i = 0; i < 200; ++i) {
    if (testenv::readFile(log).find("texto: " + text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// This sentence ends both size messages, the one for a terminal too small and the one for a 24-row
// terminal.
const std::string kHowToGrow =
    " Para aumentar, maximize a janela do terminal ou diminua a fonte com Ctrl+menos.";

TEST_F(TmuxProgram, ASmallTerminalIsToldOnceAndTheScreenIsRightWhenItGrows) {
  std::string log = settings.root() + "/fala.log";
  // Speech is logged to a file under the scratch root, so what the program says can be read back.
  FmCrt::writeSetting("FALMIRA", "REGISTROFALA", log);
  std::string script = settings.root() + "/tela.rot";
  // The script writes two lines and waits for a key, then writes "fim " with that key and waits
  // again, so the program stays open for the checks.
  testenv::writeFile(script, "escreve \"linha um\"\nescreve \"linha dois\"\nle k &\nescreve \"fim \" k\nle j &\n");
  ASSERT_EQ(run({"new-session", "-d", "-s", "t", "-x", "80", "-y", "20", "env", "FALMIRA_INTERFACE=TERMINAL",
                 "XDG_CONFIG_HOME=" + settings.root() + "/config", testenv::buildDir() + "/roteira", script}),
            0);
  const std::string warning = "O terminal tem 80 colunas e 20 linhas; o console precisa de 80 por 25." + kHowToGrow;
  ASSERT_TRUE(waitFor("o console precisa de 80 por 25")) << screen();
  // While the terminal is too small, the warning is shown and the console's screen is not.
  EXPECT_EQ(screen().find("linha um"), std::string::npos) << screen();
  EXPECT_TRUE(heardIn(log, warning)) << testenv::readFile(log);
  run({"resize-window", "-t", "t", "-x", "80", "-y", "25"});
  ASSERT_TRUE(waitFor("linha dois")) << screen();
  std::string s = screen();
  EXPECT_EQ(s.find("precisa de 80 por 25"), std::string::npos) << s;
  // After the resize, the console's rows start at the top of the terminal.
  EXPECT_EQ(s.rfind("linha um\nlinha dois\n", 0), 0u) << s;
  run({"send-keys", "-t", "t", "x"});
  ASSERT_TRUE(waitFor("fim x")) << screen();
  std::string said = testenv::readFile(log);
  // The first and last places the warning is found are the same, so it was said only once, even
  // after the terminal grew and a key was read.
  EXPECT_EQ(said.find(warning), said.rfind(warning)) << said;  // once
  // This key satisfies the script's last read, so the program can finish.
  run({"send-keys", "-t", "t", "y"});
}

// The size terminals start with: the screen is drawn through 24 rows that
// follow the cursor, and the user hears once how to see all 25.
TEST_F(TmuxProgram, A24RowTerminalShowsTheCursorsRowsAndSaysHowToGrow) {
  std::string log = settings.root() + "/fala.log";
  FmCrt::writeSetting("FALMIRA", "REGISTROFALA", log);
  std::string script = settings.root() + "/tela.rot";
  std::string text;
  // The script writes "linha 1" to "linha 24" on rows 1 to 24, then "abaixo" on row 25, waits for
  // a key, jumps to row 1, column 1 and writes "topo".
  for (int i = 1; i <= 24; ++i) text += "escreve \"linha " + std::to_string(i) + "\"\n";
  text += "escreve \"abaixo\" &\nle k &\ntela @1,1\nescreve \"topo \" k &\nle j &\n";
  testenv::writeFile(script, text);
  ASSERT_EQ(run({"new-session", "-d", "-s", "t", "-x", "80", "-y", "24", "env", "FALMIRA_INTERFACE=TERMINAL",
                 "XDG_CONFIG_HOME=" + settings.root() + "/config", testenv::buildDir() + "/roteira", script}),
            0);
  // The cursor waits on row 25: the view holds rows 2 to 25.
  ASSERT_TRUE(waitFor("abaixo")) << screen();
  std::string s = screen();
  // The 24-row view begins at the console's row 2, so that row 25, which holds the cursor, is
  // visible.
  EXPECT_EQ(s.rfind("linha 2\n", 0), 0u) << s;
  EXPECT_NE(s.find("linha 24\nabaixo"), std::string::npos) << s;
  const std::string told =
      "O terminal tem 24 linhas; a tela de 25 linhas aparece 24 por vez, sempre com a linha do cursor." + kHowToGrow;
  EXPECT_TRUE(heardIn(log, told)) << testenv::readFile(log);
  // Back at the first row, the view goes up with it.
  run({"send-keys", "-t", "t", "x"});
  ASSERT_TRUE(waitFor("topo x")) << screen();
  // After the jump to row 1, the view moves up, so "topo x" is the first thing in the pane.
  EXPECT_EQ(screen().rfind("topo x", 0), 0u) << screen();
  std::string said = testenv::readFile(log);
  EXPECT_EQ(said.find(told), said.rfind(told)) << said;  // once
  run({"send-keys", "-t", "t", "y"});
}

TEST_F(TmuxProgram, APasteLongerThanTheKeyQueueArrivesWhole) {
  std::string out = settings.root() + "/colado.txt";
  std::string script = settings.root() + "/colar.rot";
  testenv::writeFile(script, "escreve \"cole:\" &\nle edita x\nabre #1 \"" + out +
                                 "\" &\nescreve #1 x\nfecha #1\nescreve \"gravado\"\nle k &\n");
  ASSERT_EQ(run({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "env", "FALMIRA_INTERFACE=TERMINAL",
                 "XDG_CONFIG_HOME=" + settings.root() + "/config", testenv::buildDir() + "/roteira", script}),
            0);
  ASSERT_TRUE(waitFor("cole:")) << screen();
  std::string text;
  // Cycles through the letters a to z and puts a space after every seventh letter (i = 0, 7,
  // 14...), until there are at least 300 bytes.
  for (int i = 0; text.size() < 300; ++i) text += std::string(1, static_cast<char>('a' + i % 26)) + (i % 7 ? "" : " ");
  text.resize(290);
  // The 10 characters "ação 12345" bring the 290 up to 300 characters, which is 302 bytes of
  // UTF-8.
  text += "a\xC3\xA7\xC3\xA3o 12345";  // 300 characters, two of them accented
  run({"set-buffer", "-b", "colar", text});
  // With -p, tmux wraps the paste in bracketed-paste marks if the program asked for them.
  run({"paste-buffer", "-p", "-b", "colar", "-t", "t"});
  ASSERT_TRUE(waitFor("a\xC3\xA7\xC3\xA3o 12345")) << screen();  // the field shows the paste's end
  run({"send-keys", "-t", "t", "Enter"});
  ASSERT_TRUE(waitFor("gravado")) << screen();
  // The file must hold the whole paste converted to Windows-1252, followed by the CR LF that
  // writing the line adds.
  EXPECT_EQ(testenv::readFile(out), platform::utf8ToAnsi(text) + "\r\n");
}

}  // namespace
