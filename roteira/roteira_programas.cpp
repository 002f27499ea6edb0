// Starting other programs (also with pipes to their standard streams),
// talking to the one started with pipes, testing whether a program runs, and
// the switch sensors on the parallel port.
#include <memory>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmExec.h"
#include "platform/parallel_port.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "roteira/roteira.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"

namespace roteira {

namespace {

// LE CONSOLE takes at most this much of each stream at a time.
constexpr size_t consoleReadCap = 65535;

// The one program started with three "&". Our side speaks Windows-1252, the
// program UTF-8; a character cut by the end of a read waits for the rest.
struct TRedirectedProgram {
  platform::PipedProgram program;
  std::string outputTail, errorTail;
};
TRedirectedProgram redirected;

// Sensors on the parallel port: the port once it could be opened, and the
// status byte read with every sensor open.
struct TSensorPort {
  ParallelPortOpener open = [] { return platform::openParallelPort(); };
  std::unique_ptr<platform::ParallelPort> port;
  uint8_t baseline = 0;
  bool active[32] = {};
};
TSensorPort sensors;

// The bytes of `bytes` (after what was kept from the last read) that make
// whole UTF-8 characters, in Windows-1252; an unfinished character at the end
// is kept for the next read.
std::string decodeAvailable(std::string bytes, std::string& tail) {
  bytes.insert(0, tail);
  tail.clear();
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const size_t at = bytes.size() - back;
    const auto lead = static_cast<uint8_t>(bytes[at]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    char32_t cp;
    if (lead >= 0xC0 &&
        platform::decodeUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + at, back, cp) == 0) {
      tail = bytes.substr(at);
      bytes.resize(at);
    }
    break;
  }
  return platform::utf8ToAnsi(bytes);
}

std::vector<std::string> argumentVector(const fmExec::ProgramText& text) {
  std::vector<std::string> argv{platform::ansiToUtf8(text.program)};
  for (const std::string& word : fmExec::splitWords(text.options)) argv.push_back(platform::ansiToUtf8(word));
  return argv;
}

bool startRedirected(const fmExec::ProgramText& text) {
  redirected.outputTail.clear();
  redirected.errorTail.clear();
  return redirected.program.start(argumentVector(text), FmCrt::familyDirectory());
}

// Starts through fmExec, which opens documents and addresses with the
// desktop's handler; false when nothing could be started.
bool startThroughShell(const fmExec::ProgramText& text, fmExec::ShowMode mode) {
  std::vector<std::string> parameters = fmExec::splitWords(text.options);
  return fmExec::shellOpen(text.program, "", parameters, mode) >= 0;
}

void readSensors() {
  platform::ParallelPort& port = *sensors.port;
  for (int group = 0; group < 8; ++group) {
    port.writeControl(255);
    fmwin::delay(1);
    port.writeData(static_cast<uint8_t>((128 >> group) ^ 255));
    fmwin::delay(1);
    const uint8_t v = port.readStatus() ^ sensors.baseline;
    for (int bit = 0; bit < 4; ++bit) sensors.active[4 * group + bit] = (v & (128 >> bit)) != 0;
  }
}

// Opens the port and reads its baseline; tried again on every use while no
// port can be had.
bool sensorPortReady() {
  if (sensors.port) return true;
  sensors.port = sensors.open();
  if (!sensors.port) return false;
  sensors.port->writeControl(255);
  fmwin::delay(1);
  sensors.port->writeData(1);
  fmwin::delay(1);
  sensors.baseline = sensors.port->readStatus();
  return true;
}

}  // namespace

bool commandExecuta(std::string& args) {
  int ampersands = 0;
  while (takeFinalAmpersand(args)) ++ampersands;
  std::string value;
  if (!readValue(args, value)) return false;
  const fmExec::ProgramText text = fmExec::splitProgramText(value);
  if (text.program.empty()) return false;
  waitForSpeech();
  switch (ampersands) {
    case 0:
      if (fmExec::shellOpenNormal(text.program, "", fmExec::splitWords(text.options)) < 0) return false;
      fmExec::waitProgramReturn();
      return true;
    case 3:
      return startRedirected(text);
    default:
      // One, two, four or more: started (or opened) and left running; nothing
      // here waits for it, and it never takes the console's terminal.
      return startThroughShell(text, fmExec::ShowMode::Background);
  }
}

bool commandEnviaCmd(std::string& args) {
  std::string value;
  if (!readValue(args, value)) return false;
  waitMilliseconds(100);
  const std::string line = platform::ansiToUtf8(value) + "\r\n";
  size_t written = 0;
  for (;;) {
    switch (redirected.program.write(line, written)) {
      case platform::PipedProgram::WriteResult::Done: return true;
      case platform::PipedProgram::WriteResult::Closed: return false;
      case platform::PipedProgram::WriteResult::Full: break;
    }
    // The program has not read what came before: wait for room with the
    // console alive.
    checkForQuit();
    redirected.program.waitWritable(20);
    fmwin::pumpMessages();
  }
}

bool readProgramConsole(std::string& args) {
  TVariable target;
  if (!readTarget(args, target)) return false;
  std::string output = decodeAvailable(redirected.program.readOutput(consoleReadCap), redirected.outputTail);
  std::string error = decodeAvailable(redirected.program.readError(consoleReadCap), redirected.errorTail);
  std::string text = output.empty() ? error : output + "\r\n" + error;
  if (!text.empty()) text += "\r\n";
  setVariable(target, std::move(text));
  redirected.program.running();  // reaps it once it has ended
  platform::reapReleasedPrograms();
  return true;
}

bool commandExisteProg(std::string& args) {
  std::string name;
  TVariable target;
  if (!readValue(args, name) || !readTarget(args, target)) return false;
  setVariable(target, fmExec::isProcessRunning(platform::ansiToUtf8(trimmed(name))) ? "1" : "0");
  return true;
}

bool commandSensor(std::string& args) {
  TVariable target;
  if (!readTarget(args, target)) return false;
  int first = 0;
  if (sensorPortReady()) {
    readSensors();
    for (int i = 0; i < 32 && first == 0; ++i)
      if (sensors.active[i]) first = i + 1;
  } else {
    FmCrt::writeLnAndSpeak("inpout32.dll n\xE3o dispon\xEDvel.");
  }
  setVariable(target, decimal(first));
  return true;
}

void setParallelPortOpener(ParallelPortOpener opener) {
  sensors = TSensorPort{};
  if (opener) sensors.open = opener;
}

pid_t redirectedProgramId() { return redirected.program.started() ? redirected.program.pid() : -1; }

}  // namespace roteira
