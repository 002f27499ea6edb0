// Sound and picture commands: files through the multimedia command strings
// (TOCA, MCI), MIDI output, and the picture shown over the console (IMAGEM).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/fmwin.h"
#include "platform/mci.h"
#include "platform/picture.h"
#include "platform/text1252.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"
#include "tradutor/fmmidi.h"

namespace roteira {

namespace {

// Only the reply text is returned; whatever mciSendString itself returns is not used.
std::string mci(const std::string& command) {
  std::string reply;
  platform::mciSendString(command, reply);
  return reply;
}

// Succeeds only for an integer from low to high inclusive.
bool readMidiValue(std::string& args, int32_t low, int32_t high, int32_t& n) {
  std::string text;
  return readValue(args, text) && integerOf(text, n) && n >= low && n <= high;
}

// The two-letter MIDI operations: their values, then nothing more.
bool midiOperation(const std::string& op, std::string& args) {
  int32_t channel = 0, a = 0, b = 0;
  // The channel runs from 1 to 16 and the first data value from 0 to 127. Only NL reads a third
  // value.
  if (!readMidiValue(args, 1, 16, channel) || !readMidiValue(args, 0, 127, a)) return false;
  if (op == "NL" && !readMidiValue(args, 0, 127, b)) return false;
  if (!args.empty()) return false;
  // A short message packs the status byte in the low byte and the data bytes in bits 8–15 and
  // 16–23. 192 is program change and 144 is note-on, plus the 0-based channel.
  uint32_t ch = static_cast<uint32_t>(channel - 1);
  uint32_t first = static_cast<uint32_t>(a) << 8;
  if (op == "TT") {
    if (!fmmidi::midiShortMessage(192 + ch + first)) fmwin::writeLn("erro em ProgramChange");
    return true;
  }
  // NL on channel 1 with note 60 and velocity 100 gives 144 + (60<<8) + (100<<16) = 6569104. ND
  // leaves b at 0, a note-on with velocity 0, which MIDI treats as note-off.
  fmmidi::midiShortMessage(144 + ch + first + (static_cast<uint32_t>(b) << 16));
  return true;
}

// A temporary BMP for a picture of another type; empty when it cannot decode.
std::string pictureAsBmp(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  // The temporary file is created under TMPDIR, or /tmp when TMPDIR is unset or empty.
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/roteira-imagemXXXXXX";
  // mkstemp creates a file with a unique name, which is closed so the converter can write to that
  // path. On success the caller must unlink the file.
  int fd = ::mkstemp(path.data());
  if (fd < 0) return std::string();
  ::close(fd);
  if (platform::pictureToBmp(platform::ansiToUtf8(name), path)) return path;
  ::unlink(path.c_str());
  return std::string();
}

bool hasBmpName(const std::string& name) {
  return name.size() >= 4 && upperLatin1(name.substr(name.size() - 4)) == ".BMP";
}

}  // namespace

void serviceSound() { fmmidi::midiService(); }

// A final & plays and returns at once. Otherwise the file is opened under the alias myfile and
// polled every 100 ms until a key is pressed or the mode is no longer "playing".
bool commandToca(std::string& args) {
  bool noWait = takeFinalAmpersand(args);
  std::string name;
  if (!readValue(args, name) || !args.empty()) return false;
  if (noWait) {
    mci("play " + name);
    return true;
  }
  mci("open \"" + name + "\" alias myfile");
  mci("play myfile");
  for (;;) {
    waitMilliseconds(100);
    if (fmwin::keyPressed() || mci("status myfile mode") != "playing") break;
  }
  while (fmwin::keyPressed()) fmwin::readKey();
  mci("stop myfile");
  mci("close myfile");
  return true;
}

bool commandMci(std::string& args) {
  TVariable target;
  std::string command;
  if (!readTarget(args, target) || !readValue(args, command)) return false;
  std::string reply;
  platform::mciSendString(command, reply);
  // The reply is cut to 1023 characters before it is stored.
  if (reply.size() > 1023) reply.resize(1023);
  setVariable(target, reply);
  return true;
}

bool commandMidi(std::string& args) {
  std::string upper = upperLatin1(args);
  if (upper == "INICIA") {
    // INICIA fails when MIDI is already open or cannot be opened.
    if (fmmidi::midiIsOpen() || !fmmidi::midiOpen()) return false;
    fmmidi::midiShortMessage(255);
    fmmidi::midiShortMessage(63);
    return true;
  }
  if (!fmmidi::midiIsOpen()) return false;
  if (upper == "TERMINA") {
    fmmidi::midiClose();
    return true;
  }
  if (upper == "PANE") {
    // Sends a velocity-0 note-on for every note on every channel: 16 × 128 = 2048 messages.
    for (uint32_t channel = 0; channel < 16; ++channel) {
      for (uint32_t note = 0; note < 128; ++note) fmmidi::midiShortMessage(144 + channel + (note << 8));
    }
    return true;
  }
  // The two-letter operation is matched case-insensitively, and the rest goes to midiOperation.
  std::string op = upper.substr(0, 2);
  if (op != "NL" && op != "ND" && op != "TT") return false;
  args.erase(0, 2);
  trimLeftInPlace(args);
  return midiOperation(op, args);
}

bool commandImagem(std::string& args) {
  if (args.empty()) {
    fmwin::clearConsoleImage();
    return true;
  }
  // With a final &, a picture that fails to load does not fail the command. The position must be
  // given as both x and y, or not at all.
  bool tolerant = takeFinalAmpersand(args);
  std::string name;
  int32_t x = 0, y = 0;
  if (!readValue(args, name)) return false;
  if (!args.empty()) {
    std::string xs, ys;
    if (!readValue(args, xs) || !readValue(args, ys) || !integerOf(xs, x) || !integerOf(ys, y) || !args.empty()) {
      return false;
    }
  }
  // Clearing comes first, so a failed load leaves no old picture on screen.
  fmwin::clearConsoleImage();
  name = trimmed(name);
  if (name.empty()) return true;
  std::string converted;
  // Only a readable name not ending in .BMP is converted to a temporary BMP. Otherwise the name
  // goes to the loader unchanged.
  if (!hasBmpName(name) && ::access(platform::ansiToUtf8(name).c_str(), R_OK) == 0) converted = pictureAsBmp(name);
  bool loaded = fmwin::loadConsoleImage(converted.empty() ? platform::ansiToUtf8(name) : converted);
  // The temporary BMP is deleted right after loading, whether or not the load worked.
  if (!converted.empty()) ::unlink(converted.c_str());
  if (loaded) fmwin::showConsoleImage(x, y);
  return loaded || tolerant;
}

}  // namespace roteira
