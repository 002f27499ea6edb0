// The console half of FmCrt: the shared settings file "Falmira.ini" and the
// line editor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace FmCrt {

// Settings -------------------------------------------------------------------
extern bool legacySettings;  // set by the speech start-up from FALMIRA/LEGADO
std::string configDirectory();
std::string settingsFile();       // configDirectory() + "/Falmira.ini"
// The family's program directory: the folder of the running program, or for
// a program installed as PREFIX/bin/NAME, PREFIX/lib/falmira.
std::string programDirectory();
std::string familyDirectory();    // PGMFALMIRA when set, else programDirectory()
// (console/FmCrt_folders.h tells how an installed family is found.)
std::string readSetting(const std::string& section, const std::string& key);
std::string readSettingOrDefault(const std::string& section, const std::string& key,
                                 const std::string& def);
// readSetting, or, when the settings file lacks the key, the machine's settings
// file: the installation's defaults reach also a user whose file predates them.
std::string readInstalledSetting(const std::string& section, const std::string& key);
void writeSetting(const std::string& section, const std::string& key, const std::string& value);
std::string readRawSetting(const std::string& section, const std::string& key,
                           const std::string& def, const std::string& file);
bool writeRawSetting(const std::string& section, const std::string& key,
                     const std::string& value, const std::string& file);
// The first failure to write the settings file in a run is told through
// `reporter` (a Portuguese message naming the file); one that happens before
// a reporter is installed is told when it is.
void setSettingsWriteReporter(void (*reporter)(const std::string& message));
bool readRegistryString(const std::string& root, const std::string& path, std::string& value);
// Yes/no helper: true when the value starts with "S" or "s".
bool isYes(const std::string& value);
// The text without the blanks and control bytes at both ends.
std::string trimBlanks(std::string_view text);
// A whole number (blanks around it and a sign allowed) of at most nine
// digits; false for anything else, and then `value` is left alone.
bool parseWholeNumber(std::string_view text, int& value);

// Line editor -----------------------------------------------------------------
// Edits text in a field of `width` cells at column x, row y (1-based, in the
// current region), at most maxLength (<= 2048) characters. Returns the key that
// ended the editing: 13, 27, 9, 10 or 2, or the code of an extended key the
// editor does not handle itself (72 for Up, 67 for F9...). On return text has
// no trailing blanks.
uint8_t editLine(std::string& text, int x, int y, int maxLength, int width, bool editable);
// editLine with a field reaching two cells short of the region's right edge.
uint8_t editAtCursor(std::string& text, int x, int y, int maxLength, bool editable);
// A prompt's own help, for the editLine calls made while it is set: F1 calls
// `help` instead of speaking the word at the cursor, and Ctrl+C, Ctrl+Z and
// Ctrl+\ on an empty line (keys a terminal user tries in order to leave)
// call `quitHint`. Empty: the editor's own behaviour.
struct EditorHelp {
  void (*help)() = nullptr;
  void (*quitHint)() = nullptr;
};
void setEditorHelp(const EditorHelp& help);
// Reads a line at the cursor (255 characters); Esc wipes it and gives "".
void readEditedLine(std::string& text);

}  // namespace FmCrt
