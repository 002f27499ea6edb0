// The command line of the family's programs: --help and --version for every
// one, each program's own options, and the words that are not options.
//
// Options come before the words: the first word (or "--") ends them, so a
// script's parameters or a text to speak that look like options reach the
// program untouched. An option is a word that starts with "--" or with "-"
// and a letter; "-" alone and "-5" are words.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ProgramOption {
  std::string name;         // "--wav"
  bool takesValue = false;  // the next argument is its value
};

struct ProgramDescription {
  std::string name;                    // "fala"
  std::string help;                    // the --help text, UTF-8, printed as it stands
  std::vector<ProgramOption> options;  // besides --help and --version
};

struct CommandLine {
  enum class Outcome { Run, Help, Version, Error };
  Outcome outcome = Outcome::Run;
  std::string error;  // with Outcome::Error: what was wrong, in Portuguese
  std::vector<std::pair<std::string, std::string>> options;  // in order, with their values
  std::vector<std::string> words;

  bool has(const std::string& option) const;
  // The value of the last use of the option ("" when absent).
  std::string value(const std::string& option) const;
};

// The family's version, as the packages carry it.
const char* familyVersion();

// Reads the arguments after the program's name.
CommandLine parseCommandLine(const std::vector<std::string>& args, const ProgramDescription& program);

// parseCommandLine on main's arguments; prints the help or the version on
// standard output (exit code 0) or the error on standard error (exit code 2)
// without opening the console or speaking. Returns -1 when the program goes
// on with `line`, else the exit code to end with.
int readCommandLine(int argc, char** argv, const ProgramDescription& program, CommandLine& line);

}  // namespace platform
