// The console on a terminal: 80x25 cells drawn with xterm sequences in the
// console's RGB colours (true colour, or the nearest of 256), keys decoded
// from what the terminal sends (see term_keys.h). The terminal is put in raw
// mode with signals and flow control off, so Ctrl+C, Ctrl+Z, Ctrl+S and
// Ctrl+Q are keys, and it is given back as it was however the program ends:
// closeConsole, a plain exit, SIGINT/SIGTERM/SIGHUP (through the self-pipe
// and closeConsole) or a crash (restored from the fatal-signal handler).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/console_signals.h"
#include "platform/process.h"
#include "platform/term_keys.h"
#include "platform/terminal_backend.h"
#include "platform/text1252.h"

namespace platform {

namespace {

constexpr int kEscTimeoutMs = 50;
constexpr int kCols = 80;
constexpr int kRows = 25;
// Terminals usually start with 24 rows: there the screen is shown through a
// view one row shorter that follows the cursor.
constexpr int kViewRows = 24;
// How long a terminal gets to answer the request to grow before the user is
// told about its size.
constexpr int kGrowAnswerMs = 300;

// Requests on start: alternate screen, title saved, no autowrap, cursor
// hidden and underlined, focus reports, kitty keyboard protocol (report
// ambiguous keys as CSI u; its answer to the query tells that the terminal can
// report key releases), xterm modifyOtherKeys level 2.
// Bracketed paste marks a pasted text, which may be longer than the key queue.
constexpr char kEnter[] =
    "\x1b[?1049h\x1b[22;0t\x1b[?7l\x1b[?25l\x1b[4 q\x1b[?1004h\x1b[?2004h\x1b[>1u\x1b[?u\x1b[>4;2m\x1b[0m\x1b[2J";
// Every key as an escape code, with its release and its shifted form.
constexpr char kReleasesOn[] = "\x1b[=15;1u";
// Undoes all of it.
constexpr char kLeave[] =
    "\x1b[<u\x1b[>4;0m\x1b[?2004l\x1b[?1004l\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h\x1b[r\x1b[?1049l\x1b[23;0t";
constexpr char kPasteStart[] = "\x1b[200~";
constexpr char kPasteEnd[] = "\x1b[201~";

// What the fatal-signal handler and atexit need to give the terminal back.
struct RestoreState {
  std::atomic<bool> active{false};
  int inFd = 0;
  int outFd = 1;
  bool haveTermios = false;
  termios saved{};
  termios raw{};
};
RestoreState restoreState;

void restoreTerminalNow() {
  // Only async-signal-safe calls: this runs from signal handlers too.
  if (!restoreState.active.exchange(false)) return;
  ssize_t w = ::write(restoreState.outFd, kLeave, sizeof kLeave - 1);
  (void)w;
  if (restoreState.haveTermios) tcsetattr(restoreState.inFd, TCSAFLUSH, &restoreState.saved);
}

void onFatalSignal(int sig) {
  restoreTerminalNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

// SIGTSTP (sent by others: Ctrl+Z is a key here): give the terminal back
// and stop; once running again the event loop takes the terminal back.
void onStopSignal(int) {
  int saved = errno;
  restoreTerminalNow();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Running again (continued, or the stop was refused to an orphaned
  // process group): the event loop takes the terminal back.
  consoleSignals::requestRedraw();
  struct sigaction sa = {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  errno = saved;
}

void installFatalHandlers() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction sa = {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) sigaction(sig, &sa, nullptr);
  struct sigaction stop = {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  std::atexit(restoreTerminalNow);
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Text for an OSC string: no control characters may end it early.
std::string oscSafe(const std::string& utf8) {
  std::string out;
  for (char c : utf8)
    if (static_cast<uint8_t>(c) >= 32 && c != 127) out += c;
  return out;
}

void appendNumber(std::string& out, int v) {
  char buf[12];
  int n = 0;
  if (v == 0) buf[n++] = '0';
  while (v > 0) buf[n++] = static_cast<char>('0' + v % 10), v /= 10;
  while (n > 0) out += buf[--n];
}

// UTF-8 of every Windows-1252 byte as the terminal shows it: bytes without a
// glyph (controls, DEL, the undefined ones) draw as blanks.
struct GlyphTable {
  std::string utf8[256];
  GlyphTable() {
    for (int b = 0; b < 256; ++b) {
      char32_t cp = ansiToUnicode(static_cast<uint8_t>(b));
      if (cp < 32 || cp == 127 || (cp >= 0x80 && cp < 0xA0)) cp = ' ';
      appendUtf8(utf8[b], cp);
    }
  }
};
const GlyphTable& glyphs() {
  static GlyphTable t;
  return t;
}

InputEvent closeEvent() {
  InputEvent ev;
  ev.kind = InputEvent::Kind::Close;
  return ev;
}

class TerminalBackend : public ConsoleBackend {
 public:
  explicit TerminalBackend(const TerminalOptions& o) : opt_(o) {}
  ~TerminalBackend() override { close(); }

  const char* name() const override { return "terminal"; }
  bool open(const ConsoleConfig& cfg) override;
  void close() override;
  void drawRun(int row, int from, int to, const uint8_t* chars, const uint8_t* attrs,
               const Rgb* palette) override;
  void redrawAll(const uint8_t* chars, const uint8_t* attrs, const Rgb* palette) override;
  void present() override;
  void setTitle(const std::string& utf8) override;
  void showCaret(bool visible, int column, int row) override;
  void cursorAt(int column, int row) override;
  bool pollEvents(InputSink& sink, int timeoutMs) override;
  void wake() override { consoleSignals::wake(); }
  bool watchDescriptor(int fd) override {
    watchFd_ = fd;
    return true;
  }
  void setClipboard(const std::string& utf8) override;
  bool getClipboard(std::string& utf8) override;
  void beep() override { out_ += '\a'; }
  bool focused() const override { return focused_; }
  bool wantKeyReleases(bool on) override;
  bool runOnTerminal(const std::vector<std::string>& argv, const std::string& familyDir,
                     int& exitCode) override;

  std::string sizeWarning() const override;

 private:
  void checkSize();
  void askToGrow();
  int visibleRows() const { return partial_ ? kViewRows : kRows; }
  bool followCursor();
  void drawSizeWarning();
  void enterAgain();
  void takeTerminalBack();
  void waitForChild(pid_t pid, int& exitCode);
  void setPalette(const Rgb* palette);
  void emitColours(uint8_t attr);
  void moveTo(int row, int col);
  void flush();
  bool scrolledBy(int k) const;
  void decode(bool final, std::vector<InputEvent>& evs);
  bool takePasted(std::vector<InputEvent>& evs);

  TerminalOptions opt_;
  bool open_ = false;
  bool trueColour_ = true;
  bool osc_ = true;
  int savedStderr_ = -1;
  std::string out_;
  // want_: the cells as the console has them; shown_: as the terminal shows them.
  uint8_t wantChars_[kCols * kRows];
  uint8_t wantAttrs_[kCols * kRows];
  uint8_t shownChars_[kCols * kRows];
  uint8_t shownAttrs_[kCols * kRows];
  bool shownValid_ = false;
  bool dirtyRow_[kRows] = {};
  bool anyDirty_ = false;
  Rgb palette_[16] = {};
  bool havePalette_ = false;
  int sgrAttr_ = -1;  // attribute the terminal is drawing with; -1 unknown
  bool caretVisible_ = false;
  int caretCol_ = 0, caretRow_ = 0;
  bool caretDirty_ = false;
  bool focused_ = true;
  bool kitty_ = false;     // the terminal speaks the kitty keyboard protocol
  bool releases_ = false;  // key releases were asked for (the chord keyboard)
  std::chrono::steady_clock::time_point openedAt_;
  int watchFd_ = -1;  // another descriptor that ends a wait (braille keys)
  std::string clip_;
  bool hasClip_ = false;
  std::string in_;
  std::chrono::steady_clock::time_point inSince_;
  bool closeRequested_ = false;  // a SIGTERM/SIGHUP came while a child had the terminal
  bool pasting_ = false;  // between the marks of a bracketed paste
  // A terminal smaller than the console shows a warning instead of the cells
  // until it is large enough.
  int termCols_ = kCols, termRows_ = kRows;
  bool tooSmall_ = false;
  bool warningShown_ = false;
  bool warnPending_ = false;
  // A terminal one row short shows the rows top_ .. top_ + 23 of the screen;
  // the user is told so once.
  bool partial_ = false;
  bool partialTold_ = false;
  int top_ = 0;
  int cursorRow_ = 0;
  // The warning waits until the terminal had time to answer the request to grow.
  std::chrono::steady_clock::time_point warnAfter_;
};

void TerminalBackend::checkSize() {
  winsize ws{};
  bool known = ::ioctl(opt_.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
  termCols_ = known ? ws.ws_col : kCols;
  termRows_ = known ? ws.ws_row : kRows;
  bool small = termCols_ < kCols || termRows_ < kViewRows;
  bool partial = !small && termRows_ < kRows;
  if (small && !tooSmall_) warnPending_ = true;
  if (partial && !partialTold_) warnPending_ = true;
  if (partial != partial_) top_ = 0;
  tooSmall_ = small;
  partial_ = partial;
  warningShown_ = false;
}

// xterm's request to resize the text area; terminals that do not take it
// ignore it.
void TerminalBackend::askToGrow() {
  if (!tooSmall_ && !partial_) return;
  out_ += "\x1b[8;";
  appendNumber(out_, std::max(termRows_, kRows));
  out_ += ';';
  appendNumber(out_, std::max(termCols_, kCols));
  out_ += 't';
  warnAfter_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGrowAnswerMs);
}

std::string TerminalBackend::sizeWarning() const {
  static const std::string how =
      " Para aumentar, maximize a janela do terminal ou diminua a fonte com Ctrl+menos.";
  if (partial_)
    return "O terminal tem 24 linhas; a tela de 25 linhas aparece 24 por vez, sempre com a linha do "
           "cursor." + how;
  if (!tooSmall_) return {};
  return "O terminal tem " + std::to_string(termCols_) + " colunas e " + std::to_string(termRows_) +
         " linhas; o console precisa de 80 por 25." + how;
}

// The warning, broken into lines at blanks to fit the terminal's width.
void TerminalBackend::drawSizeWarning() {
  out_ += "\x1b[0m\x1b[2J\x1b[H";
  sgrAttr_ = -1;
  std::string text = sizeWarning(), line;
  size_t width = static_cast<size_t>(std::max(termCols_, 1));
  int row = 0;
  auto emit = [&] {
    if (row++ > 0) out_ += "\r\n";
    out_ += line.substr(0, width);
    line.clear();
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t blank = text.find(' ', pos);
    std::string word = text.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
    pos = blank == std::string::npos ? text.size() : blank + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) emit();
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) emit();
  warningShown_ = true;
  shownValid_ = false;
}

bool TerminalBackend::open(const ConsoleConfig& cfg) {
  if (open_) return true;
  if (opt_.requireTty && (!isatty(opt_.inFd) || !isatty(opt_.outFd))) return false;
  if (opt_.trueColour < 0) {
    const char* ct = std::getenv("COLORTERM");
    std::string v = ct ? ct : "";
    trueColour_ = v == "truecolor" || v == "24bit";
  } else {
    trueColour_ = opt_.trueColour == 1;
  }
  // The Linux virtual console has no title and no clipboard: what an OSC
  // string would leave there is text on the screen.
  const char* term = std::getenv("TERM");
  osc_ = !(term && std::strncmp(term, "linux", 5) == 0);
  restoreState.inFd = opt_.inFd;
  restoreState.outFd = opt_.outFd;
  restoreState.haveTermios = false;
  if (isatty(opt_.inFd) && tcgetattr(opt_.inFd, &restoreState.saved) == 0) {
    termios raw = restoreState.saved;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(opt_.inFd, TCSAFLUSH, &raw) == 0) restoreState.haveTermios = true;
    restoreState.raw = raw;
  }
  installFatalHandlers();
  consoleSignals::install();
  if (opt_.requireTty) {
    // Libraries write diagnostics on standard error; on the console's own
    // terminal they would tear the screen.
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) {
      savedStderr_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
      dup2(devnull, 2);
      ::close(devnull);
    }
  }
  restoreState.active = true;
  open_ = true;
  openedAt_ = std::chrono::steady_clock::now();
  out_.assign(kEnter);
  checkSize();
  askToGrow();
  setTitle(cfg.titleUtf8);
  shownValid_ = false;
  sgrAttr_ = -1;
  flush();
  return true;
}

void TerminalBackend::close() {
  if (!open_) return;
  open_ = false;
  flush();
  restoreTerminalNow();
  if (savedStderr_ >= 0) {
    dup2(savedStderr_, 2);
    ::close(savedStderr_);
    savedStderr_ = -1;
  }
}

void TerminalBackend::setPalette(const Rgb* palette) {
  if (havePalette_ && std::memcmp(palette_, palette, sizeof palette_) == 0) return;
  std::memcpy(palette_, palette, sizeof palette_);
  havePalette_ = true;
  shownValid_ = false;  // every colour may have changed
  sgrAttr_ = -1;
}

void TerminalBackend::drawRun(int row, int from, int to, const uint8_t* chars, const uint8_t* attrs,
                              const Rgb* palette) {
  if (row < 0 || row >= kRows) return;
  setPalette(palette);
  from = std::max(from, 0);
  to = std::min(to, kCols);
  if (to <= from) return;
  std::memcpy(wantChars_ + row * kCols + from, chars + row * kCols + from, to - from);
  std::memcpy(wantAttrs_ + row * kCols + from, attrs + row * kCols + from, to - from);
  dirtyRow_[row] = true;
  anyDirty_ = true;
}

void TerminalBackend::redrawAll(const uint8_t* chars, const uint8_t* attrs, const Rgb* palette) {
  setPalette(palette);
  std::memcpy(wantChars_, chars, sizeof wantChars_);
  std::memcpy(wantAttrs_, attrs, sizeof wantAttrs_);
  for (bool& d : dirtyRow_) d = true;
  anyDirty_ = true;
}

void TerminalBackend::emitColours(uint8_t attr) {
  if (sgrAttr_ == attr) return;
  sgrAttr_ = attr;
  const Rgb& f = palette_[attr & 15];
  const Rgb& b = palette_[attr >> 4];
  if (trueColour_) {
    out_ += "\x1b[38;2;";
    appendNumber(out_, f.r), out_ += ';', appendNumber(out_, f.g), out_ += ';', appendNumber(out_, f.b);
    out_ += ";48;2;";
    appendNumber(out_, b.r), out_ += ';', appendNumber(out_, b.g), out_ += ';', appendNumber(out_, b.b);
    out_ += 'm';
  } else {
    out_ += "\x1b[38;5;";
    appendNumber(out_, nearestXterm256(f));
    out_ += ";48;5;";
    appendNumber(out_, nearestXterm256(b));
    out_ += 'm';
  }
}

void TerminalBackend::moveTo(int row, int col) {
  out_ += "\x1b[";
  appendNumber(out_, row + 1);
  out_ += ';';
  appendNumber(out_, col + 1);
  out_ += 'H';
}

// The terminal's screen shows what we want shifted up by k rows.
bool TerminalBackend::scrolledBy(int k) const {
  return std::memcmp(wantChars_, shownChars_ + k * kCols, (kRows - k) * kCols) == 0 &&
         std::memcmp(wantAttrs_, shownAttrs_ + k * kCols, (kRows - k) * kCols) == 0;
}

void TerminalBackend::present() {
  // Once the terminal was given back (at exit, before this surface closed)
  // nothing more may be drawn on it.
  if (!open_ || !restoreState.active) return;
  if (tooSmall_) {
    // Rows drawn past the terminal's edge would land on one another.
    if (!warningShown_) drawSizeWarning();
    flush();
    return;
  }
  if (followCursor()) {
    shownValid_ = false;
    anyDirty_ = true;
  }
  if (anyDirty_) {
    if (shownValid_ && !partial_) {
      // A scrolled screen is scrolled on the terminal too (within rows 1-25):
      // a few bytes instead of every row again.
      // Worth it only when it spares more rows than it leaves to draw (a
      // mostly blank screen "matches" many shifts).
      int changed = 0;
      for (int row = 0; row < kRows; ++row)
        if (std::memcmp(wantChars_ + row * kCols, shownChars_ + row * kCols, kCols) != 0 ||
            std::memcmp(wantAttrs_ + row * kCols, shownAttrs_ + row * kCols, kCols) != 0)
          ++changed;
      for (int k = 1; k < kRows && changed > k + 1; ++k) {
        if (!scrolledBy(k)) continue;
        out_ += "\x1b[1;25r\x1b[25;1H";
        for (int i = 0; i < k; ++i) out_ += '\n';
        out_ += "\x1b[r";
        std::memmove(shownChars_, shownChars_ + k * kCols, (kRows - k) * kCols);
        std::memmove(shownAttrs_, shownAttrs_ + k * kCols, (kRows - k) * kCols);
        // The new rows hold whatever the terminal filled them with.
        std::memset(shownChars_ + (kRows - k) * kCols, 0, k * kCols);
        std::memset(shownAttrs_ + (kRows - k) * kCols, 0xFF, k * kCols);
        break;
      }
    }
    const GlyphTable& g = glyphs();
    for (int row = top_; row < top_ + visibleRows(); ++row) {
      if (!dirtyRow_[row] && shownValid_) continue;
      const uint8_t* wc = wantChars_ + row * kCols;
      const uint8_t* wa = wantAttrs_ + row * kCols;
      uint8_t* sc = shownChars_ + row * kCols;
      uint8_t* sa = shownAttrs_ + row * kCols;
      int col = 0;
      while (col < kCols) {
        if (shownValid_ && wc[col] == sc[col] && wa[col] == sa[col]) {
          ++col;
          continue;
        }
        int end = col + 1;
        // Extend over short stretches that are already right: one move
        // sequence costs more than a few cells.
        while (end < kCols) {
          if (!shownValid_ || wc[end] != sc[end] || wa[end] != sa[end]) {
            ++end;
            continue;
          }
          int same = end;
          while (same < kCols && same < end + 6 && wc[same] == sc[same] && wa[same] == sa[same]) ++same;
          if (same >= kCols || same >= end + 6) break;
          end = same;
        }
        moveTo(row - top_, col);
        for (int x = col; x < end; ++x) {
          emitColours(wa[x]);
          out_ += g.utf8[wc[x]];
          sc[x] = wc[x];
          sa[x] = wa[x];
        }
        col = end;
      }
    }
    for (bool& d : dirtyRow_) d = false;
    shownValid_ = true;
    anyDirty_ = false;
    caretDirty_ = true;
  }
  if (caretDirty_) {
    caretDirty_ = false;
    if (caretVisible_) {
      moveTo(caretRow_ - top_, caretCol_);
      out_ += "\x1b[?25h";
    } else {
      out_ += "\x1b[?25l";
    }
  }
  flush();
}

void TerminalBackend::flush() {
  if (!restoreState.active) {
    out_.clear();
    return;
  }
  size_t done = 0;
  while (done < out_.size()) {
    ssize_t w = ::write(opt_.outFd, out_.data() + done, out_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p = {opt_.outFd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  out_.clear();
}

void TerminalBackend::setTitle(const std::string& utf8) {
  if (!osc_) return;
  out_ += "\x1b]0;";
  out_ += oscSafe(utf8);
  out_ += '\a';
}

void TerminalBackend::showCaret(bool visible, int column, int row) {
  caretVisible_ = visible;
  if (visible) {
    caretCol_ = std::min(std::max(column, 0), kCols - 1);
    caretRow_ = std::min(std::max(row, 0), kRows - 1);
  }
  caretDirty_ = true;
}

void TerminalBackend::cursorAt(int column, int row) {
  (void)column;
  cursorRow_ = std::min(std::max(row, 0), kRows - 1);
}

// Moves the view of a short terminal so that it holds the cursor's row (the
// caret's while a key is awaited); true when it moved.
bool TerminalBackend::followCursor() {
  if (!partial_) return false;
  int row = caretVisible_ ? caretRow_ : cursorRow_;
  int top = top_;
  if (row < top) top = row;
  if (row >= top + kViewRows) top = row - kViewRows + 1;
  top = std::min(std::max(top, 0), kRows - kViewRows);
  if (top == top_) return false;
  top_ = top;
  return true;
}

void TerminalBackend::setClipboard(const std::string& utf8) {
  clip_ = utf8;
  hasClip_ = true;
  // OSC 52 reaches the desktop's clipboard where the terminal allows it.
  if (!osc_) return;
  out_ += "\x1b]52;c;";
  out_ += base64(utf8);
  out_ += '\a';
  flush();
}

bool TerminalBackend::getClipboard(std::string& utf8) {
  if (!hasClip_) return false;
  utf8 = clip_;
  return true;
}

void TerminalBackend::decode(bool final, std::vector<InputEvent>& evs) {
  for (;;) {
    if (pasting_) {
      if (!takePasted(evs)) return;
      continue;
    }
    size_t start = in_.find(kPasteStart);
    TermKeyOptions o;
    o.kittyKeyboard = &kitty_;
    o.final = final || start != std::string::npos;  // what came before the paste is whole
    size_t keys = start == std::string::npos ? in_.size() : start;
    size_t used = decodeTerminalInput(reinterpret_cast<const uint8_t*>(in_.data()), keys, o, evs);
    in_.erase(0, used);
    if (start == std::string::npos) return;
    in_.erase(0, in_.find(kPasteStart) + sizeof kPasteStart - 1);
    pasting_ = true;
  }
}

// Hands on the pasted text received so far as characters marked pasted (line
// ends and other controls become blanks); true when the paste ended.
bool TerminalBackend::takePasted(std::vector<InputEvent>& evs) {
  size_t end = in_.find(kPasteEnd);
  // Without the end mark, keep back what could be its beginning or an
  // unfinished UTF-8 character.
  size_t take = end != std::string::npos ? end : in_.size() > 8 ? in_.size() - 8 : 0;
  while (end == std::string::npos && take > 0 && (static_cast<uint8_t>(in_[take]) & 0xC0) == 0x80) --take;
  std::string ansi = utf8TypedToAnsi(std::string_view(in_).substr(0, take));
  for (char ch : ansi) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Char;
    ev.ch = static_cast<uint8_t>(ch);
    ev.pasted = true;
    evs.push_back(ev);
  }
  in_.erase(0, take);
  if (end == std::string::npos) return false;
  in_.erase(0, sizeof kPasteEnd - 1);
  pasting_ = false;
  return true;
}

// Key releases come with the kitty keyboard protocol's event types, every key
// reported as an escape code (letters too) with its shifted form. Right after
// start the terminal's answer to the protocol query may still be on its way:
// it gets a moment, and the bytes read meanwhile stay for decoding.
// Taking the terminal back (after a child had it, or a stop): the start
// requests again, with the key releases when they were asked for.
void TerminalBackend::enterAgain() {
  out_ += kEnter;
  if (releases_) out_ += kReleasesOn;
}

bool TerminalBackend::wantKeyReleases(bool on) {
  using Clock = std::chrono::steady_clock;
  if (!open_) return false;
  const auto deadline = openedAt_ + std::chrono::milliseconds(300);
  while (on && !kitty_ && Clock::now() < deadline) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd p{opt_.inFd, POLLIN, 0};
    if (::poll(&p, 1, std::max(left, 0)) <= 0) break;
    char buf[256];
    ssize_t n = ::read(opt_.inFd, buf, sizeof buf);
    if (n <= 0) break;
    if (in_.empty()) inSince_ = Clock::now();
    in_.append(buf, static_cast<size_t>(n));
    std::vector<InputEvent> ignored;
    TermKeyOptions o;
    o.kittyKeyboard = &kitty_;
    decodeTerminalInput(reinterpret_cast<const uint8_t*>(in_.data()), in_.size(), o, ignored);
  }
  if (!kitty_) return false;
  releases_ = on;
  out_ += on ? kReleasesOn : "\x1b[=1;1u";
  flush();
  return true;
}

bool TerminalBackend::pollEvents(InputSink& sink, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  present();
  const auto start = Clock::now();
  bool any = false;
  for (;;) {
    int wait = timeoutMs;
    if (!in_.empty()) {
      // An unfinished sequence (a lone Esc) waits for the rest a short while.
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - inSince_).count();
      int left = static_cast<int>(std::max<long>(0, kEscTimeoutMs - waited));
      wait = wait < 0 ? left : std::min(wait, left);
    }
    if (timeoutMs > 0 && in_.empty()) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      wait = static_cast<int>(std::max<long>(0, timeoutMs - spent));
    }
    if (warnPending_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(warnAfter_ - Clock::now()).count();
      int until = static_cast<int>(std::max<long>(0, left));
      wait = wait < 0 ? until : std::min(wait, until);
    }
    pollfd fds[3] = {{opt_.inFd, POLLIN, 0}, {consoleSignals::readFd(), POLLIN, 0}, {watchFd_, POLLIN, 0}};
    int r = ::poll(fds, 3, wait);
    if (r < 0 && errno != EINTR) return any;
    std::vector<InputEvent> evs;
    if (closeRequested_) {
      closeRequested_ = false;
      evs.push_back(closeEvent());
    }
    // A signal, wake() or the watched descriptor.
    const bool woken = r > 0 && (fds[1].revents || fds[2].revents);
    if (woken) {
      bool resized;
      if (consoleSignals::drain(resized)) evs.push_back(closeEvent());
      if (resized && open_ && !restoreState.active) {
        // Continued after a stop: take the terminal again.
        if (restoreState.haveTermios) tcsetattr(opt_.inFd, TCSAFLUSH, &restoreState.raw);
        restoreState.active = true;
        enterAgain();
      }
      if (resized) {
        checkSize();
        // The terminal may have cleared or reflowed: draw everything again.
        shownValid_ = false;
        sgrAttr_ = -1;
        out_ += "\x1b[0m\x1b[2J";
        for (bool& d : dirtyRow_) d = true;
        anyDirty_ = true;
        present();
      }
    }
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[1024];
      ssize_t n = ::read(opt_.inFd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // The terminal went away.
        evs.push_back(closeEvent());
      } else if (n > 0) {
        if (in_.empty()) inSince_ = Clock::now();
        in_.append(buf, static_cast<size_t>(n));
        decode(false, evs);
      }
    } else if (!in_.empty() &&
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - inSince_).count() >=
                   kEscTimeoutMs) {
      decode(true, evs);
    }
    if (warnPending_ && Clock::now() >= warnAfter_) {
      warnPending_ = false;
      if (partial_) partialTold_ = true;
      if (partial_ || tooSmall_) {
        InputEvent ev;
        ev.kind = InputEvent::Kind::TooSmall;
        evs.push_back(ev);
      }
    }
    for (const InputEvent& ev : evs) {
      if (ev.kind == InputEvent::Kind::FocusGained) focused_ = true;
      if (ev.kind == InputEvent::Kind::FocusLost) focused_ = false;
      sink.onInput(ev);
      any = true;
    }
    if (any || woken || timeoutMs == 0) return any;
    if (timeoutMs > 0 &&
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() >= timeoutMs)
      return any;
  }
}

bool TerminalBackend::runOnTerminal(const std::vector<std::string>& argv, const std::string& familyDir,
                                    int& exitCode) {
  exitCode = -1;
  if (!open_ || !restoreState.active || !isatty(opt_.inFd)) return false;
  present();
  restoreTerminalNow();  // normal screen, the modes the terminal had before
  if (savedStderr_ >= 0) dup2(savedStderr_, 2);
  SpawnOptions o;
  o.hidden = false;
  o.familyDir = familyDir;
  o.foregroundTerminal = opt_.inFd;
  pid_t pid = spawnProgram(argv, o);
  if (pid > 0) waitForChild(pid, exitCode);
  if (savedStderr_ >= 0) {
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, 2), ::close(devnull);
  }
  takeTerminalBack();
  return true;
}

// Waits for the child that has the terminal, keeping an eye on the signals
// that ask this program to end: they are passed on to the child, and the
// console ends once the terminal is back.
void TerminalBackend::waitForChild(pid_t pid, int& exitCode) {
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG | WUNTRACED);
    if (r == pid && WIFSTOPPED(st)) {
      // Stopped from its own terminal (Ctrl+Z): nobody else could start it
      // again, so it goes on.
      ::kill(-pid, SIGCONT);
      continue;
    }
    if (r == pid) {
      exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return;
    }
    if (r < 0 && errno != EINTR) return;
    pollfd p = {consoleSignals::readFd(), POLLIN, 0};
    if (::poll(&p, p.fd >= 0 ? 1 : 0, 50) > 0) {
      bool resized;
      if (consoleSignals::drain(resized) && !closeRequested_) {
        closeRequested_ = true;
        ::kill(-pid, SIGTERM);
      }
    }
  }
}

void TerminalBackend::takeTerminalBack() {
  // This process is in the background now: asking for the terminal would
  // stop it with SIGTTOU unless that is blocked.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(opt_.inFd, getpgrp());
  if (restoreState.haveTermios) tcsetattr(opt_.inFd, TCSAFLUSH, &restoreState.raw);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  restoreState.active = true;
  in_.clear();
  focused_ = true;
  enterAgain();
  shownValid_ = false;
  sgrAttr_ = -1;
  for (bool& d : dirtyRow_) d = true;
  anyDirty_ = true;
  present();
}

}  // namespace

int nearestXterm256(Rgb c) {
  static const int levels[6] = {0, 95, 135, 175, 215, 255};
  auto nearestLevel = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(levels[i] - v) < std::abs(levels[best] - v)) best = i;
    return best;
  };
  int ri = nearestLevel(c.r), gi = nearestLevel(c.g), bi = nearestLevel(c.b);
  auto dist = [&](int r, int g, int b) {
    return (r - c.r) * (r - c.r) + (g - c.g) * (g - c.g) + (b - c.b) * (b - c.b);
  };
  int cube = 16 + 36 * ri + 6 * gi + bi;
  int cubeDist = dist(levels[ri], levels[gi], levels[bi]);
  int avg = (c.r + c.g + c.b) / 3;
  int gi2 = avg < 8 ? 0 : avg > 238 ? 23 : (avg - 8) / 10;
  int grey = 8 + 10 * gi2;
  if (dist(grey, grey, grey) < cubeDist) return 232 + gi2;
  return cube;
}

std::unique_ptr<ConsoleBackend> makeTerminalBackend(const TerminalOptions& options) {
  return std::make_unique<TerminalBackend>(options);
}

std::unique_ptr<ConsoleBackend> makeTerminalBackend() { return makeTerminalBackend(TerminalOptions{}); }

}  // namespace platform
