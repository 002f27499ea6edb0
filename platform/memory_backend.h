// The console surface of tests: what was drawn is readable cell by cell, input
// events are injected, and titles, clipboard, caret and overlay are recorded.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "platform/console_backend.h"

namespace platform {

class MemoryBackend : public ConsoleBackend {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  const char* name() const override { return "memoria"; }
  bool open(const ConsoleConfig& cfg) override;
  void close() override;
  void drawRun(int row, int from, int to, const uint8_t* chars, const uint8_t* attrs,
               const Rgb* palette) override;
  void redrawAll(const uint8_t* chars, const uint8_t* attrs, const Rgb* palette) override;
  void present() override { ++presents; }
  void writeText(const uint8_t* bytes, int count) override;
  void setTitle(const std::string& utf8) override { title = utf8; }
  void showCaret(bool visible, int column, int row) override;
  bool pollEvents(InputSink& sink, int timeoutMs) override;
  void setClipboard(const std::string& utf8) override;
  bool getClipboard(std::string& utf8) override;
  void beep() override { ++beeps; }
  void setImage(const Image* image, int x, int y) override;
  bool focused() const override { return hasFocus; }
  bool wantKeyReleases(bool) override { return keyReleases; }

  // What is on the surface: drawn characters, attributes and colours.
  uint8_t charAt(int column, int row) const { return chars[row * kColumns + column]; }
  uint8_t attrAt(int column, int row) const { return attrs[row * kColumns + column]; }
  // Colours of a cell in the palette of the latest drawing.
  Rgb foregroundAt(int column, int row) const { return palette[attrAt(column, row) & 15]; }
  Rgb backgroundAt(int column, int row) const { return palette[attrAt(column, row) >> 4]; }
  std::string rowText(int row) const;  // the drawn row, Windows-1252

  // Input: delivered by the next pollEvents.
  void inject(const InputEvent& ev) { pending.push_back(ev); }
  void injectChar(uint8_t ch, Modifiers mods = {});
  void injectKey(VKey key, Modifiers mods = {}, uint8_t ch = 0);
  void injectText(const std::string& ansi);

  // Called when the program waits for a key (pollEvents with a negative
  // timeout) and nothing is pending; it may inject. When still nothing is
  // pending the backend reports Close, as the end of input does headless.
  std::function<void()> onStarve;

  ConsoleConfig config;
  bool opened = false;
  int opens = 0;
  int closes = 0;
  std::string title;
  std::string written;  // every byte written, as written
  std::string clipboard;
  bool clipboardHasText = false;
  bool clipboardAvailable = true;
  bool caretVisible = false;
  int caretColumn = 0;
  int caretRow = 0;
  int beeps = 0;
  int drawRuns = 0;
  int redraws = 0;
  int presents = 0;
  int waits = 0;  // pollEvents calls with a negative timeout
  bool hasFocus = true;
  bool keyReleases = true;  // whether key releases can be had (the chord keyboard needs them)
  bool hasImage = false;
  Image image;
  int imageX = 0;
  int imageY = 0;
  std::deque<InputEvent> pending;

 private:
  uint8_t chars[kColumns * kRows] = {};
  uint8_t attrs[kColumns * kRows] = {};
  Rgb palette[16] = {};
};

}  // namespace platform
