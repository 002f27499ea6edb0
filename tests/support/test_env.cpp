#include "tests/support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testenv {

ScratchSettings::ScratchSettings() {
  char tmpl[] = "/tmp/falmira-test-XXXXXX";
  root_ = ::mkdtemp(tmpl);
  std::filesystem::create_directories(root_ + "/config");
  std::filesystem::create_directories(root_ + "/etc");
  ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  ::setenv("FALMIRA_SYSCONFDIR", (root_ + "/etc").c_str(), 1);
}

ScratchSettings::~ScratchSettings() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string buildDir() {
  const char* b = std::getenv("FALMIRA_BUILD_DIR");
  if (b) return b;
  // ctest may not pass the variable (CMake 3.25's test discovery splits the
  // ENVIRONMENT list); test programs live in <build>/tests.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.parent_path().filename() == "tests") return exe.parent_path().parent_path().string();
  return ".";
}

std::string sourceDir() {
  const char* s = std::getenv("FALMIRA_SOURCE");
  return s ? s : ".";
}

}  // namespace testenv
