// Running outside programs: starting a program (always with an argument
// vector, never through a shell) or opening a document or address, waiting
// until the user is done with what was started, asking yt-dlp for a video's
// media address, finding the web browser, and the small helpers around them
// (process test, file size, file names, temporary files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/fmytdlperro.h"

namespace fmExec {

// Hidden: standard streams on /dev/null and a session of its own; nothing is
// waited for. Normal: a program the user works with; in a terminal without a
// display it is given the terminal (a text-mode program), otherwise it shows
// its own window. Player: like Normal, but in a terminal it is always given
// the terminal, so its keys (pause, seek, volume, quit) work there.
// Background: like Hidden, but nobody waits for it (it is reaped by init), so
// it may outlive us and never takes the terminal.
enum class ShowMode { Hidden, Normal, Player, Background };

// A program text: either a quoted path followed by options, or a program up
// to the first blank followed by the rest.
struct ProgramText {
  std::string program;
  std::string options;
};
ProgramText splitProgramText(const std::string& text);
// Words the way a shell splits them (blanks separate, single and double
// quotes group, a backslash takes the next character), with nothing expanded.
std::vector<std::string> splitWords(const std::string& text);

// Starts a program, or hands a document or an address to xdg-open. A program
// text that begins with a double quote is split after the closing quote and
// what follows is put, as words, in front of the parameters. Returns the
// child's pid, 0 when a program that had the terminal has already ended, or
// -1 when nothing could be started.
int shellOpen(const std::string& program, const std::string& directory,
              const std::vector<std::string>& parameters, ShowMode mode);
int shellOpenNormal(const std::string& program, const std::string& directory,
                    const std::vector<std::string>& parameters);
// The exit status of the program the last shellOpen gave the terminal to; -1
// when it gave the terminal to none (or the program could not start).
int terminalExitCode();

// Waits (at most 5 s) until the console has lost the focus.
void waitForegroundLeaves();
// Waits until the user is back from what shellOpen last started: in the
// window, the focus leaves and comes back; in a terminal, a program that had
// the terminal has already ended, and a graphical one is waited for with the
// terminal's focus reports or else with "Aperte Enter..." and one key;
// headless, until the program ends. Then FALMIRA/TEMPOESPERAPROGVOLTAR ms.
void waitProgramReturn();
// FALMIRA/TEMPOESPERAPROGVOLTAR: 0..1000, anything else 1000.
int returnDelayMs();
int returnDelayFromSetting(const std::string& value);

// Whether a process runs whose executable is `name` (case ignored; the whole
// path matches too).
bool isProcessRunning(const std::string& name);
// Size in bytes; -1 when the file (Windows-1252 name) cannot be opened.
int64_t fileSizeOf(const std::string& fileName);
// "*" and "/" become "-", ":" "?" "<" ">" "|" a blank, a double quote "'";
// blanks at both ends are trimmed. A backslash stays.
std::string safeFileName(const std::string& text);

// A watch-page link's MP4 media address: the first line yt-dlp (the one
// fmytdlp::ytdlpPath finds, as the search service does, with the same
// fmytdlp::runOptions) prints on its standard output for "-f mp4 --print
// urls". Empty when the link holds a character that could make it more than
// a link, when the line holds a double quote or starts with "-", when the user
// presses Esc, or after 120 s without an answer (yt-dlp is then ended).
// `failure` receives the kind of trouble yt-dlp's standard error shows (None
// with an address; Missing without yt-dlp; Other when nothing tells more).
std::string resolveMediaUrl(const std::string& link, fmytdlp::ErrorKind* failure = nullptr);
// The web browser: with a display, the desktop's handler for https
// addresses; else $BROWSER, xdg-open, www-browser; empty when none exists.
std::string findBrowser();
// A new empty file "$$$XXXXXX" in $TMPDIR (default /tmp); its path, or
// empty when none could be made.
std::string tempFileName();

// Whether a graphical display is there (DISPLAY or WAYLAND_DISPLAY).
bool haveDisplay();

}  // namespace fmExec
