// MSAA: following the desktop's focus and window activations, and reading the
// role, name, state, value and location of other programs' controls.
#include <string>

#include "console/fmwin.h"
#include "platform/accessibility.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"

namespace roteira {

namespace {

// The object last captured and what was read from it; empty texts and zeros
// until the first capture.
struct TAccessState {
  platform::AccessibleObject current;
  platform::AccessibleProperties captured;
};
TAccessState access;

bool capture(platform::AccessibleObject object) {
  if (!platform::captureAccessible(object, access.captured)) return false;
  access.current = std::move(object);
  return true;
}

// CHECA: the oldest unread event's object, when it can still be read,
// becomes the current one. The console's messages are dispatched around the
// capture, which may wait on other programs.
bool checkEvent(std::string& args) {
  TVariable target;
  if (!readTarget(args, target)) return false;
  fmwin::pumpMessages();
  platform::serviceAccessibility();
  uint32_t number = 0;
  platform::AccessibleObject object;
  bool got = platform::takeAccessibilityEvent(number, object) && capture(std::move(object));
  fmwin::pumpMessages();
  setVariable(target, got ? "1" : "0");
  return true;
}

bool captureAtPoint(std::string& args) {
  std::string xText, yText;
  int32_t x = 0, y = 0;
  if (!readValue(args, xText) || !integerOf(trimmed(xText), x) || !readValue(args, yText) ||
      !integerOf(trimmed(yText), y)) {
    return false;
  }
  fmwin::pumpMessages();
  platform::AccessibleObject object = platform::accessibleAtPoint(x, y);
  bool ok = !object.empty() && capture(std::move(object));
  fmwin::pumpMessages();
  return ok;
}

bool readArea(std::string& args) {
  TVariable targets[4];
  for (auto& target : targets) {
    if (!readTarget(args, target)) return false;
  }
  const auto& c = access.captured;
  setVariable(targets[0], decimal(c.x));
  setVariable(targets[1], decimal(c.y));
  setVariable(targets[2], decimal(c.width));
  setVariable(targets[3], decimal(c.height));
  return true;
}

bool readInto(std::string& args, const std::string& text) {
  TVariable target;
  if (!readTarget(args, target)) return false;
  setVariable(target, text);
  return true;
}

}  // namespace

bool commandMsaa(std::string& args) {
  static const char* const operations[] = {"MONITORA", "FIM",  "CHECA", "CAPTURA", "AREA",  "NOME",
                                           "CODIGO",   ("C\xD3" "DIGO"), "TIPO",  "ESTADO", "VALOR"};
  std::string op;
  for (const char* o : operations) {
    if (startsWithUpper(args, o)) {
      op = o;
      break;
    }
  }
  if (op.empty()) return false;
  args.erase(0, op.size());
  trimLeftInPlace(args);

  const auto& c = access.captured;
  if (op == "MONITORA") return platform::startAccessibilityEvents();
  if (op == "FIM") {
    platform::stopAccessibilityEvents();
    access.current.reset();
    return true;
  }
  if (op == "CHECA") return checkEvent(args);
  if (op == "CAPTURA") return captureAtPoint(args);
  if (op == "AREA") return readArea(args);
  if (op == "NOME") return readInto(args, c.name);
  if (op == "TIPO") return readInto(args, c.roleText);
  if (op == "ESTADO") return readInto(args, c.state);
  if (op == "VALOR") return readInto(args, c.value);
  return readInto(args, decimal(c.roleCode));  // CODIGO, CÓDIGO
}

}  // namespace roteira
