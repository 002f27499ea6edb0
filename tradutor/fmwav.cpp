// Wave output. Sounds go to the audio device in blocks of at most 8192 bytes,
// at most 16 of them queued at once, copied into 16 slots allocated once. The
// device reports no per-block completion; a block counts as played once the
// device's queue has shrunk past its end. A pending key stops playback.
#include "tradutor/fmwav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/audio.h"
#include "tradutor/FmCrt_speech.h"
#include "platform/text1252.h"

namespace fmwav {

bool keyStopsPlayback = true;
bool noWaitAfterFile = false;
bool fastPlayback = false;
bool cutSpeech = false;

namespace {

constexpr size_t blockSize = 8192;
constexpr int maxQueued = 16;
constexpr size_t minBlock = 256;

struct State {
  bool started = false;
  std::unique_ptr<platform::AudioOutput> output;
  int deviceId = -1;
  std::string deviceName;
  bool formatKnown = false;
  platform::AudioFormat format;
  // Sample storage of the slots, allocated once: no allocation while playing.
  std::array<std::array<uint8_t, blockSize>, maxQueued> slots{};
  int nextSlot = 0;
  // Cumulative end (in device bytes) of every block not yet played, oldest first.
  std::deque<uint64_t> blockEnds;
  uint64_t totalQueued = 0;
  std::array<uint8_t, blockSize> workBuffer{};
};

State& state() {
  static State s;
  return s;
}

bool sameIgnoringCase(const uint8_t* p, const char* id) {
  for (int i = 0; i < 4; ++i) {
    if (std::toupper(p[i]) != std::toupper(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}


std::string configuredDevice() {
  return FmCrt::readSetting("TRADUTOR", "SAIDADEAUDIO");
}

bool isCaptureName(const std::string& name) {
  return name.size() >= 8 && upper(name.substr(0, 8)) == "ARQUIVO:";
}

// Start-up of the unit: pick the device named in the settings.
void start() {
  State& s = state();
  if (s.started) return;
  s.started = true;
  s.deviceId = -1;
  s.deviceName.clear();
  std::string name = configuredDevice();
  if (isCaptureName(name)) {
    s.deviceName = name;
  } else if (!name.empty()) {
    int id = -1;
    if (findWaveDevice(name, id)) {
      s.deviceId = id;
      s.deviceName = listWaveDevices()[static_cast<size_t>(id)];
    }
  }
  if (!s.output) s.output = platform::makeAudioOutput(s.deviceName);
}

// Forgets the blocks the device has finished.
void retireFinished() {
  State& s = state();
  if (s.blockEnds.empty() || !s.output) return;
  uint64_t queued = s.output->queuedBytes();
  uint64_t played = queued >= s.totalQueued ? 0 : s.totalQueued - queued;
  while (!s.blockEnds.empty() && s.blockEnds.front() <= played) s.blockEnds.pop_front();
}

// Milliseconds until the oldest queued block has played (for sleeping).
int msUntilNextBlockDone() {
  State& s = state();
  if (s.blockEnds.empty() || !s.output) return 1;
  uint64_t queued = s.output->queuedBytes();
  uint64_t played = queued >= s.totalQueued ? 0 : s.totalQueued - queued;
  uint64_t left = s.blockEnds.front() > played ? s.blockEnds.front() - played : 0;
  uint64_t perSecond = static_cast<uint64_t>(s.format.rate) * s.format.bytesPerFrame();
  if (perSecond == 0) return 1;
  uint64_t ms = left * 1000 / perSecond + 1;
  return static_cast<int>(std::clamp<uint64_t>(ms, 1, 20));
}

bool keyStops() { return keyStopsPlayback && fmwin::keyPressed(); }

void serviceTone();

// Hands one block to the device: padded to the minimum length with silence,
// the last byte of a partial 8-bit mono block set to silence.
bool queueBlock(const uint8_t* bytes, size_t n) {
  State& s = state();
  for (int tries = 0; tries < 40; ++tries) {
    retireFinished();
    if (static_cast<int>(s.blockEnds.size()) < maxQueued) break;
    fmwin::pumpMessages();
    fmwin::delay(50);
  }
  retireFinished();
  if (static_cast<int>(s.blockEnds.size()) >= maxQueued) return false;
  if (n == 0) return true;
  n = std::min(n, blockSize);
  s.nextSlot = (s.nextSlot + 1) % maxQueued;
  uint8_t* slot = s.slots[static_cast<size_t>(s.nextSlot)].data();
  const bool eightBitMono = s.format.bits == 8 && s.format.channels == 1;
  const uint8_t silence = s.format.bits == 8 ? 128 : 0;
  size_t length = std::max(n, minBlock);
  const size_t frame = std::max<size_t>(1, s.format.bytesPerFrame());
  if (length % frame != 0) length += frame - length % frame;
  length = std::min(length, blockSize);
  std::memset(slot + n, silence, length - n);
  std::memcpy(slot, bytes, n);
  if (eightBitMono && n != blockSize) slot[n - 1] = 128;
  if (!s.output->queue(slot, length)) return false;
  s.totalQueued += length;
  s.blockEnds.push_back(s.totalQueued);
  return true;
}

}  // namespace

// Parsing ---------------------------------------------------------------------

bool parseWaveImage(const uint8_t* image, size_t size, WaveInfo& info) {
  if (image == nullptr || size < 20) return false;
  if (!sameIgnoringCase(image, "RIFF") || !sameIgnoringCase(image + 12, "fmt ")) return false;
  const uint64_t fmtSize = le32(image + 16);
  if (fmtSize < 16 || 20 + fmtSize > size) return false;
  const uint8_t* fmt = image + 20;
  info.channels = le16(fmt + 2);
  info.sampleRate = le32(fmt + 4);
  info.bitsPerSample = le16(fmt + 14);
  uint64_t pos = 20 + fmtSize;
  while (pos + 8 <= size) {
    const uint64_t chunk = le32(image + pos + 4);
    if (sameIgnoringCase(image + pos, "data")) {
      info.dataOffset = static_cast<size_t>(pos + 8);
      info.dataSize = std::min<uint64_t>(chunk, size - info.dataOffset);
      return true;
    }
    pos += 8 + chunk;
  }
  return false;
}

bool readWaveFileHeader(std::FILE* file, WaveInfo& info) {
  uint8_t head[12];
  if (std::fread(head, 1, 12, file) != 12 || !sameIgnoringCase(head, "RIFF")) return false;
  uint8_t chunk[8];
  if (std::fread(chunk, 1, 8, file) != 8 || !sameIgnoringCase(chunk, "fmt ")) return false;
  const uint32_t fmtSize = le32(chunk + 4);
  // The format chunk is read into the work buffer; one larger than the buffer
  // (or too short to hold the format) makes the file unplayable.
  if (fmtSize < 16 || fmtSize > blockSize) return false;
  uint8_t* fmt = state().workBuffer.data();
  if (std::fread(fmt, 1, fmtSize, file) != fmtSize) return false;
  info.channels = le16(fmt + 2);
  info.sampleRate = le32(fmt + 4);
  info.bitsPerSample = le16(fmt + 14);
  for (;;) {
    if (std::fread(chunk, 1, 8, file) != 8) return false;
    const uint32_t size = le32(chunk + 4);
    if (sameIgnoringCase(chunk, "data")) {
      info.dataSize = size;
      info.dataOffset = 0;
      return true;
    }
    // Skip the chunk without reading it into the buffer; a chunk that runs past
    // the end shows up as a short read of the next header.
    if (std::fseek(file, static_cast<long>(size), SEEK_CUR) != 0) return false;
  }
}

// The speech cutter -----------------------------------------------------------

size_t cutSpeechPiece(uint8_t* bytes, size_t n, uint16_t bits, uint32_t rate) {
  if (bits == 16) {
    n /= 2;
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(bytes[2 * i + 1] ^ 128);
  }
  if (n < 1000) return n;
  const long start = rate == 11025 ? 200 : 800;
  const long step = rate == 11025 ? 80 : 320;
  const long window = rate == 11025 ? 50 : 200;
  const long last = static_cast<long>(n) - 1;
  long previous = start;
  // Position of the largest sample in [a, b] (the first of equals), kept within
  // the piece; with nothing above 0, the previous search's answer.
  auto peak = [&](long a, long b) {
    a = std::clamp(a, 0L, last);
    b = std::clamp(b, 0L, last);
    int best = 0;
    long at = previous;
    for (long i = a; i <= b; ++i) {
      if (bytes[i] > best) {
        best = bytes[i];
        at = i;
      }
    }
    previous = at;
    return at;
  };
  long read = peak(start, start + step + window);
  long write = read;
  const long limit = static_cast<long>(n) - 2 * (step + window);
  while (read < limit) {
    long p1 = peak(read + step, read + step + window);
    long p2 = peak(p1 + step, p1 + step + window);
    // A stretch with no sample above 0 gives no peak to move on to; stop
    // cutting there instead of searching the same place for ever.
    if (p2 <= read) break;
    if (p2 >= p1) {
      std::memmove(bytes + write, bytes + p1, static_cast<size_t>(p2 - p1 + 1));
      write += p2 - p1 + 1;
    }
    read = p2;
  }
  while (write < static_cast<long>(n) && read < static_cast<long>(n) &&
         std::abs(static_cast<int>(bytes[write]) - 128) > 20) {
    bytes[write++] = bytes[read++];
  }
  return static_cast<size_t>(write);
}

// Device ----------------------------------------------------------------------

std::vector<std::string> listWaveDevices() {
  std::vector<std::string> names;
  for (const std::string& n : platform::listAudioDevices()) names.push_back(FmCrt::trimBlanks(n));
  return names;
}

bool findWaveDevice(const std::string& name, int& id) {
  const std::string wanted = upper(name);
  std::vector<std::string> names = listWaveDevices();
  for (size_t i = 0; i < names.size(); ++i) {
    if (upper(names[i]) == wanted) {
      id = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

int waveDeviceId() {
  start();
  return state().deviceId;
}

int setWaveFormat(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels) {
  start();
  State& s = state();
  platform::AudioFormat f{sampleRate, bitsPerSample, channels};
  if ((bitsPerSample != 8 && bitsPerSample != 16) || channels == 0 || channels > 8 ||
      sampleRate == 0) {
    return errBadFormat;
  }
  if (s.output->isOpen() && s.formatKnown && s.format == f) return 0;
  if (s.output->isOpen()) {
    // A sound of another format: let the queue drain, then re-open.
    while (wavePlaying()) fmwin::waitMessage(msUntilNextBlockDone());
    s.output->close();
  }
  s.format = f;
  s.formatKnown = true;
  s.blockEnds.clear();
  s.totalQueued = 0;
  return s.output->open(f) ? 0 : errNoDevice;
}

int playWaveData(uint8_t* samples, size_t length, uint32_t sampleRate, uint16_t bitsPerSample,
                 uint16_t channels) {
  serviceTone();
  uint32_t rate = sampleRate;
  if (fastPlayback) rate = static_cast<uint32_t>(rate * 3ull / 2);
  const bool cut = cutSpeech && channels == 1;
  int result = setWaveFormat(rate, cut && bitsPerSample == 16 ? 8 : bitsPerSample, channels);
  if (result != 0) return result;
  State& s = state();
  while (length > 0) {
    for (;;) {
      retireFinished();
      if (static_cast<int>(s.blockEnds.size()) < maxQueued) break;
      if (keyStops()) {
        waveStop();
        return 0;
      }
      fmwin::delay(10);
    }
    if (keyStops()) {
      waveStop();
      return 0;
    }
    size_t n = std::min(length, blockSize);
    if (cut) {
      queueBlock(samples, cutSpeechPiece(samples, n, bitsPerSample, rate));
    } else {
      queueBlock(samples, n);
    }
    samples += n;
    length -= n;
  }
  return 0;
}

int playEngineSound(const int16_t* samples, size_t count, uint32_t sampleRate) {
  const bool fast = fastPlayback;
  const bool cut = cutSpeech;
  fastPlayback = cutSpeech = false;
  // With the cutter off, the samples are only read.
  const int result = playWaveData(reinterpret_cast<uint8_t*>(const_cast<int16_t*>(samples)),
                                  count * 2, sampleRate, 16, 1);
  fastPlayback = fast;
  cutSpeech = cut;
  return result;
}

void playWaveBuffer(uint8_t* image, size_t size) {
  WaveInfo info;
  if (!parseWaveImage(image, size, info)) return;
  playWaveData(image + info.dataOffset, static_cast<size_t>(info.dataSize), info.sampleRate,
               info.bitsPerSample, info.channels);
}

bool wavePlaying() {
  fmwin::pumpMessages();
  serviceTone();
  retireFinished();
  if (keyStops() || state().blockEnds.empty()) waveStop();
  return !state().blockEnds.empty();
}

void waveStop() {
  State& s = state();
  if (s.output && s.output->isOpen() && !s.blockEnds.empty()) s.output->clear();
  s.blockEnds.clear();
  if (s.output) s.totalQueued = s.output->queuedBytes();
}

void waitWhilePlaying() {
  while (wavePlaying()) fmwin::waitMessage(msUntilNextBlockDone());
}

int queuedBlocks() {
  retireFinished();
  return static_cast<int>(state().blockEnds.size());
}

namespace {

// Names are program text (Windows-1252) or come from the system as they are
// (the family directory); the system's own spelling is tried first, then the
// name converted to UTF-8.
std::FILE* openForReading(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f != nullptr) return f;
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? nullptr : std::fopen(platform::ansiToUtf8(name).c_str(), "rb");
}

bool fileExists(const std::string& path) {
  std::FILE* f = openForReading(path);
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Small recordings (letters, marks, tones) are played again and again: their
// bytes are kept by name for as long as the file stays the same (inode, size,
// modification time), so playing one again costs one stat instead of an open,
// reads and a close. A file changed in the last seconds is not kept: the
// file system's clock is coarse, and a rewrite of the same size within one of
// its ticks would look unchanged.
struct Recording {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  std::vector<uint8_t> bytes;
};
constexpr off_t kKeptRecordingBytes = 256 * 1024;
constexpr size_t kKeptRecordings = 512;
constexpr time_t kSettledSeconds = 3;

std::map<std::string, Recording>& keptRecordings() {
  static std::map<std::string, Recording> kept;
  return kept;
}

bool sameFile(const Recording& r, const struct stat& sb) {
  return r.device == sb.st_dev && r.inode == sb.st_ino && r.size == sb.st_size &&
         r.modified.tv_sec == sb.st_mtim.tv_sec && r.modified.tv_nsec == sb.st_mtim.tv_nsec;
}

bool readWhole(const std::string& path, size_t size, std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.resize(size);
  size_t got = 0;
  ssize_t n = 0;
  while (got < size && (n = ::read(fd, bytes.data() + got, size - got)) > 0) got += static_cast<size_t>(n);
  ::close(fd);
  bytes.resize(got);
  return n >= 0 && got > 0;
}

// A recording opened for reading as openForReading does, from the kept bytes
// when it is small.
std::FILE* openRecording(const std::string& name) {
  std::string path = name;
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return nullptr;
    path = platform::ansiToUtf8(name);
    if (::stat(path.c_str(), &sb) != 0) return nullptr;
  }
  if (!S_ISREG(sb.st_mode) || sb.st_size <= 0 || sb.st_size > kKeptRecordingBytes ||
      std::time(nullptr) - sb.st_mtim.tv_sec < kSettledSeconds) {
    return std::fopen(path.c_str(), "rb");
  }
  auto& kept = keptRecordings();
  auto it = kept.find(path);
  if (it == kept.end() || !sameFile(it->second, sb)) {
    Recording r{sb.st_dev, sb.st_ino, sb.st_size, sb.st_mtim, {}};
    if (!readWhole(path, static_cast<size_t>(sb.st_size), r.bytes)) return std::fopen(path.c_str(), "rb");
    if (kept.size() >= kKeptRecordings) kept.clear();
    it = kept.insert_or_assign(path, std::move(r)).first;
  }
  return ::fmemopen(it->second.bytes.data(), it->second.bytes.size(), "rb");
}

}  // namespace

int playWaveFile(const std::string& fileName) {
  if (keyStops()) {
    waveStop();
    return 0;
  }
  if (cutSpeech) {
    // A ready-made faster recording is preferred, played as it is.
    size_t slash = fileName.find_last_of('/');
    std::string fast = slash == std::string::npos
                           ? "rapido/" + fileName
                           : fileName.substr(0, slash + 1) + "rapido/" + fileName.substr(slash + 1);
    if (fileExists(fast)) {
      cutSpeech = false;
      int r = playWaveFile(fast);
      cutSpeech = true;
      return r;
    }
  }
  trace(fileName);
  std::FILE* file = openRecording(fileName);
  if (file == nullptr) return -1;
  WaveInfo info;
  if (!readWaveFileHeader(file, info)) {
    std::fclose(file);
    return -1;
  }
  uint8_t* buffer = state().workBuffer.data();
  uint64_t remaining = info.dataSize;
  int result = 0;
  while (remaining > 0) {
    // The last piece is never shorter than 257 bytes.
    size_t piece = remaining > blockSize && remaining < blockSize + 256
                       ? 7936
                       : static_cast<size_t>(std::min<uint64_t>(remaining, blockSize));
    size_t got = std::fread(buffer, 1, piece, file);
    if (got == 0) {
      result = -1;
      break;
    }
    remaining -= got;
    result = playWaveData(buffer, got, info.sampleRate, info.bitsPerSample, info.channels);
    if (result != 0 || keyStops()) break;
  }
  std::fclose(file);
  if (!noWaitAfterFile) waitWhilePlaying();
  return result;
}

namespace {

std::function<void(const std::string&)>& traceHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

void setTrace(std::function<void(const std::string&)> hook) { traceHook() = std::move(hook); }

void trace(const std::string& event) {
  if (traceHook()) traceHook()(event);
}

// Where the sound goes ----------------------------------------------------------

void useOutput(std::unique_ptr<platform::AudioOutput> output) {
  State& s = state();
  if (s.output) {
    s.output->clear();
    s.output->close();
  }
  // Without an output, the configured device is opened again when needed.
  s.started = output != nullptr;
  s.output = std::move(output);
  s.formatKnown = false;
  s.blockEnds.clear();
  s.totalQueued = 0;
}

void resetOutput() {
  State& s = state();
  if (s.output) {
    s.output->clear();
    s.output->close();
  }
  s.output.reset();
  s.started = false;
  s.formatKnown = false;
  s.blockEnds.clear();
  s.totalQueued = 0;
  start();
}

bool outputIsRealTime() {
  start();
  return !state().output || state().output->realTime();
}

std::unique_ptr<platform::AudioOutput> newDeviceOutput() {
  start();
  return platform::makeAudioOutput(state().deviceName);
}

// The tone ------------------------------------------------------------------------

namespace {

struct Tone {
  std::unique_ptr<platform::AudioOutput> output;
  std::vector<uint8_t> loop;  // samples of one pass
  bool playing = false;
};

Tone& tone() {
  static Tone t;
  return t;
}

// The device has no looping of its own: keep several seconds of the loop queued.
constexpr size_t toneAheadBytes = 11025 * 20;

void serviceTone() {
  Tone& t = tone();
  if (!t.playing || t.loop.empty() || !t.output) return;
  while (t.output->queuedBytes() < toneAheadBytes / 2) {
    size_t before = t.output->queuedBytes();
    for (size_t queued = 0; queued < toneAheadBytes; queued += t.loop.size()) {
      if (!t.output->queue(t.loop.data(), t.loop.size())) return;
    }
    if (t.output->queuedBytes() <= before) return;  // an output that plays at once
  }
}

}  // namespace

void useToneOutput(std::unique_ptr<platform::AudioOutput> output) {
  Tone& t = tone();
  if (t.output) t.output->close();
  t.output = std::move(output);
  t.playing = false;
}

std::vector<uint8_t> toneImage(uint16_t frequency) {
  std::vector<uint8_t> buffer(11071, 128);
  if (frequency == 0) frequency = 1;
  if (frequency > 11025) frequency = 11025;
  const size_t period = 11025 / frequency;
  size_t position = 44;
  size_t k = 0;
  while (position <= 11025 - period) {
    size_t half = period / 2;
    std::memset(buffer.data() + position, 96, half + 1);
    position += half;
    std::memset(buffer.data() + position, 160, period - half + 1);
    position = k * 11025 / frequency + 44;
    ++k;
  }
  buffer[position - 1] = 128;
  const uint32_t dataSize = static_cast<uint32_t>(position - 44);
  FmCrt::makeWaveHeader(buffer.data(), dataSize, 11025, 8, 1);
  buffer.resize(position);
  return buffer;
}

}  // namespace fmwav

namespace fmwin {

void soundTone(uint16_t frequency) {
  stopTone();
  fmwav::Tone& t = fmwav::tone();
  if (!t.output) t.output = fmwav::newDeviceOutput();
  std::vector<uint8_t> image = fmwav::toneImage(frequency);
  t.loop.assign(image.begin() + 44, image.end());
  if (t.loop.empty() || !t.output->open(platform::AudioFormat{11025, 8, 1})) return;
  t.playing = true;
  fmwav::serviceTone();
}

void stopTone() {
  fmwav::Tone& t = fmwav::tone();
  if (t.output) t.output->clear();
  t.playing = false;
  t.loop.clear();
}

}  // namespace fmwin
