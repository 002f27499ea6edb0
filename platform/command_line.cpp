/*
 * Splits argv into leading options and the words after them, checking each option against the
 * program's description. --help and --version stop parsing at once. readCommandLine prints the
 * help, the version or the error and turns the outcome into an exit code, where -1 means the
 * program goes on running.
 */
#include "platform/command_line.h"

#include <cstdio>

#ifndef FALMIRA_VERSION
#define FALMIRA_VERSION "0"
#endif

namespace platform {

namespace {

bool looksLikeOption(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  // "--" alone is not an option here; parseCommandLine has already treated it as the end marker.
  if (arg[1] == '-') return arg.size() > 2;
  const char c = arg[1];
  // "-x" counts as an option and must then be declared in the description, while "-5" and "-" are
  // words.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const ProgramOption* findOption(const ProgramDescription& program, const std::string& name) {
  for (const ProgramOption& o : program.options)
    if (o.name == name) return &o;
  return nullptr;
}

CommandLine failed(std::string error) {
  CommandLine line;
  line.outcome = CommandLine::Outcome::Error;
  line.error = std::move(error);
  return line;
}

}  // namespace

bool CommandLine::has(const std::string& option) const {
  for (const auto& [name, value] : options)
    if (name == option) return true;
  return false;
}

std::string CommandLine::value(const std::string& option) const {
  std::string found;
  for (const auto& [name, value] : options)
    if (name == option) found = value;
  return found;
}

const char* familyVersion() { return FALMIRA_VERSION; }

CommandLine parseCommandLine(const std::vector<std::string>& args, const ProgramDescription& program) {
  CommandLine line;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (!looksLikeOption(arg)) break;
    // Checked before the declared options are looked up, so --help works in every program, and
    // anything after it goes unchecked.
    if (arg == "--help") {
      line.outcome = CommandLine::Outcome::Help;
      return line;
    }
    if (arg == "--version") {
      line.outcome = CommandLine::Outcome::Version;
      return line;
    }
    const ProgramOption* option = findOption(program, arg);
    if (!option) return failed("opção desconhecida: " + arg);
    std::string value;
    if (option->takesValue) {
      if (i + 1 >= args.size()) return failed("falta o valor da opção " + arg);
      // The next argument is taken as the value even if it looks like an option. For example,
      // ["--wav", "out.wav", "texto"] gives the option ("--wav", "out.wav") and the single word
      // "texto".
      value = args[++i];
    }
    line.options.emplace_back(arg, value);
  }
  line.words.assign(args.begin() + static_cast<long>(i), args.end());
  return line;
}

int readCommandLine(int argc, char** argv, const ProgramDescription& program, CommandLine& line) {
  std::vector<std::string> args;
  // Skips argv[0], the program's name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  line = parseCommandLine(args, program);
  switch (line.outcome) {
    case CommandLine::Outcome::Run:
      return -1;
    case CommandLine::Outcome::Help:
      std::fputs(program.help.c_str(), stdout);
      // Returns 1 when standard output could not be flushed, so a failed write of the help is not
      // reported as success.
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Outcome::Version:
      std::printf("%s (Falmira) %s\n", program.name.c_str(), familyVersion());
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Outcome::Error:
      break;
  }
  std::fprintf(stderr, "%s: %s\nUse \"%s --help\" para ver as opções.\n",
               program.name.c_str(), line.error.c_str(), program.name.c_str());
  return 2;
}

}  // namespace platform
