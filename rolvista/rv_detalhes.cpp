#include "rolvista/rv_detalhes.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmleitor.h"
#include "console/fmwin.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_msg.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_detalhes {

namespace {

// A new empty file in the temporary directory; empty when none can be made.
// rvinfo receives a blank in its file name as "%20" and would write another
// file, so a temporary directory with blanks gives way to /tmp.
std::string tempFileName() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir && !std::strchr(dir, ' ') ? dir : "/tmp";
  std::string name = folder + "/rolvistaXXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) return std::string();
  ::close(fd);
  return name;
}

// Keys typed while rvinfo works: Esc ends it; the others are dropped.
bool escPressed() {
  bool esc = false;
  while (fmwin::keyPressed()) {
    uint8_t k = fmwin::readKey();
    if (k == 0) {
      fmwin::readKey();
    } else if (k == fmwin::key::Esc) {
      esc = true;
    }
  }
  return esc;
}

// Runs rvinfo for the link into the file, as our own child: no window, no
// terminal. False when it could not start or the user ended it with Esc.
bool runRvinfo(const std::string& link, const std::string& file) {
  std::string program = FmCrt::familyDirectory() + "/rvinfo";
  platform::SpawnOptions options;
  options.hidden = true;
  options.environment = {"FALMIRA_INTERFACE=NENHUMA"};
  pid_t pid = platform::spawnProgram({program, link, platform::ansiToUtf8(file)}, options);
  if (pid < 0) return false;
  int code = 0;
  while (!platform::waitProgram(pid, 0, code)) {
    if (escPressed()) {
      ::kill(pid, SIGTERM);
      if (!platform::waitProgram(pid, 2000, code)) {
        ::kill(pid, SIGKILL);
        platform::waitProgram(pid, -1, code);
      }
      return false;
    }
    fmwin::waitMessage(50);
  }
  return true;
}

void copyToClipboard(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  fmwin::setClipboardText(text);
  FmCrt::writeLnAndSpeak("Descri\xE7\xE3o copiada para a \xE1rea de transfer\xEAncia");
}

// The family's editor when it is installed, else the console's reader.
void showFile(const std::string& file) {
  std::string editor = FmCrt::familyDirectory() + "/redatil";
  if (::access(editor.c_str(), X_OK) == 0) {
    platform::SpawnOptions options;
    options.hidden = false;
    pid_t pid = platform::spawnProgram({editor, "/L", platform::ansiToUtf8(file)}, options);
    int code = 0;
    if (pid >= 0) {
      while (!platform::waitProgram(pid, 0, code)) fmwin::waitMessage(50);
      return;
    }
  }
  fmleitor::readTextFile(file);
}

}  // namespace

void showDetails(int index, bool copy) {
  std::string file = tempFileName();
  if (file.empty()) {
    rv_msg::speakMessage("RVPGNPRO", 1);
    return;
  }
  const std::string& link = rv_busca::infoFilme.link[static_cast<size_t>(index)];
  bool finished = runRvinfo(link, file);
  // A page rvinfo could not read: the search service's details stand in.
  if (finished) rv_busca::completeDetailsFile(link, file);
  std::vector<std::string> lines;
  if (finished && platform::readTextLines(file, lines) && !lines.empty()) {
    copy ? copyToClipboard(lines) : showFile(file);
  } else if (finished) {
    rv_msg::speakMessage("RVPGNPRO", 1);
  }
  ::unlink(file.c_str());
}

}  // namespace rv_detalhes
