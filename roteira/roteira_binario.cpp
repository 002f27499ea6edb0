// Binary files built byte by byte, Base64 conversion of whole files and file
// sizes.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/console_signals.h"
#include "roteira/roteira.h"
#include "roteira/roteira_commands.h"
#include "platform/text1252.h"
#include "roteira/roteira_values.h"

namespace roteira {

namespace {

constexpr size_t bufferSize = 134217728;  // 128 MiB

// Address space reserved once; pages become resident only when a script
// writes them, so an idle interpreter stays small.
class ReservedBuffer {
 public:
  uint8_t* data() {
    if (!data_) {
      void* p = ::mmap(nullptr, bufferSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    return data_;
  }
  // Zeroes the whole buffer by handing its pages back to the system.
  void zero() {
    if (data_) ::madvise(data_, bufferSize, MADV_DONTNEED);
  }

 private:
  uint8_t* data_ = nullptr;
};

struct TByteBuilder {
  bool binaryOpen = false;
  int binaryFile = -1;
  ReservedBuffer outputBuffer;
  size_t outputCount = 0;
  ReservedBuffer readBuffer;
};

TByteBuilder builder;

std::string systemName(const std::string& name) { return platform::ansiToUtf8(name); }

bool appendOutput(const uint8_t* bytes, size_t n) {
  uint8_t* out = builder.outputBuffer.data();
  if (!out || n > bufferSize - builder.outputCount) return false;  // never overrun
  std::copy(bytes, bytes + n, out + builder.outputCount);
  builder.outputCount += n;
  return true;
}

bool writeAll(int fd, const uint8_t* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The size of a regular file that can be opened for reading.
bool fileSize(const std::string& name, int64_t& size) {
  int fd = openFdInterruptibly(systemName(name), O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  size = st.st_size;
  return ok;
}

// The user's decimal separator: that of the locale the environment names,
// or the comma of Brazilian Portuguese when it names none.
char decimalSeparator() {
  const char* names[] = {std::getenv("LC_ALL"), std::getenv("LC_NUMERIC"), std::getenv("LANG")};
  for (const char* name : names) {
    if (!name || !*name) continue;
    std::string n = name;
    if (n == "C" || n == "POSIX" || n.rfind("C.", 0) == 0) return ',';
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
    if (!loc) return ',';
    const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
    char sep = (radix && *radix) ? radix[0] : ',';
    ::freelocale(loc);
    return sep;
  }
  return ',';
}

std::string readableSize(int64_t size) {
  double value = static_cast<double>(size);
  int divisions = 0;
  while (value >= 1024) {
    value /= 1024;
    ++divisions;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string out = text;
  for (char& c : out) {
    if (c == '.' || c == ',') c = decimalSeparator();
  }
  static const char* const units[] = {" B", "KB", " MB", "GB", " TB"};
  if (divisions < 5) out += units[divisions];
  return out;
}

bool sizeCommand(std::string& args, bool readable) {
  std::string name;
  TVariable target;
  int64_t size = 0;
  if (!readValue(args, name) || !readTarget(args, target) || !fileSize(name, size)) return false;
  setVariable(target, readable ? readableSize(size) : decimal(size));
  return true;
}

bool readTwoNames(std::string& args, std::string& a, std::string& b) {
  return readValue(args, a) && readValue(args, b);
}

bool writeLine(std::FILE* out, const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() &&
         std::fwrite("\r\n", 1, 2, out) == 2;
}

// A source that is not a regular file (a device, a FIFO) may never end: the
// Base64 file commands read at most this much of it. A regular file of any
// size is converted, in constant memory.
constexpr size_t maxUnendingSourceBytes = size_t{64} << 20;

// The file a conversion writes. A regular (or new) target is written under a
// temporary name beside it and takes the target's name only when complete,
// so a failed conversion leaves the old target, or none, never a partial one.
// A FIFO or a device is written directly.
class TConversionTarget {
 public:
  explicit TConversionTarget(const std::string& name) : final_(resolved(name)) {
    struct stat st {};
    bool exists = ::stat(final_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      int fd = openFdInterruptibly(final_, O_WRONLY | O_TRUNC);
      file_ = fd < 0 ? nullptr : ::fdopen(fd, "wb");
      if (!file_ && fd >= 0) ::close(fd);
      return;
    }
    int fd = createTemporary();
    if (fd < 0) return;
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (!file_) ::close(fd);
  }
  ~TConversionTarget() { finish(false); }
  TConversionTarget(const TConversionTarget&) = delete;
  TConversionTarget& operator=(const TConversionTarget&) = delete;

  std::FILE* file() const { return file_; }
  // Closes the file; a complete one takes the target's name. False when
  // anything failed (the temporary file is then removed).
  bool finish(bool complete) {
    bool ok = complete && file_;
    if (file_ && std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (temporary_.empty()) return ok;
    if (ok) ok = ::rename(temporary_.c_str(), final_.c_str()) == 0;
    if (!ok) ::unlink(temporary_.c_str());
    temporary_.clear();
    return ok;
  }

 private:
  // A link is followed, so the file it names is replaced, not the link.
  static std::string resolved(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char* real = ::realpath(name.c_str(), nullptr);
    if (!real) return name;
    std::string out = real;
    std::free(real);
    return out;
  }
  // A new name beside the target, created with the usual permissions.
  int createTemporary() {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = final_ + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) temporary_ = name;
      if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
  }

  std::string final_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

// The source of a conversion, opened so a request to end interrupts a wait
// on it; `limit` is how much of it may be read.
std::FILE* openSource(const std::string& name, size_t& limit) {
  std::FILE* in = openInterruptibly(name, "rb");
  struct stat st {};
  if (!in || ::fstat(::fileno(in), &st) != 0 || S_ISDIR(st.st_mode)) {
    if (in) std::fclose(in);
    return nullptr;
  }
  limit = S_ISREG(st.st_mode) ? SIZE_MAX : maxUnendingSourceBytes;
  return in;
}

// Encodes `in` into lines of 64 Base64 characters.
bool encodeFile(std::FILE* in, size_t limit, std::FILE* out) {
  std::vector<char> block(1024);
  std::string carry, line;
  size_t total = 0;
  for (;;) {
    size_t n = readInterruptibly(in, block.data(), block.size());
    if (n == 0) break;
    if ((total += n) > limit) return false;
    carry.append(block.data(), n);
    size_t whole = carry.size() / 3 * 3;
    line += base64Encoded(std::string_view(carry).substr(0, whole));
    carry.erase(0, whole);
    size_t at = 0;
    for (; line.size() - at >= 64; at += 64) {
      if (!writeLine(out, line.substr(at, 64))) return false;
    }
    line.erase(0, at);
  }
  if (std::ferror(in)) return false;
  line += base64Encoded(carry);
  size_t at = 0;
  for (; line.size() - at > 64; at += 64) {
    if (!writeLine(out, line.substr(at, 64))) return false;
  }
  line.erase(0, at);
  return line.empty() || writeLine(out, line);
}

bool writeBytes(std::FILE* out, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

bool decodeFile(std::FILE* in, size_t limit, std::FILE* out) {
  std::vector<char> block(1024);
  std::string bytes;
  uint32_t bits = 0;
  int bitCount = 0;
  bool ended = false;
  size_t total = 0;
  while (!ended) {
    size_t n = readInterruptibly(in, block.data(), block.size());
    if (n == 0) break;
    if ((total += n) > limit) return false;
    base64DecodeInto(std::string_view(block.data(), n), bytes, bits, bitCount, ended);
    if (bytes.size() >= 1024) {
      if (!writeBytes(out, bytes)) return false;
      bytes.clear();
    }
  }
  if (std::ferror(in)) return false;
  return writeBytes(out, bytes);
}

using Conversion = bool (*)(std::FILE* in, size_t limit, std::FILE* out);

bool convertFile(std::string& args, Conversion conversion) {
  std::string source, target;
  if (!readTwoNames(args, source, target) || sameFile(systemName(source), systemName(target))) return false;
  platform::consoleSignals::InterruptibleCalls interruptible;  // a FIFO's writes wait too
  size_t limit = 0;
  std::FILE* in = openSource(systemName(source), limit);
  if (!in) return false;
  TConversionTarget out(systemName(target));
  bool ok = out.file() && conversion(in, limit, out.file());
  std::fclose(in);
  return out.finish(ok);
}

}  // namespace

bool commandTamArq(std::string& args) { return sizeCommand(args, false); }
bool commandHTamArq(std::string& args) { return sizeCommand(args, true); }

bool commandCriaBin(std::string& args) {
  std::string name;
  if (!readValue(args, name) || builder.binaryOpen) return false;
  int fd = ::open(systemName(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;  // also when the file already exists
  builder.binaryFile = fd;
  builder.binaryOpen = true;
  return true;
}

bool commandEscreveByte(std::string& args) {
  std::string value;
  if (!readValue(args, value)) return false;
  return appendOutput(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

bool commandLeByte(std::string& args) {
  std::string name, fromText, toText;
  int32_t from = 0, to = 0;
  if (!readValue(args, name) || !readValue(args, fromText) || !readValue(args, toText) ||
      !integerOf(fromText, from) || !integerOf(toText, to) || to < from || from < 0) {
    return false;
  }
  if (builder.outputCount == bufferSize) return false;
  int64_t count = to == from ? 1 : static_cast<int64_t>(to) - from;
  if (static_cast<uint64_t>(count) > bufferSize - builder.outputCount) return false;
  int fd = openFdInterruptibly(systemName(name), O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_size <= static_cast<off_t>(bufferSize) && from < st.st_size;
  uint8_t* staging = builder.readBuffer.data();
  ssize_t got = 0;
  if (ok && staging) {
    size_t wanted = static_cast<size_t>(std::min<int64_t>(count, st.st_size - from));
    got = ::pread(fd, staging, wanted, from);
  }
  ::close(fd);
  if (!ok || !staging || got <= 0) return false;
  return appendOutput(staging, static_cast<size_t>(got));
}

bool commandGravaBytes(std::string& args) {
  if (!builder.binaryOpen) return false;
  uint8_t* out = builder.outputBuffer.data();
  bool ok = builder.outputCount == 0 || (out && writeAll(builder.binaryFile, out, builder.outputCount));
  builder.outputCount = 0;
  return ok;
}

bool commandLimpaBytes(std::string& args) {
  builder.outputBuffer.zero();
  builder.outputCount = 0;
  return true;
}

bool commandFechaBin(std::string& args) {
  if (!builder.binaryOpen) return false;
  bool ok = ::close(builder.binaryFile) == 0;
  builder.binaryFile = -1;
  builder.binaryOpen = false;
  return ok;
}

bool commandCodArqBase64(std::string& args) { return convertFile(args, encodeFile); }
bool commandDecodArqBase64(std::string& args) { return convertFile(args, decodeFile); }

}  // namespace roteira
