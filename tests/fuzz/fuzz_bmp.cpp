// Bitmap files of any content: decoding never reads outside the file or the
// pixel buffer, never allocates more than the size limits allow, and what it
// accepts has exactly width x height pixels.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "console/fmwin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("fuzz_bmp", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  platform::Image image;
  if (fmwin::decodeBmp(path, image)) {
    if (image.width <= 0 || image.height <= 0 ||
        image.bgra.size() != static_cast<size_t>(image.width) * image.height * 4)
      __builtin_trap();
  }
  return 0;
}
