/*
 * An in-memory console backend: drawing calls copy cells, attributes and palette into fields,
 * other calls record the caret, title, written text, clipboard and image, and counters tally
 * opens, closes, runs, redraws and blocking waits. Input is queued by the inject helpers and
 * handed to a sink by pollEvents in queue order. A blocking poll with nothing queued first calls
 * onStarve, then queues a Close event if the queue is still empty, so a loop waiting for input
 * ends.
 */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/memory_backend.h"

namespace platform {

bool MemoryBackend::open(const ConsoleConfig& cfg) {
  config = cfg;
  title = cfg.titleUtf8;
  opened = true;
  ++opens;
  return true;
}

void MemoryBackend::close() {
  opened = false;
  ++closes;
}

void MemoryBackend::drawRun(int row, int from, int to, const uint8_t* c, const uint8_t* a,
                            const Rgb* palette) {
  // Counted before clipping, so runs rejected for a bad row still count.
  ++drawRuns;
  if (row < 0 || row >= kRows) return;
  from = std::max(from, 0);
  to = std::min(to, kColumns);
  if (to <= from) return;
  std::memcpy(this->palette, palette, sizeof this->palette);
  // The sources are whole screens, read at the same offset as the copy: row 2 from 5 reads index 2
  // * kColumns + 5.
  std::memcpy(chars + row * kColumns + from, c + row * kColumns + from, to - from);
  std::memcpy(attrs + row * kColumns + from, a + row * kColumns + from, to - from);
}

void MemoryBackend::redrawAll(const uint8_t* c, const uint8_t* a, const Rgb* palette) {
  ++redraws;
  std::memcpy(this->palette, palette, sizeof this->palette);
  std::memcpy(chars, c, sizeof chars);
  std::memcpy(attrs, a, sizeof attrs);
}

void MemoryBackend::writeText(const uint8_t* bytes, int count) {
  written.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

void MemoryBackend::showCaret(bool visible, int column, int row) {
  caretVisible = visible;
  if (visible) {
    caretColumn = column;
    caretRow = row;
  }
}

bool MemoryBackend::pollEvents(InputSink& sink, int timeoutMs) {
  if (timeoutMs < 0) {
    ++waits;
    if (pending.empty() && onStarve) onStarve();
    if (pending.empty()) {
      InputEvent close;
      close.kind = InputEvent::Kind::Close;
      pending.push_back(close);
    }
  } else if (pending.empty() && timeoutMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }
  bool any = !pending.empty();
  // Events the sink queues while handling one are delivered in this same call.
  while (!pending.empty()) {
    InputEvent ev = pending.front();
    pending.pop_front();
    sink.onInput(ev);
  }
  return any;
}

void MemoryBackend::setClipboard(const std::string& utf8) {
  if (!clipboardAvailable) return;
  clipboard = utf8;
  clipboardHasText = true;
}

bool MemoryBackend::getClipboard(std::string& utf8) {
  if (!clipboardAvailable || !clipboardHasText) return false;
  utf8 = clipboard;
  return true;
}

void MemoryBackend::setImage(const Image* img, int x, int y) {
  hasImage = img != nullptr;
  // A null image clears the flag but keeps the last copied image.
  if (img) image = *img;
  imageX = x;
  imageY = y;
}

std::string MemoryBackend::rowText(int row) const {
  return std::string(reinterpret_cast<const char*>(chars + row * kColumns), kColumns);
}

void MemoryBackend::injectChar(uint8_t ch, Modifiers mods) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::Char;
  ev.ch = ch;
  ev.mods = mods;
  inject(ev);
}

void MemoryBackend::injectKey(VKey key, Modifiers mods, uint8_t ch) {
  InputEvent ev;
  ev.kind = InputEvent::Kind::KeyDown;
  ev.vkey = key;
  ev.ch = ch;
  ev.mods = mods;
  inject(ev);
}

void MemoryBackend::injectText(const std::string& ansi) {
  // Each byte becomes a Char event with default modifiers.
  for (char c : ansi) injectChar(static_cast<uint8_t>(c));
}

std::unique_ptr<ConsoleBackend> makeMemoryBackend() { return std::make_unique<MemoryBackend>(); }

}  // namespace platform
