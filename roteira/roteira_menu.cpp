// MENU: a selection list on the console that the script fills and the user
// browses, reporting the chosen item, the key that ended the browsing and the
// item's text.
#include <algorithm>

#include "console/fmform.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"

namespace roteira {

namespace {

constexpr int screenColumns = 80;
constexpr int screenRows = 25;

bool listOpen = false;
// Where the next EXECUTA starts when its first target holds no number.
int rememberedChoice = 1;

bool takeWord(std::string& args, std::string_view upperWord) {
  if (!startsWithUpper(args, upperWord)) return false;
  args.erase(0, upperWord.size());
  trimInPlace(args);
  return true;
}

bool readInteger(std::string& args, int32_t& n) {
  std::string value;
  return readValue(args, value) && integerOf(value, n);
}

// The list's area, kept on the screen: the list draws every row of it at
// each key, so an area far beyond the screen would only cost time.
bool menuCria(std::string& args) {
  int32_t left, top, right, bottom;
  if (!readInteger(args, left) || !readInteger(args, top) || !readInteger(args, right) ||
      !readInteger(args, bottom))
    return false;
  left = std::clamp(left, 1, screenColumns);
  right = std::clamp(right, 1, screenColumns);
  top = std::clamp(top, 1, screenRows);
  bottom = std::clamp(bottom, 1, screenRows);
  if (right < left || bottom < top) return false;
  fmform::listBegin(left, top, right, bottom);
  listOpen = true;
  rememberedChoice = 1;
  return true;
}

std::string keyText(uint8_t key, uint8_t ext) {
  if (key == 0) return "#0#" + decimal(ext);
  if (key < 32) return "#" + decimal(key);
  return std::string(1, static_cast<char>(key));
}

// Browses until a character key or one of F1 to F12; the other keys that end
// the list's browsing (arrows to the sides, Delete, Ctrl with a function key)
// just go on from the same item.
bool menuExecuta(std::string& args) {
  TVariable number, key, text;
  if (!readTarget(args, number) || !readTarget(args, key) || !readTarget(args, text) || !args.empty())
    return false;
  if (!listOpen) return false;
  int32_t start = 0;
  if (integerOf(trimmed(getVariable(number)), start)) rememberedChoice = std::max(start, 1);
  int position = std::max(rememberedChoice, 1);
  uint8_t pressed = 0, ext = 0;
  for (;;) {
    fmform::listSelect(position, position, pressed, ext, true);
    if (pressed != 0 || (ext >= 59 && ext <= 70)) break;
  }
  rememberedChoice = position;
  std::string chosen;
  bool mark;
  fmform::listGetLine(position, chosen, mark);
  setVariable(number, decimal(position));
  setVariable(key, keyText(pressed, ext));
  setVariable(text, chosen);
  return true;
}

}  // namespace

bool commandMenu(std::string& args) {
  if (takeWord(args, "CRIA")) return menuCria(args);
  if (takeWord(args, "ADICIONA")) {
    std::string value;
    if (!listOpen || !readValue(args, value)) return false;
    fmform::listAddLine(value);
    return true;
  }
  if (takeWord(args, "TERMINA")) {
    if (listOpen) {
      fmform::listClearArea();
      fmform::listEnd();
      listOpen = false;
    }
    return true;
  }
  if (takeWord(args, "EXECUTA")) return menuExecuta(args);
  return false;
}

}  // namespace roteira
