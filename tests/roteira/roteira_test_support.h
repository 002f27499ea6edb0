// Helpers for running small scripts inside the test process.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "roteira/roteira.h"
#include "roteira/roteira_values.h"

namespace roteiratest {

// Resets the interpreter, stores the lines and runs them once.
inline roteira::RunResult runLines(const std::vector<std::string>& lines) {
  roteira::resetInterpreter();
  int n = 0;
  for (const auto& line : lines) roteira::addScriptLine(line, ++n);
  return roteira::runScript();
}

// Loads a script file and runs it in `workDir` with these parameters (PARAMS),
// returning to the current directory afterwards.
inline roteira::RunResult runScriptFile(const std::string& path, const std::vector<std::string>& parameters,
                                        std::string& error) {
  char saved[4096];
  if (!::getcwd(saved, sizeof saved)) saved[0] = 0;
  roteira::resetInterpreter();
  roteira::setRandomSeed(0);
  roteira::state().parameters = parameters;
  if (!roteira::loadScriptFile(path, error)) return {1, 0};
  roteira::RunResult result = roteira::runScript();
  if (saved[0] && ::chdir(saved) != 0) error = "chdir";
  return result;
}

}  // namespace roteiratest
