// The capture device: what the programs play goes into a WAV file instead of a
// sound card, converted to 16-bit mono 22050 Hz by the resampler in front. Paced, it behaves like a
// device: queued sound "plays" in real time and only the part already played
// reaches the file, so a stop cuts the file where a speaker would have gone
// silent. Idle time between sounds is not written. The header is rewritten
// after every write, so the file is a valid WAV at any moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "platform/audio.h"
#include "platform/wave_header.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

bool writeAll(int fd, const void* data, size_t size, off_t at) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, at);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// One capture file, shared by every output of the process that names it (the
// wave output and the tone), truncated when the process first opens it.
class CaptureFile {
 public:
  explicit CaptureFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // It may hold everything the user typed. Only a plain file is narrowed:
    // a device such as /dev/null keeps its mode.
    struct stat sb;
    if (::fstat(fd_, &sb) == 0 && S_ISREG(sb.st_mode)) ::fchmod(fd_, 0600);
    writeHeader();
  }
  ~CaptureFile() {
    flush();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // A write was refused (a full disk, a file that takes no data). Whatever is
  // still held back is written first, so the answer covers all that came.
  bool failed() {
    flush();
    return failed_;
  }

  void append(const int16_t* samples, size_t count) {
    count = std::min(count, room());
    if (count == 0) return;
    // One write for the samples and one for the header: the voice appends
    // a block at a time, and system calls are most of its cost.
    bytes_.resize(count * 2);
    for (size_t i = 0; i < count; ++i) putLe16(bytes_.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    writeSamples(bytes_.data(), bytes_.size());
  }

  // Samples already in the file's byte order (16-bit little-endian), held
  // back until a large piece has gathered: a file written without pacing
  // takes the voice's output in a few large writes instead of two system
  // calls per block. A piece large enough already is written as it is. The
  // header is rewritten after each piece.
  void appendHeldBack(const uint8_t* bytes, size_t count) {
    count = std::min(count, room());
    if (count == 0) return;
    if (held_.empty() && count * 2 >= kHoldBytes) {
      writeSamples(bytes, count * 2);
      return;
    }
    held_.insert(held_.end(), bytes, bytes + count * 2);
    if (held_.size() >= kHoldBytes) flush();
  }

  void flush() {
    if (held_.empty()) return;
    writeSamples(held_.data(), held_.size());
    held_.clear();
  }

 private:
  static constexpr size_t kHoldBytes = 256 * 1024;

  // Samples the file can still take: a WAV file cannot describe more than
  // 4 GiB, so writing stops rather than wrap the size fields.
  size_t room() const {
    if (fd_ < 0) return 0;
    const uint64_t taken = dataBytes_ + held_.size();
    return static_cast<size_t>((0xFFFFFFFFull - 36 - std::min<uint64_t>(taken, 0xFFFFFFFFull - 36)) / 2);
  }
  void writeSamples(const uint8_t* bytes, size_t size) {
    if (write(bytes, size, static_cast<off_t>(44 + dataBytes_))) dataBytes_ += static_cast<uint32_t>(size);
    writeHeader();
  }
  void writeHeader() {
    uint8_t h[kWaveHeaderSize];
    writeWaveHeader(h, dataBytes_, captureRate, 16, 1, 2);
    write(h, sizeof h, 0);
  }
  bool write(const void* data, size_t size, off_t at) {
    if (writeAll(fd_, data, size, at)) return true;
    failed_ = true;
    return false;
  }

  int fd_ = -1;
  uint32_t dataBytes_ = 0;
  std::vector<uint8_t> bytes_, held_;
  bool failed_ = false;
};

std::shared_ptr<CaptureFile> captureFileFor(const std::string& path) {
  static std::map<std::string, std::shared_ptr<CaptureFile>> files;
  auto& slot = files[path];
  if (!slot) slot = std::make_shared<CaptureFile>(path);
  return slot;
}

constexpr AudioFormat kCaptureFormat{captureRate, 16, 1};

// The file side of the capture device: 16-bit mono at 22050 Hz only (the
// resampler in front converts every sound to that).
class CaptureOutput final : public AudioOutput {
 public:
  CaptureOutput(std::string path, bool paced) : path_(std::move(path)), paced_(paced) {}
  ~CaptureOutput() override { close(); }

  bool open(const AudioFormat& format) override {
    if (!(format == kCaptureFormat)) return false;
    if (!file_) file_ = captureFileFor(path_);
    if (!file_->ok()) return false;
    open_ = true;
    return true;
  }

  void close() override {
    if (!open_) return;
    flushPlayed();
    pending_.clear();
    file_->flush();
    open_ = false;
  }

  bool isOpen() const override { return open_; }
  bool realTime() const override { return paced_; }
  AudioFormat openFormat() const override { return kCaptureFormat; }
  bool failed() const override { return file_ && file_->failed(); }

  bool queue(const uint8_t* data, size_t size) override {
    if (!open_) return false;
    const size_t count = size / 2;
    if (!paced_) {
      file_->appendHeldBack(data, count);
      return true;
    }
    samples_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      samples_[i] = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
    }
    flushPlayed();
    if (pending_.empty()) {
      // A new sound: its time starts now.
      start_ = Clock::now();
      playedSamples_ = 0;
    }
    pending_.insert(pending_.end(), samples_.begin(), samples_.end());
    return true;
  }

  size_t queuedBytes() override {
    if (!open_ || !paced_) return 0;
    flushPlayed();
    return pending_.size() * 2;
  }

  void clear() override {
    if (!open_) return;
    flushPlayed();
    pending_.clear();
  }

 private:
  // Writes what the clock says has played by now.
  void flushPlayed() {
    if (pending_.empty()) return;
    auto elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    uint64_t due = static_cast<uint64_t>(elapsed * captureRate);
    if (due <= playedSamples_) return;
    size_t n = static_cast<size_t>(std::min<uint64_t>(due - playedSamples_, pending_.size()));
    chunk_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    playedSamples_ += n;
    file_->append(chunk_.data(), chunk_.size());
  }

  std::string path_;
  bool paced_;
  std::shared_ptr<CaptureFile> file_;
  bool open_ = false;
  std::deque<int16_t> pending_;
  std::vector<int16_t> samples_, chunk_;
  Clock::time_point start_;
  uint64_t playedSamples_ = 0;
};

class MemoryAudioOutput final : public AudioOutput {
 public:
  explicit MemoryAudioOutput(std::shared_ptr<MemoryAudioLog> log) : log_(std::move(log)) {}
  bool open(const AudioFormat& format) override {
    if (open_ && format == format_) return true;
    format_ = format;
    open_ = true;
    ++log_->opens;
    return true;
  }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  AudioFormat openFormat() const override { return format_; }
  bool queue(const uint8_t* data, size_t size) override {
    if (!open_) return false;
    log_->blocks.push_back({format_, std::vector<uint8_t>(data, data + size)});
    if (log_->holdQueue) log_->pending += size;
    return true;
  }
  size_t queuedBytes() override { return log_->holdQueue ? log_->pending : 0; }
  void clear() override {
    ++log_->clears;
    log_->pending = 0;
  }

 private:
  std::shared_ptr<MemoryAudioLog> log_;
  AudioFormat format_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<AudioOutput> makeCaptureOutput(const std::string& path, bool paced) {
  return makeResamplingOutput(std::make_unique<CaptureOutput>(path, paced), captureRate);
}

std::unique_ptr<AudioOutput> makeMemoryAudioOutput(std::shared_ptr<MemoryAudioLog> log) {
  return std::make_unique<MemoryAudioOutput>(std::move(log));
}

}  // namespace platform
