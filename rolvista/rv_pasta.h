// Where S and M put their files. Started from a desktop launcher the current
// folder is the home folder (or "/"), which the user cannot name: files then
// go to the user's videos and music folders, and the folder is said.
#pragma once

#include <string>

namespace rv_pasta {

// ROLVISTA/PASTAVIDEOS (audio: PASTAAUDIO) when set; else the current folder
// unless it is the home folder or "/"; else the XDG videos (music) folder of
// user-dirs.dirs, $HOME/Videos ($HOME/Music) without one. A folder that is
// missing is created. Windows-1252; empty when there is no folder to use.
std::string saveFolder(bool audio);
// The name inside the folder; an absolute name stays as it is.
std::string pathIn(const std::string& folder, const std::string& name);
// "Salvando em Vídeos" (the folder relative to the home folder, else its
// whole path), said once for each folder in a run.
void announceFolder(const std::string& folder);

}  // namespace rv_pasta
