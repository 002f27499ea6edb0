// Helpers for running small scripts inside the test process.
#pragma once

#include <string>
#include <vector>

#include "roteira/roteira.h"

namespace roteiratest {

// Resets the interpreter, stores the lines and runs them once.
inline roteira::RunResult runLines(const std::vector<std::string>& lines) {
  roteira::resetInterpreter();
  int n = 0;
  for (const auto& line : lines) roteira::addScriptLine(line, ++n);
  return roteira::runScript();
}

}  // namespace roteiratest
