// Saving a video as an MP4 file: a name proposed from the title, edited or
// confirmed by the user, the overwrite question, then yt-dlp's media address
// downloaded with rising beeps (Enter tells the progress, Space changes how
// it is told, Ctrl+Z cancels).
#pragma once

#include <string>

namespace rv_salva {

// The user's answers shared with the MP3 extraction: the proposed name
// (title + extension) shown, spoken and edited, and an existing file's
// overwrite question. Empty when the user gave up ("Desistiu" said);
// lineEndBeforeGivingUp: a line end is written before it after the editor.
// The name is in `folder` (see rv_pasta), which is said once it is confirmed.
std::string askFileName(const std::string& title, const std::string& extension, bool lineEndBeforeGivingUp,
                        const std::string& folder);
// The message key telling why a download ended with `status`; empty for 0.
// fileName is the file the download was writing (Windows-1252): a file error
// on a file that could be written is a write error, else it could not be
// created.
std::string downloadFailureMessage(int status, bool bodyStarted, const std::string& fileName);
void saveVideo(int index);

}  // namespace rv_salva
