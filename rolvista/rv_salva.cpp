/*
 * Runs the save-video dialogue and download, and turns download results into message keys.
 * saveVideo gets the folder from rv_pasta, the name from askFileName and a media address from
 * rv_modulo, then downloads with fmdownload and says the outcome. Names stay in Windows-1252 and
 * are converted to UTF-8 only for the access checks.
 */
#include "rolvista/rv_salva.h"

#include <unistd.h>

#include "console/FmCrt_console.h"
#include "console/fmform.h"
#include "console/fmwin.h"
#include "net/fmExec.h"
#include "net/fmdownload.h"
#include "platform/text1252.h"
#include "rolvista/rv_busca.h"
#include "rolvista/rv_modulo.h"
#include "rolvista/rv_msg.h"
#include "rolvista/rv_pasta.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_salva {

namespace {

constexpr int kProgressBeeps = 8;

// The name is kept in Windows-1252 and converted before the system call.
bool fileExists(const std::string& ansiName) { return ::access(platform::ansiToUtf8(ansiName).c_str(), F_OK) == 0; }

}  // namespace

std::string askFileName(const std::string& title, const std::string& extension, bool lineEndBeforeGivingUp,
                        const std::string& folder) {
  std::string name = fmExec::safeFileName(title) + extension;
  rv_msg::speakMessage("RVSALVP", 0);
  FmCrt::writeLnAndSpeak(name);
  fmwin::writeLn();
  rv_msg::speakMessage("RVEDITE", 1);
  // editLine changes `name` in place, starting at the cursor.
  uint8_t ending = FmCrt::editLine(name, fmwin::whereX(), fmwin::whereY(), 200, 80, true);
  // Esc and an emptied name both count as giving up.
  if (ending == fmwin::key::Esc || name.empty()) {
    if (lineEndBeforeGivingUp) fmwin::writeLn();
    rv_msg::speakMessage("RVDESIST", 1);
    return {};
  }
  fmwin::writeLn(name);
  rv_pasta::announceFolder(folder);
  // The check uses the full path, while the bare name is what gets returned.
  if (fileExists(rv_pasta::pathIn(folder, name))) {
    rv_msg::speakMessage("RVARQEXI", 0);
    // Any answer but 'S' cancels the save.
    if (fmform::readAllowedKey("SN") != 'S') {
      rv_msg::speakMessage("RVDESIST", 1);
      return {};
    }
  }
  return name;
}

std::string downloadFailureMessage(int status, bool bodyStarted, const std::string& fileName) {
  switch (status) {
    case fmdownload::statusDownloaded: return {};
    case fmdownload::statusCancelled: return "RVDWNINT";
    case fmdownload::statusFileError:
      // A file that exists and can be written failed during writing; otherwise it could not be
      // created.
      return ::access(platform::ansiToUtf8(fileName).c_str(), W_OK) == 0 ? "RVERRGRV" : "RVERRCRI";
    case fmdownload::statusNoConnection:
      // A body that broke off was interrupted; no connection at all means
      // the video cannot be had.
      return bodyStarted ? "RVDWNINT" : "RVDECERR";
    case fmdownload::statusHttpError:  // the server answered with an error
    default: return "RVDECERR";        // or not HTTP at all
  }
}

void saveVideo(int index) {
  const std::string folder = rv_pasta::saveFolder(false);
  // No extra line end is needed here before "Desistiu".
  std::string name = askFileName(rv_busca::infoFilme.title[index], ".MP4", false, folder);
  if (name.empty()) return;
  // From here `name` is the full path the download writes.
  name = rv_pasta::pathIn(folder, name);
  fmwin::writeLn();
  rv_msg::speakMessage("RVBAIXVD", 1);
  std::string media = rv_modulo::mediaAddress(rv_busca::infoFilme.link[index]);
  if (media.empty()) {
    rv_msg::speakMessage("RVDECERR", 1);
    return;
  }
  int status = fmdownload::downloadFile(media, name, kProgressBeeps);
  // A media address the site refuses (403) has often expired: a fresh one
  // is asked once.
  if (status == fmdownload::statusHttpError && fmdownload::finalHttpStatus() == 403) {
    media = rv_modulo::mediaAddress(rv_busca::infoFilme.link[index]);
    if (!media.empty()) status = fmdownload::downloadFile(media, name, kProgressBeeps);
  }
  if (status == fmdownload::statusDownloaded) rv_msg::speakMessage("RVOK", 1);
  else rv_msg::speakMessage(downloadFailureMessage(status, fmdownload::downloadFailed(), name), 1);
}

}  // namespace rv_salva
