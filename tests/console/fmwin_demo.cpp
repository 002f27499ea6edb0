// A small console program for driving the surfaces by hand and from the
// terminal and window checks: shows a coloured header, then echoes the key
// bytes it reads. Esc ends through closeConsole, "q" by returning from main,
// "i" loads the image named by the first argument.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/fmwin.h"

int main(int argc, char** argv) {
  fmwin::openConsole();
  fmwin::setWindowTitle("Demonstra\xE7\xE3o do console");
  fmwin::textBackground(1);
  fmwin::textColor(15);
  fmwin::clearScreen();
  fmwin::writeLn("Console de demonstra\xE7\xE3o - a\xE7\xFA\x63\x61r");
  fmwin::textBackground(0);
  fmwin::textColor(7);
  fmwin::writeLn("Teclas:");
  // FMWIN_DEMO_SHOT=file.bmp: save what the surface shows (then go on).
  if (const char* shot = std::getenv("FMWIN_DEMO_SHOT")) {
    for (int c = 0; c < 16; ++c) {
      fmwin::textColor(static_cast<uint8_t>(c));
      fmwin::write("cor " + std::to_string(c) + " ");
    }
    fmwin::writeLn();
    if (argc > 1 && fmwin::loadConsoleImage(argv[1])) fmwin::showConsoleImage(200, 200);
    fmwin::delay(200);
    bool ok = fmwin::backend()->saveScreenshot(shot);
    std::printf("%s %d %d\n", ok ? "ok" : "falhou", fmwin::cellWidth(), fmwin::cellHeight());
    std::fflush(stdout);
  }
  for (;;) {
    uint8_t k = fmwin::readKey();
    std::string line = "tecla " + std::to_string(k);
    if (k == 0) line += " " + std::to_string(fmwin::readKey());
    platform::Modifiers m = fmwin::lastKeyModifiers();
    if (m.shift) line += " shift";
    if (m.ctrl) line += " ctrl";
    if (m.alt) line += " alt";
    fmwin::writeLn(line);
    if (k == 27) {
      fmwin::writeLn("Fim");
      fmwin::closeConsole();
    }
    if (k == 'q') return 0;
    if (k == 'i' && argc > 1) {
      fmwin::writeLn(fmwin::loadConsoleImage(argv[1]) ? "imagem carregada" : "imagem falhou");
      fmwin::showConsoleImage(0, 0);
    }
  }
}
