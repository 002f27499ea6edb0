// The console in a desktop window: SDL2 with SDL2_ttf. The 80x25 cells are
// drawn into a texture (runs of equal attribute, only what changed) from a
// glyph atlas of the 256 Windows-1252 characters stretched to the cell size,
// as a font created with an explicit height and width would be. Each present
// composes the cells, the image overlay, the magnifier strip and the caret.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/console_backend.h"
#include "platform/window_control.h"
#include "platform/process.h"
#include "platform/text1252.h"

namespace platform {

namespace {

// The console's window while it is open (for setWindowVisible).
SDL_Window* liveWindow = nullptr;

// The fixed grid; the window and every cell texture are these counts times the cell size.
constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr Uint64 kFrameMs = 15;
constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* kDefaultBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

// An empty path counts as unreadable, so an empty fc-match result falls through to the default.
bool fileReadable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// The font file fontconfig picks for a family name (fc-match, run with an
// argument vector); empty when there is none.
std::string fcMatch(const std::string& family) {
  std::string program = findProgram("fc-match");
  if (program.empty()) return {};
  const char* tmpdir = std::getenv("TMPDIR");
  // mkstemp replaces the XXXXXX in place, so name ends up holding the created file's path.
  std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/falmira-fonte-XXXXXX";
  std::string name = tmpl;
  int fd = mkstemp(name.data());
  if (fd < 0) return {};
  ::close(fd);
  SpawnOptions o;
  o.stdoutFile = name;
  // The %{file} format makes fc-match print only the matched font's path.
  pid_t pid = spawnProgram({program, "-f", "%{file}", family}, o);
  std::string result;
  int code = -1;
  // The output is read only when the program started and exited with code 0 within the wait; its
  // first line is the path.
  if (pid > 0 && waitProgram(pid, 3000, code) && code == 0) {
    std::ifstream in(name, std::ios::binary);
    std::getline(in, result);
  }
  // The temporary file is removed whether or not the match succeeded.
  unlink(name.c_str());
  return result;
}

// An empty face gives the default (the bold one when wanted and readable), else fontconfig's
// monospace; a face with a slash is a file path; any other is a family name for fc-match. An
// unreadable result falls back to the default.
std::string resolveFont(const std::string& face, bool bold) {
  std::string def = bold && fileReadable(kDefaultBoldFont) ? kDefaultBoldFont : kDefaultFont;
  if (face.empty()) return fileReadable(def) ? def : fcMatch("monospace");
  if (face.find('/') != std::string::npos) return fileReadable(face) ? face : def;
  std::string found = fcMatch(face);
  return fileReadable(found) ? found : def;
}

InputEvent makeEvent(InputEvent::Kind kind, Modifiers mods = {}) {
  InputEvent ev;
  ev.kind = kind;
  ev.mods = mods;
  return ev;
}

// Only the left Alt counts as Alt: the right one is AltGr on the Brazilian
// keyboard (/, ?, degree, ordinals...), whose characters must come as text.
Modifiers modsOf(Uint16 m) {
  Modifiers mods;
  mods.shift = m & KMOD_SHIFT;
  mods.ctrl = m & KMOD_CTRL;
  mods.alt = m & KMOD_LALT;
  return mods;
}

// Keys with their own meaning map to a VKey; Ctrl+Pause counts as Cancel, plain Pause as None.
VKey vkeyOf(SDL_Keycode k, Uint16 mod) {
  switch (k) {
    case SDLK_F1: return VKey::F1;
    case SDLK_F2: return VKey::F2;
    case SDLK_F3: return VKey::F3;
    case SDLK_F4: return VKey::F4;
    case SDLK_F5: return VKey::F5;
    case SDLK_F6: return VKey::F6;
    case SDLK_F7: return VKey::F7;
    case SDLK_F8: return VKey::F8;
    case SDLK_F9: return VKey::F9;
    case SDLK_F10: return VKey::F10;
    case SDLK_F11: return VKey::F11;
    case SDLK_F12: return VKey::F12;
    case SDLK_INSERT: return VKey::Insert;
    case SDLK_DELETE: return VKey::Delete;
    case SDLK_HOME: return VKey::Home;
    case SDLK_END: return VKey::End;
    case SDLK_PAGEUP: return VKey::PageUp;
    case SDLK_PAGEDOWN: return VKey::PageDown;
    case SDLK_UP: return VKey::Up;
    case SDLK_DOWN: return VKey::Down;
    case SDLK_LEFT: return VKey::Left;
    case SDLK_RIGHT: return VKey::Right;
    case SDLK_CANCEL: return VKey::Cancel;
    case SDLK_PAUSE: return (mod & KMOD_CTRL) ? VKey::Cancel : VKey::None;
    case SDLK_SPACE: return VKey::Space;
    default: break;
  }
  // With NumLock on, keypad keys skip this table and end as None.
  if (!(mod & KMOD_NUM)) {  // the keypad as cursor keys
    switch (k) {
      case SDLK_KP_8: return VKey::Up;
      case SDLK_KP_2: return VKey::Down;
      case SDLK_KP_4: return VKey::Left;
      case SDLK_KP_6: return VKey::Right;
      case SDLK_KP_7: return VKey::Home;
      case SDLK_KP_1: return VKey::End;
      case SDLK_KP_9: return VKey::PageUp;
      case SDLK_KP_3: return VKey::PageDown;
      case SDLK_KP_0: return VKey::Insert;
      case SDLK_KP_PERIOD: return VKey::Delete;
      default: break;
    }
  }
  // The letter and digit keycodes are contiguous lowercase ASCII values, so a range test is
  // enough.
  if (k >= SDLK_a && k <= SDLK_z) return VKey::Letter;
  if (k >= SDLK_0 && k <= SDLK_9) return VKey::Digit;
  return VKey::None;
}

// The cell texture cells_ keeps the drawn grid across frames, chars_ and attrs_ mirror what it
// shows so redraws can skip unchanged rows, and dirty_ marks that the window needs composing
// again. Drawing calls only update the texture; present or a poll composes and shows it.
class SdlBackend : public ConsoleBackend {
 public:
  ~SdlBackend() override { close(); }
  const char* name() const override { return "janela"; }
  bool open(const ConsoleConfig& cfg) override;
  void close() override;
  void drawRun(int row, int from, int to, const uint8_t* chars, const uint8_t* attrs,
               const Rgb* palette) override;
  void redrawAll(const uint8_t* chars, const uint8_t* attrs, const Rgb* palette) override;
  void present() override;
  void setTitle(const std::string& utf8) override;
  void showCaret(bool visible, int column, int row) override;
  bool pollEvents(InputSink& sink, int timeoutMs) override;
  void wake() override;
  void setClipboard(const std::string& utf8) override { SDL_SetClipboardText(utf8.c_str()); }
  bool getClipboard(std::string& utf8) override;
  void setImage(const Image* image, int x, int y) override;
  int cellWidth() const override { return cellW_; }
  int cellHeight() const override { return cellH_; }
  bool focused() const override { return focused_; }
  bool wantKeyReleases(bool) override { return true; }
  void setMagnifierStrip(const MagnifierStrip* strip) override;
  bool saveScreenshot(const std::string& bmpPath) override;

 private:
  bool makeAtlas(TTF_Font* font);
  void presentNow();
  bool rowEquals(int row, const uint8_t* chars, const uint8_t* attrs, int from) const;
  void drawCells(int row, int from, int to);
  void drawText(const std::string& ansi, int x, int y, int w, int h, Rgb fg, Rgb bg);
  void compose();
  void handle(const SDL_Event& e, InputSink& sink);

  // Set only at the end of a fully successful open; drawRun, redrawAll, setImage and the present
  // paths return early without it.
  bool open_ = false;
  // True only when this backend called TTF_Init, so close quits TTF only then.
  bool ownsTtf_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* atlas_ = nullptr;
  SDL_Texture* cells_ = nullptr;
  SDL_Texture* spare_ = nullptr;  // the other half of a scroll
  Uint64 lastPresent_ = 0;
  SDL_Texture* image_ = nullptr;
  int imageW_ = 0, imageH_ = 0, imageX_ = 0, imageY_ = 0;
  // ascent_ is where the caret bar sits, in pixels from the top of a cell.
  int cellW_ = 0, cellH_ = 0, ascent_ = 0;
  uint8_t chars_[kCols * kRows] = {};
  uint8_t attrs_[kCols * kRows] = {};
  Rgb palette_[16] = {};
  bool dirty_ = true;
  bool caretVisible_ = false;
  int caretCol_ = 0, caretRow_ = 0;
  bool focused_ = true;
  bool hasStrip_ = false;
  MagnifierStrip strip_;
  // User event type that wake pushes to interrupt a wait; 0 until open registers it.
  Uint32 wakeEvent_ = 0;
};

bool SdlBackend::open(const ConsoleConfig& cfg) {
  if (open_) return true;
  // SIGINT and SIGTERM become SDL_QUIT, which ends the program through the
  // event loop; SIGHUP is routed the same way below.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  // SIGHUP takes over SIGTERM's handler only when one is installed; with the default or ignored
  // disposition it is left alone.
  struct sigaction term = {};
  if (sigaction(SIGTERM, nullptr, &term) == 0 && term.sa_handler != SIG_DFL && term.sa_handler != SIG_IGN)
    sigaction(SIGHUP, &term, nullptr);
  // TTF already initialised elsewhere is reused and left running on close.
  if (!TTF_WasInit()) {
    if (TTF_Init() != 0) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      return false;
    }
    ownsTtf_ = true;
  }
  SDL_Rect area{0, 0, 1024, 734};
  // When the usable area cannot be read, 1024x734 is used, which yields a 13x28 cell below.
  if (SDL_GetDisplayUsableBounds(0, &area) != 0 || area.w <= 0 || area.h <= 0) area = {0, 0, 1024, 734};
  // Without a configured size the cell scales with the usable area from 13x28 at 1024x734:
  // 1920x1050 gives 1920/1024*13 = 24 and 1050/734*28 = 40 after truncation.
  cellW_ = cfg.fontWidth > 0 ? cfg.fontWidth : static_cast<int>(area.w / 1024.0 * 13);
  cellH_ = cfg.fontHeight > 0 ? cfg.fontHeight : static_cast<int>(area.h / 734.0 * 28);
  cellW_ = std::clamp(cellW_, 4, 200);
  cellH_ = std::clamp(cellH_, 6, 400);

  bool bold = cfg.fontWeight >= 600;
  std::string path = resolveFont(cfg.fontFace, bold);
  TTF_Font* font = path.empty() ? nullptr : TTF_OpenFont(path.c_str(), cellH_);
  // A resolved font that fails to open is replaced by the regular default once.
  if (!font && path != kDefaultFont) {
    path = kDefaultFont;
    font = TTF_OpenFont(path.c_str(), cellH_);
  }
  if (!font) {
    close();
    return false;
  }
  // Size the font so one line fills the cell height.
  int lineH = TTF_FontHeight(font);
  if (lineH > 0 && lineH != cellH_) {
    // The point size is rescaled by cell height over line height, assuming the line grows with it:
    // cellH 28 with a 33-pixel line gives 28*28/33 = 23 pt.
    int pt = std::max(4, cellH_ * cellH_ / lineH);
    TTF_CloseFont(font);
    font = TTF_OpenFont(path.c_str(), pt);
    if (!font) {
      close();
      return false;
    }
  }
  // Any file other than the bold default gets TTF's synthetic bold style.
  if (bold && path != kDefaultBoldFont) TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  // The ascent is scaled to the cell height and kept at least 2 pixels above the cell bottom, so
  // the 2-pixel caret drawn there stays inside the cell; an ascent of 22 on a 28-pixel line in a
  // 28-pixel cell gives 22.
  ascent_ = std::min(TTF_FontAscent(font) * cellH_ / std::max(1, TTF_FontHeight(font)), cellH_ - 2);

  Uint32 flags = SDL_WINDOW_RESIZABLE;
  if (cfg.maximized) flags |= SDL_WINDOW_MAXIMIZED;
  window_ = SDL_CreateWindow(cfg.titleUtf8.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             kCols * cellW_, kRows * cellH_, flags);
  liveWindow = window_;
  if (!window_) {
    TTF_CloseFont(font);
    close();
    return false;
  }
  // As with the console of the family: never larger than its 80x25 cells.
  SDL_SetWindowMaximumSize(window_, kCols * cellW_, kRows * cellH_);
  SDL_SetWindowMinimumSize(window_, 16 * cellW_, 4 * cellH_);
  // Blitting cells is what the software renderer does well, and it never
  // lands on a slow emulated OpenGL (no GPU, Xvfb). SDL_RENDER_DRIVER in the
  // environment still chooses another.
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  // cells_ and spare_ are render targets, so a renderer that supports target textures is asked for
  // first, with the software renderer as the fallback.
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_TARGETTEXTURE);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  bool ok = renderer_ && makeAtlas(font);
  TTF_CloseFont(font);
  if (ok) {
    cells_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                               kCols * cellW_, kRows * cellH_);
    spare_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                               kCols * cellW_, kRows * cellH_);
    // A missing spare_ is allowed: redrawAll then skips its scroll shortcut.
    ok = cells_ != nullptr;
  }
  if (!ok) {
    close();
    return false;
  }
  wakeEvent_ = SDL_RegisterEvents(1);
  SDL_StartTextInput();
  // The window may open without focus; compose hides the caret until it gains it.
  focused_ = (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  open_ = true;
  dirty_ = true;
  return true;
}

// The atlas is a 16x16 sheet of cells where byte b sits at column b % 16, row b / 16, so 'A' (65)
// is at column 1, row 4. Glyphs are white on a transparent sheet so drawText can tint them with a
// colour mod, and each is stretched to exactly one cell.
bool SdlBackend::makeAtlas(TTF_Font* font) {
  SDL_Surface* sheet = SDL_CreateRGBSurfaceWithFormat(0, 16 * cellW_, 16 * cellH_, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!sheet) return false;
  SDL_FillRect(sheet, nullptr, SDL_MapRGBA(sheet->format, 255, 255, 255, 0));
  SDL_Color white{255, 255, 255, 255};
  for (int b = 33; b < 256; ++b) {
    char32_t cp = ansiToUnicode(static_cast<uint8_t>(b));
    // DEL, the C1 controls and the no-break space keep transparent cells, like bytes 0 to 32, so
    // they draw as background only.
    if (cp == 127 || (cp >= 0x80 && cp < 0xA0) || cp == 0xA0) continue;
    std::string utf8;
    appendUtf8(utf8, cp);
    SDL_Surface* g = TTF_RenderUTF8_Blended(font, utf8.c_str(), white);
    if (!g) continue;
    // Without blending the blit copies the glyph's alpha into the sheet instead of blending it
    // onto transparent pixels.
    SDL_SetSurfaceBlendMode(g, SDL_BLENDMODE_NONE);
    SDL_Rect dst{(b % 16) * cellW_, (b / 16) * cellH_, cellW_, cellH_};
    SDL_BlitScaled(g, nullptr, sheet, &dst);
    SDL_FreeSurface(g);
  }
  atlas_ = SDL_CreateTextureFromSurface(renderer_, sheet);
  SDL_FreeSurface(sheet);
  if (!atlas_) return false;
  // Blending lets each glyph's alpha fall over the background drawText paints first.
  SDL_SetTextureBlendMode(atlas_, SDL_BLENDMODE_BLEND);
  return true;
}

// Each handle is checked and then reset to null, so a second close finds nothing to destroy, as
// when the destructor follows a failed open.
void SdlBackend::close() {
  if (image_) SDL_DestroyTexture(image_);
  if (cells_) SDL_DestroyTexture(cells_);
  if (spare_) SDL_DestroyTexture(spare_);
  spare_ = nullptr;
  if (atlas_) SDL_DestroyTexture(atlas_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) {
    SDL_StopTextInput();
    if (liveWindow == window_) liveWindow = nullptr;
    SDL_DestroyWindow(window_);
  }
  image_ = cells_ = atlas_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  if (ownsTtf_) TTF_Quit();
  ownsTtf_ = false;
  // Checking SDL_WasInit as well covers failures inside open, where open_ is still false but the
  // subsystems were started.
  if (open_ || SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  open_ = false;
}

// The background covers w pixels per byte for the whole string, then a glyph is copied for each
// byte above 32; 5 bytes at w 13 fill 65 pixels.
void SdlBackend::drawText(const std::string& ansi, int x, int y, int w, int h, Rgb fg, Rgb bg) {
  SDL_Rect back{x, y, w * static_cast<int>(ansi.size()), h};
  SDL_SetRenderDrawColor(renderer_, bg.r, bg.g, bg.b, 255);
  SDL_RenderFillRect(renderer_, &back);
  // The colour mod tints the white atlas glyphs with the foreground.
  SDL_SetTextureColorMod(atlas_, fg.r, fg.g, fg.b);
  for (size_t i = 0; i < ansi.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(ansi[i]);
    if (b <= 32) continue;
    SDL_Rect src{(b % 16) * cellW_, (b / 16) * cellH_, cellW_, cellH_};
    SDL_Rect dst{x + static_cast<int>(i) * w, y, w, h};
    SDL_RenderCopy(renderer_, atlas_, &src, &dst);
  }
}

// Draws cells [from, to) of a row into the cell texture (the render target
// at the time), one run per attribute.
void SdlBackend::drawCells(int row, int from, int to) {
  // The low nibble of an attribute picks the foreground, the high nibble the background: attrs
  // 0x07 0x07 0x1F at x 0 to 2 draw runs [0,2) and [2,3), the second with palette 15 on palette 1.
  int x = from;
  while (x < to) {
    uint8_t attr = attrs_[row * kCols + x];
    int end = x + 1;
    while (end < to && attrs_[row * kCols + end] == attr) ++end;
    std::string run(reinterpret_cast<const char*>(chars_ + row * kCols + x), static_cast<size_t>(end - x));
    drawText(run, x * cellW_, row * cellH_, cellW_, cellH_, palette_[attr & 15], palette_[attr >> 4]);
    x = end;
  }
}

void SdlBackend::drawRun(int row, int from, int to, const uint8_t* chars, const uint8_t* attrs,
                         const Rgb* palette) {
  // Clips to the grid, copies the source run into the mirror, then draws only those cells into
  // cells_ and sets the window back as the target.
  if (!open_ || row < 0 || row >= kRows) return;
  from = std::max(from, 0);
  to = std::min(to, kCols);
  if (to <= from) return;
  std::memcpy(palette_, palette, sizeof palette_);
  std::memcpy(chars_ + row * kCols + from, chars + row * kCols + from, to - from);
  std::memcpy(attrs_ + row * kCols + from, attrs + row * kCols + from, to - from);
  SDL_SetRenderTarget(renderer_, cells_);
  drawCells(row, from, to);
  SDL_SetRenderTarget(renderer_, nullptr);
  dirty_ = true;
}

// Compares mirror row from with source row row; with different rows it tests whether the new
// screen matches the old one shifted.
bool SdlBackend::rowEquals(int row, const uint8_t* chars, const uint8_t* attrs, int from) const {
  return std::memcmp(chars_ + from * kCols, chars + row * kCols, kCols) == 0 &&
         std::memcmp(attrs_ + from * kCols, attrs + row * kCols, kCols) == 0;
}

// The whole screen may have changed: a scroll moves the drawn rows in the
// texture, and only rows that differ are drawn again.
void SdlBackend::redrawAll(const uint8_t* chars, const uint8_t* attrs, const Rgb* palette) {
  if (!open_) return;
  // A palette change alters every cell's colours, so all rows are drawn again.
  bool all = std::memcmp(palette_, palette, sizeof palette_) != 0;
  std::memcpy(palette_, palette, sizeof palette_);
  if (!all) {
    int changed = 0;
    for (int row = 0; row < kRows; ++row) changed += !rowEquals(row, chars, attrs, row);
    // Upward shifts of k rows are tried, smallest first, only while more rows changed than k + 1;
    // a one-line scroll has new row 0 equal old row 1 through new row 23 equal old row 24, so k =
    // 1 matches.
    for (int k = 1; k < kRows && changed > k + 1 && spare_; ++k) {
      bool shifted = true;
      for (int row = 0; row + k < kRows && shifted; ++row) shifted = rowEquals(row, chars, attrs, row + k);
      if (!shifted) continue;
      // The kept rows are copied up into spare_, the two textures swap, and the mirror shifts the
      // same way, so the loop below draws only rows that still differ, mostly the newly exposed
      // bottom k.
      SDL_SetRenderTarget(renderer_, spare_);
      SDL_Rect src{0, k * cellH_, kCols * cellW_, (kRows - k) * cellH_};
      SDL_Rect dst{0, 0, kCols * cellW_, (kRows - k) * cellH_};
      SDL_RenderCopy(renderer_, cells_, &src, &dst);
      std::swap(cells_, spare_);
      std::memmove(chars_, chars_ + k * kCols, (kRows - k) * kCols);
      std::memmove(attrs_, attrs_ + k * kCols, (kRows - k) * kCols);
      break;
    }
  }
  SDL_SetRenderTarget(renderer_, cells_);
  for (int row = 0; row < kRows; ++row) {
    if (!all && rowEquals(row, chars, attrs, row)) continue;
    std::memcpy(chars_ + row * kCols, chars + row * kCols, kCols);
    std::memcpy(attrs_ + row * kCols, attrs + row * kCols, kCols);
    drawCells(row, 0, kCols);
  }
  SDL_SetRenderTarget(renderer_, nullptr);
  dirty_ = true;
}

// Each frame is composed from scratch in this order: black clear, cell texture, image overlay,
// magnifier strip, then the caret on top.
void SdlBackend::compose() {
  SDL_SetRenderTarget(renderer_, nullptr);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_Rect all{0, 0, kCols * cellW_, kRows * cellH_};
  SDL_RenderCopy(renderer_, cells_, nullptr, &all);
  if (image_) {
    SDL_Rect dst{imageX_, imageY_, imageW_, imageH_};
    SDL_RenderCopy(renderer_, image_, nullptr, &dst);
  }
  if (hasStrip_ && strip_.zoom > 0) {
    int w = cellW_ * strip_.zoom, h = cellH_ * strip_.zoom;
    // strip_.row is 1-based, with 0 or less taken as 1; zoom 2 at row 3 starts at y = 2 * cellH
    // with glyphs 2 cells wide and high.
    int y = (std::max(strip_.row, 1) - 1) * cellH_;
    int x = 0;
    drawText(strip_.before, x, y, w, h, strip_.letter, strip_.background);
    x += w * static_cast<int>(strip_.before.size());
    drawText(strip_.mark, x, y, w, h, strip_.cursor, strip_.background);
    x += w * static_cast<int>(strip_.mark.size());
    drawText(strip_.after, x, y, w, h, strip_.letter, strip_.background);
  }
  // The caret belongs to the cells: the strip over them hides it.
  const bool underStrip = hasStrip_ && strip_.zoom > 0 && caretRow_ >= std::max(strip_.row, 1) - 1 &&
                          caretRow_ < std::max(strip_.row, 1) - 1 + strip_.zoom;
  // The caret takes the foreground colour of the cell under it and is a 2-pixel bar at the ascent
  // line.
  if (caretVisible_ && focused_ && !underStrip) {
    uint8_t attr = attrs_[caretRow_ * kCols + caretCol_];
    Rgb c = palette_[attr & 15];
    SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, 255);
    SDL_Rect caret{caretCol_ * cellW_, caretRow_ * cellH_ + ascent_, cellW_, 2};
    SDL_RenderFillRect(renderer_, &caret);
  }
}

// Called on every pump: while a program writes fast, the window is shown at
// most every kFrameMs; a wait always shows the latest state first.
void SdlBackend::present() {
  if (!open_ || !dirty_) return;
  // Within 15 ms of the last present the frame is skipped; dirty_ stays set, so a later call shows
  // it.
  if (SDL_GetTicks64() - lastPresent_ < kFrameMs) return;
  presentNow();
}

void SdlBackend::presentNow() {
  if (!open_ || !dirty_) return;
  dirty_ = false;
  compose();
  SDL_RenderPresent(renderer_);
  lastPresent_ = SDL_GetTicks64();
}

bool SdlBackend::saveScreenshot(const std::string& bmpPath) {
  if (!open_) return false;
  // Composes into the window's back buffer and reads it back, without touching dirty_.
  compose();
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  // 24 bits per pixel: a plain BMP with the 40-byte header.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_BGR24);
  if (!s) return false;
  bool ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_BGR24, s->pixels, s->pitch) == 0 &&
            SDL_SaveBMP(s, bmpPath.c_str()) == 0;
  SDL_FreeSurface(s);
  SDL_RenderPresent(renderer_);
  return ok;
}

void SdlBackend::setTitle(const std::string& utf8) {
  if (window_) SDL_SetWindowTitle(window_, utf8.c_str());
}

void SdlBackend::showCaret(bool visible, int column, int row) {
  caretVisible_ = visible;
  if (visible) {
    // Clamped so compose indexes attrs_ inside the grid.
    caretCol_ = std::clamp(column, 0, kCols - 1);
    caretRow_ = std::clamp(row, 0, kRows - 1);
  }
  dirty_ = true;
}

bool SdlBackend::getClipboard(std::string& utf8) {
  if (!SDL_HasClipboardText()) return false;
  char* text = SDL_GetClipboardText();
  if (!text) return false;
  utf8 = text;
  SDL_free(text);
  return true;
}

void SdlBackend::setImage(const Image* image, int x, int y) {
  if (!open_) return;
  // The old texture goes first, so a null or undersized image removes the overlay.
  if (image_) SDL_DestroyTexture(image_);
  image_ = nullptr;
  if (image && image->width > 0 && image->height > 0 &&
      image->bgra.size() >= static_cast<size_t>(image->width) * image->height * 4) {
    image_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_BGRA32, SDL_TEXTUREACCESS_STATIC, image->width,
                               image->height);
    if (image_) {
      SDL_UpdateTexture(image_, nullptr, image->bgra.data(), image->width * 4);
      imageW_ = image->width;
      imageH_ = image->height;
      imageX_ = x;
      imageY_ = y;
    }
  }
  dirty_ = true;
}

void SdlBackend::setMagnifierStrip(const MagnifierStrip* strip) {
  hasStrip_ = strip != nullptr;
  if (strip) strip_ = *strip;
  dirty_ = true;
}

void SdlBackend::wake() {
  SDL_Event e{};
  e.type = wakeEvent_;
  // 0 means open never registered the type and (Uint32)-1 is SDL_RegisterEvents' failure value;
  // neither is pushed.
  if (wakeEvent_ != 0 && wakeEvent_ != static_cast<Uint32>(-1)) SDL_PushEvent(&e);
}

void SdlBackend::handle(const SDL_Event& e, InputSink& sink) {
  using K = InputEvent::Kind;
  switch (e.type) {
    case SDL_QUIT: sink.onInput(makeEvent(K::Close)); break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: sink.onInput(makeEvent(K::Close)); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: {
          focused_ = true;
          InputEvent ev = makeEvent(K::FocusGained);
          // Asked of the X server now: the click that gave the focus is
          // still held down.
          ev.mouseHeld = SDL_GetGlobalMouseState(nullptr, nullptr) != 0;
          sink.onInput(ev);
          dirty_ = true;
          break;
        }
        case SDL_WINDOWEVENT_FOCUS_LOST:
          focused_ = false;
          sink.onInput(makeEvent(K::FocusLost));
          dirty_ = true;
          break;
        default: dirty_ = true; break;  // exposed, resized, shown
      }
      break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      // Texture contents are lost on a reset; cells_ is rebuilt from the chars_ and attrs_ mirror.
      SDL_SetRenderTarget(renderer_, cells_);
      for (int row = 0; row < kRows; ++row) drawCells(row, 0, kCols);
      SDL_SetRenderTarget(renderer_, nullptr);
      dirty_ = true;
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      Uint16 mod = e.key.keysym.mod;
      Modifiers mods = modsOf(mod);
      SDL_Keycode k = e.key.keysym.sym;
      VKey v = vkeyOf(k, mod);
      InputEvent ev = makeEvent(e.type == SDL_KEYDOWN ? K::KeyDown : K::KeyUp, mods);
      ev.vkey = v;
      // Letters are sent as uppercase: SDLK_c gives 'A' + 2 = 'C'.
      if (v == VKey::Letter) ev.ch = static_cast<uint8_t>('A' + (k - SDLK_a));
      if (v == VKey::Digit) ev.ch = static_cast<uint8_t>('0' + (k - SDLK_0));
      if (v == VKey::Space) ev.ch = ' ';
      // Releases are only forwarded for letters and Space.
      if (e.type == SDL_KEYUP) {
        if (v == VKey::Letter || v == VKey::Space) sink.onInput(ev);
        break;
      }
      // Keys that map to None send no KeyDown; Enter, Backspace, Tab and Escape still send their
      // Char below.
      if (v != VKey::None) sink.onInput(ev);
      // Keys whose characters text input does not deliver.
      uint8_t ch = 0;
      switch (k) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: ch = 13; break;
        case SDLK_BACKSPACE: ch = 8; break;
        case SDLK_TAB: ch = 9; break;
        case SDLK_ESCAPE: ch = 27; break;
        default:
          // Ctrl with a letter gives its control character; with AltGr
          // (Ctrl+Alt) the layout's character comes as text instead.
          if (v == VKey::Letter && mods.ctrl && !mods.alt) ch = static_cast<uint8_t>(ev.ch & 0x1F);
          // Ctrl with the bracket and backslash keys gives their control
          // characters too (Ctrl+\ is 28), as on a terminal.
          if ((k == SDLK_LEFTBRACKET || k == SDLK_BACKSLASH || k == SDLK_RIGHTBRACKET) && mods.ctrl &&
              !mods.alt)
            ch = static_cast<uint8_t>(k & 0x1F);
          break;
      }
      // Ctrl+C gives 'C' (67) & 0x1F = 3; Ctrl+[ and Ctrl+] give 91 & 0x1F = 27 and 93 & 0x1F =
      // 29.
      if (ch) {
        InputEvent c = makeEvent(K::Char, mods);
        c.ch = ch;
        sink.onInput(c);
      }
      break;
    }
    case SDL_TEXTINPUT: {
      Modifiers mods = modsOf(SDL_GetModState());
      // Alt and Ctrl combinations were taken as keys above.
      if ((mods.alt && !mods.ctrl && !(SDL_GetModState() & KMOD_MODE)) || (mods.ctrl && !mods.alt)) break;
      std::string ansi = utf8TypedToAnsi(e.text.text);
      for (char c : ansi) {
        uint8_t b = static_cast<uint8_t>(c);
        // Control bytes are dropped; Enter, Tab, Backspace and Escape come from the key events.
        if (b < 32) continue;
        InputEvent ev = makeEvent(K::Char, mods);
        ev.ch = b;
        sink.onInput(ev);
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN: {
      K kind = e.button.button == SDL_BUTTON_LEFT    ? K::MouseLeft
               : e.button.button == SDL_BUTTON_RIGHT ? K::MouseRight
               : e.button.button == SDL_BUTTON_MIDDLE ? K::MouseMiddle
                                                      : K::Close;
      if (kind != K::Close) sink.onInput(makeEvent(kind, modsOf(SDL_GetModState())));
      break;
    }
    case SDL_MOUSEWHEEL: {
      // A flipped wheel reports reversed y, so it is negated to keep up as positive.
      int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      if (y > 0) sink.onInput(makeEvent(K::WheelUp, modsOf(SDL_GetModState())));
      if (y < 0) sink.onInput(makeEvent(K::WheelDown, modsOf(SDL_GetModState())));
      break;
    }
    default: break;
  }
}

bool SdlBackend::pollEvents(InputSink& sink, int timeoutMs) {
  if (!open_) return false;
  if (timeoutMs == 0) present();
  else presentNow();
  SDL_Event e;
  bool got;
  if (timeoutMs == 0) got = SDL_PollEvent(&e);
  else if (timeoutMs < 0) got = SDL_WaitEvent(&e);
  else got = SDL_WaitEventTimeout(&e, timeoutMs);
  if (!got) return false;
  // After the first event every queued one is handled in the same call; wake events are swallowed
  // but still make the call return true.
  do {
    if (e.type != wakeEvent_) handle(e, sink);
  } while (SDL_PollEvent(&e));
  // After a wait, the changes the events caused are shown before returning.
  if (timeoutMs != 0) presentNow();
  return true;
}

}  // namespace

std::unique_ptr<ConsoleBackend> makeWindowBackend() { return std::make_unique<SdlBackend>(); }

// Does nothing without an open window; showing also restores a minimized window and raises it.
void setWindowVisible(bool visible) {
  if (!liveWindow) return;
  if (!visible) {
    SDL_HideWindow(liveWindow);
    return;
  }
  SDL_ShowWindow(liveWindow);
  SDL_RestoreWindow(liveWindow);
  SDL_RaiseWindow(liveWindow);
}

}  // namespace platform

// Last in the file: the system window header brings X11's macros (None,
// KeyPress...), which clash with the key names above.
#include <SDL_syswm.h>

namespace platform {

uint64_t windowHandle() {
  if (!liveWindow) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Only on X11 is there a window id to return; other video drivers and a closed console give 0.
  if (!SDL_GetWindowWMInfo(liveWindow, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<uint64_t>(info.info.x11.window);
}

}  // namespace platform
