#include "tests/support/private_speechd.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "tests/support/test_env.h"

namespace testenv {

namespace {

// espeak-ng's data without its voice variants: the module then lists about a
// hundred voices instead of thousands, and the daemon starts in a moment.
// Answers the folder for ESPEAK_DATA_PATH, or "" to use the system's data.
std::string dataWithoutVariants(const std::string& folder) {
  const char* system = nullptr;
  espeak_ng_InitializePath(nullptr);
  espeak_Info(&system);
  if (system == nullptr || *system == 0) return "";
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path data = fs::path(folder) / "espeak" / "espeak-ng-data";
  fs::create_directories(data / "voices", ec);
  for (const auto& entry : fs::directory_iterator(system, ec)) {
    if (entry.path().filename() != "voices") fs::create_symlink(entry.path(), data / entry.path().filename(), ec);
  }
  fs::create_symlink(fs::path(system) / "voices" / "mb", data / "voices" / "mb", ec);
  return ec ? "" : (fs::path(folder) / "espeak").string();
}

}  // namespace

PrivateSpeechd::PrivateSpeechd(const std::string& folder, bool paced, Module module)
    : folder_(folder), paced_(paced) {
  const std::string sink = folder_ + (paced ? "/audio.fifo" : "/audio.raw");
  const std::string binary =
      module == Module::ThroughFmmodulo ? buildDir() + "/modulos/sd_espeak-ng" : "sd_espeak-ng";
  std::filesystem::create_directories(folder_ + "/conf/modules");
  writeFile(folder_ + "/conf/speechd.conf",
            "LogLevel 5\n"
            "LogDir \"" + folder_ + "\"\n"
            "AudioOutputMethod \"alsa\"\n"
            "AudioALSADevice \"file:" + sink + ",raw\"\n"
            "AddModule \"espeak-ng\" \"" + binary + "\" \"espeak-ng.conf\"\n"
            "DefaultModule espeak-ng\n");
  // A stop reaches the module at once, but the daemon reports it only after
  // reading the sound the module had already written to it (its pipe's worth,
  // one byte at a time): small pieces keep that short.
  writeFile(folder_ + "/conf/modules/espeak-ng.conf", "EspeakAudioChunkSize 50\n");
  std::string program = platform::findProgram("speech-dispatcher");
  if (program.empty()) return;
  if (paced) {
    if (::mkfifo(sink.c_str(), 0600) != 0) return;
    drainer_ = std::thread([this] { drain(); });
  }
  platform::SpawnOptions o;
  o.stdoutFile = folder_ + "/saida";
  const std::string data = dataWithoutVariants(folder_);
  if (!data.empty()) ::setenv("ESPEAK_DATA_PATH", data.c_str(), 1);
  pid_ = platform::spawnProgram({program, "--run-single", "--timeout", "0", "--config-dir",
                                 folder_ + "/conf", "--communication-method", "unix_socket",
                                 "--socket-path", folder_ + "/sock", "--pid-file", folder_ + "/pid"},
                                o);
  ::unsetenv("ESPEAK_DATA_PATH");
  if (pid_ <= 0) return;
  // Loading the module and its voices takes a while on a busy machine.
  for (int i = 0; i < 1800 && platform::programRunning(pid_); ++i) {
    if (log().find("waiting for clients") != std::string::npos) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PrivateSpeechd::~PrivateSpeechd() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int code = 0;
    if (!platform::waitProgram(pid_, 10000, code)) {
      ::kill(pid_, SIGKILL);
      platform::waitProgram(pid_, 5000, code);
    }
  }
  // The module is the daemon's child; one left behind is ours to end.
  for (pid_t module : processesWith({"sd_espeak-ng", folder_ + "/conf"})) ::kill(module, SIGKILL);
  stopDraining_ = true;
  if (drainer_.joinable()) drainer_.join();
}

// Reads the module's sound as a device plays it: 22050 16-bit samples a
// second, with a small pipe so the module can run only a little ahead.
void PrivateSpeechd::drain() {
  constexpr double bytesPerSecond = 22050 * 2;
  int fd = ::open((folder_ + "/audio.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ::fcntl(fd, F_SETPIPE_SZ, 4096);
  char buffer[4096];
  double credit = 0;
  auto last = std::chrono::steady_clock::now();
  while (!stopDraining_) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10);
    auto now = std::chrono::steady_clock::now();
    credit = std::min(credit + std::chrono::duration<double>(now - last).count() * bytesPerSecond,
                      static_cast<double>(sizeof buffer));
    last = now;
    if (credit < 2) continue;
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(credit) & ~size_t{1});
    if (n > 0) {
      credit -= static_cast<double>(n);
      played_ += static_cast<size_t>(n);
    } else {
      // No writer (yet, or between messages): wait without spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ::close(fd);
}

std::string PrivateSpeechd::log() const { return readFile(folder_ + "/speech-dispatcher.log"); }

size_t PrivateSpeechd::audioBytes() const {
  if (paced_) return played_.load();
  std::error_code ec;
  auto size = std::filesystem::file_size(folder_ + "/audio.raw", ec);
  return ec ? 0 : static_cast<size_t>(size);
}

}  // namespace testenv
