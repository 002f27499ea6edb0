/*
 * Decides how a video is played. handOver asks rv_modulo for a media address and runs the
 * configured player with it, or falls back to openInBrowser. playVideoAt and playSoundAt send mpv
 * users to the spoken player in rv_tocador when rv_tocador::wanted agrees. After a player or
 * browser run, a failing exit status is reported and waitProgramReturn waits for the user.
 */
#include "rolvista/rv_toca.h"

#include <unistd.h>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "net/fmExec.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_modulo.h"
#include "rolvista/rv_msg.h"
#include "rolvista/rv_tocador.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_toca {

namespace {

// Only the execute permission is checked.
bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Options that already choose how (or whether) video is shown.
bool namesVideoOutput(const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (w.rfind("--vo=", 0) == 0 || w == "--vo" || w == "--no-video" || w.rfind("--video=", 0) == 0 ||
        w.rfind("--force-window", 0) == 0)
      return true;
  return false;
}

// A player or browser that had the terminal and ended with an error (mpv: 1
// or 2; a browser: any status it chose) is told, with its name and status.
void tellTerminalFailure(const std::string& program, bool player) {
  const int code = fmExec::terminalExitCode();
  // Zero or negative codes and codes of 128 and up are ignored, and for the player so is anything
  // above 2. For example, mpv ending with 2 is reported as "mpv, " + RVCODIGO + "2.".
  if (code <= 0 || code >= 128 || (player && code > 2)) return;
  rv_msg::speakMessage(player ? "RVTOCERR" : "RVNAVERR", 0);
  const size_t slash = program.rfind('/');
  // Only the last path component of the program is shown.
  FmCrt::writeLnAndSpeak(program.substr(slash == std::string::npos ? 0 : slash + 1) + ", " +
                         rv_msg::getMessageText("RVCODIGO") + std::to_string(code) + ".");
}

bool inTerminal() {
  platform::ConsoleBackend* b = fmwin::backend();
  // With no backend this is false.
  return b && std::string(b->name()) == "terminal";
}

}  // namespace

Player playerSetting() {
  std::string player = FmCrt::readSetting("ROLVISTA", "TOCADOR");
  if (player.empty()) {
    const std::string family = FmCrt::familyDirectory();
    // The family copy inside mpv/ is tried before one at the top of the family directory. The
    // setting keeps "@/" while the program returned is spelled out in full.
    if (executable(family + "/mpv/mpv")) {
      FmCrt::writeSetting("ROLVISTA", "TOCADOR", "@/mpv/mpv");
      player = family + "/mpv/mpv";
    } else if (executable(family + "/mpv")) {
      FmCrt::writeSetting("ROLVISTA", "TOCADOR", "@/mpv");
      player = family + "/mpv";
    } else {
      FmCrt::writeSetting("ROLVISTA", "TOCADOR", "mpv");
      player = "mpv";
    }
  }
  // splitProgramText separates the program from the options written after it.
  fmExec::ProgramText split = fmExec::splitProgramText(player);
  return {split.program, split.options};
}

std::vector<std::string> playerParameters(const std::string& mediaUrl, const std::string& options,
                                          bool display) {
  std::vector<std::string> words = fmExec::splitWords(options);
  // The media address always comes first, then the user's options in order.
  std::vector<std::string> params = {mediaUrl};
  params.insert(params.end(), words.begin(), words.end());
  // For example, with no display and options "--volume=50" the result is {url, "--volume=50",
  // "--no-video"}.
  if (!display && !namesVideoOutput(words)) params.push_back("--no-video");
  return params;
}

void openInBrowser(const std::string& link, bool ask) {
  if (ask) {
    rv_msg::speakMessage("RVNTOCA", 1);
    rv_msg::speakMessage("RVNAVEG", 0);
    uint8_t key = FmCrt::readKeyWithEcho();
    // An extended key arrives as 0 followed by its code. The code is read here so it does not stay
    // queued.
    if (key == 0) fmwin::readKey();  // an extended key's code is no answer either
    if (key >= 32) fmwin::write(std::string(1, static_cast<char>(key)));
    fmwin::writeLn();
    // Any other key opens the browser.
    if (key == 'n' || key == 'N' || key == fmwin::key::Esc) return;
  }
  // The browser program is found before the message, so the message comes just before it opens.
  std::string program = fmExec::findBrowser();
  // Alt+F4 means nothing to a terminal: there the way back is said.
  if (inTerminal()) rv_msg::speakMessage("RVABNAVT", 1);
  else if (FmCrt::speakEverything) rv_msg::speakMessage("RVABNAV", 1);
  // The browser gets the link alone: the player's options are not its own.
  fmExec::shellOpenNormal(program, "", {link});
  // For a browser, any exit status from 1 to 127 is reported.
  tellTerminalFailure(program, false);
  fmExec::waitProgramReturn();
}

namespace {

void handOver(const std::string& link, bool browser, bool showVideo) {
  // The setting is read on every play, so a change made meanwhile takes effect.
  Player player = playerSetting();
  std::string media = rv_modulo::mediaAddress(link);
  if (!player.program.empty() && !browser && !media.empty()) {
    fmExec::shellOpen(player.program, "", playerParameters(media, player.options, showVideo),
                      fmExec::ShowMode::Player);
    tellTerminalFailure(player.program, true);
    fmExec::waitProgramReturn();
    return;
  }
  // The question is asked only when a player exists and no browser was requested, so a missing
  // media address is the reason. An explicit browser request, or no player at all, opens the page
  // directly.
  openInBrowser(link, media.empty() && !player.program.empty() && !browser);
}

}  // namespace

// Whether there is a display decides if video is shown.
void playVideo(const std::string& link, bool browser) { handOver(link, browser, fmExec::haveDisplay()); }

void playVideoAt(int index, bool browser) {
  // A browser request always skips the spoken player.
  if (!browser && rv_tocador::wanted(playerSetting().program)) rv_tocador::playAt(index, false);
  else playVideo(rv_busca::infoFilme.link[index], browser);
}

void playSoundAt(int index) {
  // Sound never goes to the browser by choice; showVideo false adds --no-video unless the options
  // name a video output.
  if (rv_tocador::wanted(playerSetting().program)) rv_tocador::playAt(index, true);
  else handOver(rv_busca::infoFilme.link[index], false, false);
}

}  // namespace rv_toca
