// The console half of FmCrt: the shared settings file "Falmira.ini" and the
// line editor.
#pragma once

#include <cstdint>
#include <string>

namespace FmCrt {

// Settings -------------------------------------------------------------------
extern bool legacySettings;  // set by the speech start-up from FALMIRA/LEGADO
std::string configDirectory();
std::string settingsFile();       // configDirectory() + "/Falmira.ini"
std::string programDirectory();   // directory of the running program
std::string familyDirectory();    // PGMFALMIRA when set, else programDirectory()
std::string readSetting(const std::string& section, const std::string& key);
std::string readSettingOrDefault(const std::string& section, const std::string& key,
                                 const std::string& def);
void writeSetting(const std::string& section, const std::string& key, const std::string& value);
std::string readRawSetting(const std::string& section, const std::string& key,
                           const std::string& def, const std::string& file);
bool writeRawSetting(const std::string& section, const std::string& key,
                     const std::string& value, const std::string& file);
bool readRegistryString(const std::string& root, const std::string& path, std::string& value);
// Yes/no helper: true when the value starts with "S" or "s".
bool isYes(const std::string& value);

}  // namespace FmCrt
