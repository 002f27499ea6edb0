// Binary files built byte by byte, Base64 conversion of whole files and file
// sizes.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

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
  int fd = ::open(systemName(name).c_str(), O_RDONLY | O_CLOEXEC);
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

// The Base64 file commands read at most this much: an endless source (a
// device, a FIFO that never ends) fails the statement instead of running on.
constexpr size_t maxBase64FileBytes = size_t{64} << 20;

// Encodes `in` into lines of 64 Base64 characters.
bool encodeFile(std::FILE* in, std::FILE* out) {
  std::vector<char> block(1024);
  std::string carry, line;
  size_t total = 0;
  for (;;) {
    size_t n = std::fread(block.data(), 1, block.size(), in);
    if (n == 0) break;
    if ((total += n) > maxBase64FileBytes) return false;
    carry.append(block.data(), n);
    size_t whole = carry.size() / 3 * 3;
    line += base64Encoded(std::string_view(carry).substr(0, whole));
    carry.erase(0, whole);
    while (line.size() >= 64) {
      if (!writeLine(out, line.substr(0, 64))) return false;
      line.erase(0, 64);
    }
  }
  if (std::ferror(in)) return false;
  line += base64Encoded(carry);
  while (line.size() > 64) {
    if (!writeLine(out, line.substr(0, 64))) return false;
    line.erase(0, 64);
  }
  return line.empty() || writeLine(out, line);
}

bool decodeFile(std::FILE* in, int out) {
  std::vector<char> block(1024);
  std::string bytes;
  uint32_t bits = 0;
  int bitCount = 0;
  bool ended = false;
  size_t total = 0;
  while (!ended) {
    size_t n = std::fread(block.data(), 1, block.size(), in);
    if (n == 0) break;
    if ((total += n) > maxBase64FileBytes) return false;
    base64DecodeInto(std::string_view(block.data(), n), bytes, bits, bitCount, ended);
    if (bytes.size() >= 1024) {
      if (!writeAll(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return false;
      bytes.clear();
    }
  }
  if (std::ferror(in)) return false;
  return writeAll(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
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
  int fd = ::open(systemName(name).c_str(), O_RDONLY | O_CLOEXEC);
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

bool commandCodArqBase64(std::string& args) {
  std::string source, target;
  if (!readTwoNames(args, source, target) || sameFile(systemName(source), systemName(target))) return false;
  std::FILE* in = std::fopen(systemName(source).c_str(), "rb");
  if (!in) return false;
  std::FILE* out = std::fopen(systemName(target).c_str(), "wb");
  bool ok = out && encodeFile(in, out);
  std::fclose(in);
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

bool commandDecodArqBase64(std::string& args) {
  std::string source, target;
  if (!readTwoNames(args, source, target) || sameFile(systemName(source), systemName(target))) return false;
  std::FILE* in = std::fopen(systemName(source).c_str(), "rb");
  if (!in) return false;
  int out = ::open(systemName(target).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = out >= 0 && decodeFile(in, out);
  std::fclose(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  return ok;
}

}  // namespace roteira
