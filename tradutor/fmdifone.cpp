// Diphone synthesis: joins recorded units from the DIFONES2 database and the
// recorded letters into one buffer and plays it.
#include "tradutor/fmdifone.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "tradutor/FmCrt_speech.h"
#include "tradutor/fmregras.h"

namespace fmdifone {
namespace {

constexpr size_t kHeaderSize = 44;
constexpr size_t kIndexEntrySize = 15;
constexpr size_t kMaxNameLength = 8;
constexpr size_t kMaxUnitLength = 40;
constexpr size_t kMaxPhoneLength = 12;
constexpr size_t kMaxLetterBytes = 64000;
constexpr int kNoiseBytes = 300;

struct IndexEntry {
  std::string name;  // upper case, at most 8 characters
  uint16_t count = 0;
  uint32_t offset = 0;
};

struct State {
  std::string lettersDirectory;
  std::string diphoneDirectory;
  std::vector<IndexEntry> index;
  // The data file, mapped whole (its pages set up at once) while the voice is
  // open: units are copied straight from it, with no system call per unit
  // and no copy of the units a text never uses. The voice's files are
  // replaced whole, never rewritten in place (see vozdados).
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  std::vector<uint8_t> buffer;  // empty while closed
  size_t bufferPos = kHeaderSize;
  int diphoneCut = 400;
  int diphoneKeep = 0;
  int wordGap = 100;
  int stressState = 1;
  bool stopped = false;  // a key stopped this phonetic string
  SoundSink sink = nullptr;
  void* sinkContext = nullptr;
  int noiseUnits = 0;
  int silentUnits = 0;
  std::minstd_rand noise{12345};
};

State& st() {
  static State s;
  return s;
}

bool isConsonantPhone(char c) { return c != 0 && std::strchr("bcdfgjklmnpqrstvxz", c) != nullptr; }
bool isVowelPhone(char c) { return c != 0 && std::strchr("aeiouAEIOUwy", c) != nullptr; }
bool isSemivowel(char c) { return c == 'w' || c == 'y'; }
bool isMark(char c) { return c == '^' || c == '~'; }
bool isStressedVowel(char c) { return c != 0 && std::strchr("AEIOU", c) != nullptr; }

bool isDirectory(const std::string& path) {
  struct stat sb {};
  return stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

std::string withSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Read in place, in as few calls as the file's size allows; a file that
  // grows meanwhile is read to its end all the same.
  struct stat sb {};
  const size_t expected = fstat(fd, &sb) == 0 && sb.st_size > 0 ? static_cast<size_t>(sb.st_size) : 0;
  out.resize(expected + 1);
  size_t used = 0;
  ssize_t n;
  while ((n = read(fd, out.data() + used, out.size() - used)) > 0) {
    used += static_cast<size_t>(n);
    if (used == out.size()) out.resize(out.size() * 2);
  }
  close(fd);
  out.resize(used);
  return n == 0;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// --- Output buffer --------------------------------------------------------

void flush() {
  State& s = st();
  if (s.bufferPos <= kHeaderSize || s.buffer.empty()) return;
  const size_t size = s.bufferPos;
  s.bufferPos = kHeaderSize;
  FmCrt::makeWaveHeader(s.buffer.data(), static_cast<uint32_t>(size - kHeaderSize), 11025, 8, 1);
  if (s.sink != nullptr) {
    s.sink(s.buffer.data(), size, s.sinkContext);
    return;
  }
  // A key already waiting would silence this piece at once; the rest of the
  // string is not worth assembling.
  if (fmwin::keyPressed()) {
    s.stopped = true;
    return;
  }
  // Played where it is: the next piece is assembled over it afterwards.
  FmCrt::playWaveImageAndWait(s.buffer.data(), size);
  if (fmwin::keyPressed()) s.stopped = true;
}

// Makes room for n more bytes, playing what the buffer holds when they would
// not fit. Answers how many of the n bytes fit in an empty buffer.
size_t makeRoom(size_t n) {
  State& s = st();
  if (s.bufferPos + n >= kBufferSize) flush();
  return std::min(n, kBufferSize - s.bufferPos - 1);
}

void appendBytes(const uint8_t* data, size_t n) {
  State& s = st();
  if (s.buffer.empty() || s.stopped || n == 0) return;
  n = makeRoom(n);
  std::memcpy(s.buffer.data() + s.bufferPos, data, n);
  s.bufferPos += n;
}

void appendSilence(int bytes) {
  static const std::array<uint8_t, 100> block = [] {
    std::array<uint8_t, 100> b;
    b.fill(128);
    return b;
  }();
  for (int i = 0; i < bytes / 100; ++i) appendBytes(block.data(), block.size());
}

void appendNoise() {
  State& s = st();
  ++s.noiseUnits;
  std::array<uint8_t, kNoiseBytes> noise;
  std::uniform_int_distribution<int> value(88, 167);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(value(s.noise));
  appendBytes(noise.data(), noise.size());
}

// The samples of a recorded letter: the data chunk of a RIFF file, raw.
// Nothing for a file that cannot be read or is no RIFF WAVE file.
std::vector<uint8_t> readLetterFile(const std::string& path) {
  std::vector<uint8_t> samples;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return samples;
  uint8_t head[12];
  if (pread(fd, head, sizeof head, 0) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WAVE", 4) == 0) {
    struct stat sb {};
    fstat(fd, &sb);
    const uint64_t fileSize = static_cast<uint64_t>(sb.st_size);
    uint64_t pos = 12;
    uint8_t chunk[8];
    while (pos + 8 <= fileSize && pread(fd, chunk, 8, static_cast<off_t>(pos)) == 8) {
      const uint64_t chunkSize = le32(chunk + 4);
      if (std::memcmp(chunk, "data", 4) == 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>({chunkSize, fileSize - pos - 8,
                                                          kMaxLetterBytes}));
        samples.resize(n);
        const ssize_t got = pread(fd, samples.data(), n, static_cast<off_t>(pos + 8));
        samples.resize(got > 0 ? static_cast<size_t>(got) : 0);
        break;
      }
      // Chunks before the data chunk are skipped, whatever size they claim.
      pos += 8 + chunkSize + (chunkSize & 1);
    }
  }
  close(fd);
  return samples;
}

void appendLetterFile(const std::string& path) {
  const std::vector<uint8_t> samples = readLetterFile(path);
  appendBytes(samples.data(), samples.size());
}

// --- Units ----------------------------------------------------------------

const IndexEntry* findEntry(const std::string& upperName) {
  const auto& index = st().index;
  size_t lo = 0;
  size_t hi = index.size();  // search [lo, hi)
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int c = index[mid].name.compare(upperName);
    if (c == 0) return &index[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

bool appendDiphone(const std::string& name, int stress, double x) {
  State& s = st();
  std::string upperName = name;
  for (char& c : upperName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const IndexEntry* e = findEntry(upperName);
  if (e == nullptr) return false;
  long count = e->count;
  long length = count;
  if (stress < 2 && upperName.size() > 2) {
    length = count - s.diphoneCut;
    if (length < s.diphoneKeep) length = std::min<long>(count, s.diphoneKeep);
  }
  // A negative cut from the settings would read past the unit into its
  // neighbours (or ask for gigabytes): a unit never gives more than it has.
  length = std::min(length, count);
  if (length <= 0) return true;
  const size_t n = static_cast<size_t>(std::trunc(static_cast<double>(length) * x));
  if (n == 0 || e->offset >= s.dataSize) return true;
  // A unit that runs past the end of the data gives what there is.
  appendBytes(s.data + e->offset, std::min<size_t>(n, s.dataSize - e->offset));
  return true;
}

void speakDiphone(const std::string& name, int stress, double x) {
  State& s = st();
  if (!name.empty() && name[0] == '_') {
    appendLetterFile(s.lettersDirectory + name + ".wav");
    return;
  }
  if (appendDiphone(name, stress, x)) return;
  if (name.size() <= 2) {
    appendNoise();
    return;
  }
  const char last = name.back();
  const auto endsWith = [&name](const char* tail) {
    const size_t n = std::strlen(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
  };
  if (isVowelPhone(last)) {
    speakDiphone(name.substr(0, name.size() - 1), stress, 0.9 * x);
    speakDiphone(std::string("$") + last, stress, x);
  } else if (endsWith("CIRC") && name.size() > 6) {
    speakDiphone(name.substr(0, name.size() - 5), stress, 0.9 * x);
    speakDiphone("$" + name.substr(name.size() - 5), stress, x);
  } else if (endsWith("TIL")) {
    const std::string base = name.substr(0, name.size() - 3);
    const char b = base.empty() ? 0 : base.back();
    if (b == 'I' || b == 'i' || b == 'U' || b == 'u') {
      speakDiphone(base, stress, 0.9 * x);
    } else {
      speakDiphone(base + "CIRC", 2, 0.9 * x);
    }
    speakDiphone("$nn", 1, 0.9);
  } else {
    ++s.silentUnits;
  }
}

void speakPhone(const std::string& phone, double x) {
  State& s = st();
  const std::string p = phone.substr(0, kMaxPhoneLength);
  if (!p.empty() && p[0] == '_') {
    const uint8_t code = p.size() > 1 ? static_cast<uint8_t>(p[1]) : 0;
    speakDiphone("_" + std::to_string(code), s.stressState, x);
    return;
  }
  std::string name = "$";
  bool stressed = false;
  for (const char c : p) {
    if (isStressedVowel(c)) {
      s.stressState = 2;
      stressed = true;
    }
    if (c == '^') {
      speakDiphone(name + "CIRC", s.stressState, x);
      name = "$";
    } else if (c == '~') {
      speakDiphone(name + "TIL", s.stressState, x);
      name = "$";
    } else if (name.size() < kMaxPhoneLength) {
      name.push_back(c);
    }
  }
  if (name != "$") speakDiphone(name, s.stressState, x);
  if (stressed) s.stressState = 0;
}

void speakUnit(const std::string& unit, double x) {
  const std::string u = unit.substr(0, kMaxUnitLength);
  const size_t L = u.size();
  if (L == 0) return;
  if (L == 1) {
    speakPhone(u, x);
    return;
  }
  const auto startsWith = [&u](const char* head) { return u.rfind(head, 0) == 0; };
  if (L > 2) {
    if (isConsonantPhone(u[0]) && isConsonantPhone(u[1]) && !startsWith("dj") &&
        !startsWith("nh") && !startsWith("rr") && !startsWith("ks") && !startsWith("tch")) {
      speakPhone(u.substr(0, 1), 1.0);
      speakUnit(u.substr(1), x);
      return;
    }
    if (u.compare(L - 2, 2, "rr") == 0) {
      speakUnit(u.substr(0, L - 2), x);
      speakPhone("rr", x);
      return;
    }
    if (isConsonantPhone(u[L - 1])) {
      speakUnit(u.substr(0, L - 1), x);
      speakUnit(u.substr(L - 1), x);
      return;
    }
  }
  const char last = u[L - 1];
  const char before = u[L - 2];
  if (isSemivowel(last) && isVowelPhone(before) && L > 2) {
    speakUnit(u.substr(0, L - 1), 0.6);
    speakPhone(u.substr(L - 2), x);
  } else if (isSemivowel(last) && isMark(before)) {
    if (L > 3) {
      speakUnit(before == '~' ? u.substr(0, L - 2) + "^" : u.substr(0, L - 1), 0.6);
      speakPhone(std::string{u[L - 3], last, before}, x);
    } else if (L == 3) {
      speakPhone(std::string{u[0], u[2], u[1]}, x);
    }
  } else if (u != "_s" && last == 's') {
    speakUnit(u.substr(0, L - 1), 0.7);
    speakPhone("s", x);
  } else {
    speakPhone(u, x);
  }
}

int markPause(const std::string& unit) {
  if (unit == "_,") return 4000;
  if (unit == "_." || unit == "_:") return 8000;
  if (unit == "_;") return 6000;
  return -1;
}

bool mapDataFile(const std::string& path) {
  State& s = st();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat sb {};
  bool ok = fstat(fd, &sb) == 0;
  if (ok && sb.st_size > 0) {
    void* m = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ok = m != MAP_FAILED;
    if (ok) {
      s.data = static_cast<const uint8_t*>(m);
      s.dataSize = static_cast<size_t>(sb.st_size);
    }
  }
  close(fd);
  return ok;
}

void unmapDataFile() {
  State& s = st();
  if (s.data != nullptr) munmap(const_cast<uint8_t*>(s.data), s.dataSize);
  s.data = nullptr;
  s.dataSize = 0;
}

}  // namespace

int diphoneOpen() {
  State& s = st();
  diphoneClose();
  // Read like every other setting (the "@" forms, the system file for legacy
  // settings), so the translator and the speech layer agree on the letters.
  const std::string family = withSlash(FmCrt::familyDirectory());
  std::string letters = FmCrt::readSetting("TRADUTOR", "dirLetras");
  if (letters.empty()) letters = family + "som/letras";
  if (!isDirectory(letters)) return 1;
  s.lettersDirectory = withSlash(letters);
  std::string diphones = FmCrt::readSetting("TRADUTOR", "DIRDIFONES");
  if (diphones.empty()) diphones = family + "som/difones";
  if (!isDirectory(diphones)) return 1;
  s.diphoneDirectory = withSlash(diphones);

  std::vector<uint8_t> raw;
  if (!readWholeFile(s.diphoneDirectory + kDatabaseName + ".IND", raw)) return 1;
  const size_t entryCount = raw.size() / kIndexEntrySize;
  s.index.clear();
  s.index.reserve(entryCount);
  for (size_t i = 0; i < entryCount; ++i) {
    const uint8_t* e = raw.data() + i * kIndexEntrySize;
    IndexEntry entry;
    const size_t len = std::min<size_t>(e[0], kMaxNameLength);
    entry.name.assign(reinterpret_cast<const char*>(e + 1), len);
    entry.count = static_cast<uint16_t>(e[9] | e[10] << 8);
    entry.offset = le32(e + 11);
    s.index.push_back(std::move(entry));
  }
  if (!mapDataFile(s.diphoneDirectory + kDatabaseName + ".DIF")) {
    s.index.clear();
    return 1;
  }
  if (!fmregras::loadPhoneticRules(s.diphoneDirectory + "regras.rgr") ||
      !fmregras::loadPhoneticExceptions(s.diphoneDirectory + "portug.exc")) {
    return 2;
  }
  s.buffer.assign(kBufferSize, 128);
  s.bufferPos = kHeaderSize;
  return 0;
}

void diphoneClose() {
  State& s = st();
  s.buffer.clear();
  s.buffer.shrink_to_fit();
  s.bufferPos = kHeaderSize;
  fmregras::freePhoneticTables();
  unmapDataFile();
  s.index.clear();
  s.index.shrink_to_fit();
}

void diphoneSpeak(const std::string& phonetic) {
  State& s = st();
  if (s.buffer.empty()) return;
  s.bufferPos = kHeaderSize;
  s.stressState = 1;
  s.stopped = false;
  const size_t n = phonetic.size();
  size_t pos = 0;
  while (pos < n && !s.stopped) {
    if (phonetic[pos] == '[') {
      s.stressState = 1;
      ++pos;
    }
    std::string unit;
    bool endedBySlash = false;
    while (pos < n && phonetic[pos] != ' ' && phonetic[pos] != ']') {
      const char c = phonetic[pos];
      if (c == '/') {
        ++pos;
        if (unit.size() > 8) {
          endedBySlash = true;
          break;
        }
        continue;
      }
      if (c == '_') {
        unit.push_back('_');
        if (pos + 1 < n) unit.push_back(phonetic[pos + 1]);
        pos += 2;
        continue;
      }
      unit.push_back(c);
      ++pos;
    }
    if (!endedBySlash && pos < n) ++pos;  // the space or "]" that ended the unit
    const int pause = markPause(unit);
    if (pause >= 0) {
      appendSilence(pause);
    } else {
      speakUnit(unit, 1.0);
    }
    if (pos < n && phonetic[pos - 1] != ' ') appendSilence(s.wordGap);
  }
  if (s.stopped) {
    s.bufferPos = kHeaderSize;
    return;
  }
  flush();
}

void setDiphoneProfile(int diphoneCut, int diphoneKeep, int wordGap) {
  State& s = st();
  s.diphoneCut = diphoneCut;
  s.diphoneKeep = diphoneKeep;
  s.wordGap = wordGap;
}

const std::string& translatorLettersDirectory() { return st().lettersDirectory; }
const std::string& diphoneDirectory() { return st().diphoneDirectory; }

void setSoundSink(SoundSink sink, void* context) {
  st().sink = sink;
  st().sinkContext = context;
}

int noiseUnitCount() { return st().noiseUnits; }
int silentUnitCount() { return st().silentUnits; }
void resetUnitCounters() {
  st().noiseUnits = 0;
  st().silentUnits = 0;
}

}  // namespace fmdifone
