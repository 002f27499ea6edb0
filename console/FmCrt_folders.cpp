// Where the family's folder and its machine settings are, from the folder of
// the running program's file.
//
// A family folder that runs uninstalled (the build folder) holds everything
// beside its programs. An installed family is spread as the Filesystem
// Hierarchy Standard wants it: the programs in PREFIX/bin, the data in
// PREFIX/share/falmira, the programs that are not for the PATH in
// PREFIX/lib/falmira, which also links to the others and to the data, so it
// is laid out like the build folder. Everything is found from the program's
// own place, so any prefix and any DESTDIR work.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "console/FmCrt_console.h"
#include "console/FmCrt_folders.h"

namespace FmCrt {

namespace {

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a path is in ("/" for a name at the top).
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// "/" + "usr" without a doubled slash.
std::string inside(const std::string& folder, const std::string& name) {
  return (folder == "/" ? std::string() : folder) + "/" + name;
}

std::string executableFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  return parentOf(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace

FamilyLayout familyLayoutOf(const std::string& programFolder) {
  FamilyLayout layout;
  if (nameOf(programFolder) == "bin") {
    const std::string prefix = parentOf(programFolder);
    const std::string own = inside(prefix, "lib/falmira");
    if (isDirectory(own)) {
      layout.installed = true;
      layout.family = own;
      // PREFIX/etc for most prefixes; /etc for /usr, which GNU installs
      // treat so (also below a DESTDIR).
      layout.machineSettings = {inside(prefix, "etc/falmira"), inside(parentOf(prefix), "etc/falmira")};
      return layout;
    }
  }
  layout.family = programFolder;
  layout.machineSettings = {inside(programFolder, "etc/falmira")};
  return layout;
}

const FamilyLayout& familyLayout() {
  // The running program does not move: asked once (every settings read that
  // looks for the family folder's machine file asks).
  static const FamilyLayout layout = familyLayoutOf(executableFolder());
  return layout;
}

std::string programDirectory() { return familyLayout().family; }

}  // namespace FmCrt
