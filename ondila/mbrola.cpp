/*
 * Chooses the backend: our renderer for a voice file of ours, else the mbrola program from the
 * family folder or PATH when the database is a regular file; null when neither applies.
 */
#include "ondila/mbrola.h"

#include <sys/stat.h>

#include "console/FmCrt_console.h"
#include "ondila/vozdifones.h"
#include "platform/process.h"

namespace mbrola {

namespace {

// When empty, the name mbrola is searched for.
std::string programOverride;

bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void setProgramForTesting(const std::string& path) { programOverride = path; }

std::unique_ptr<Synth> load(const std::string& databasePath) {
  if (ondila::isVoiceFile(databasePath)) return newRenderer();
  // Like the family's other outside programs: its own folder first, then PATH.
  const std::string program =
      platform::findProgram(programOverride.empty() ? "mbrola" : programOverride, FmCrt::familyDirectory());
  if (!program.empty() && isFile(databasePath)) return newProgram(program);
  return nullptr;
}

}  // namespace mbrola
