// The parallel port through the Linux ppdev driver.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/parallel_port.h"

namespace platform {

namespace {

class PpdevPort final : public ParallelPort {
 public:
  explicit PpdevPort(int fd) : fd_(fd) {}
  ~PpdevPort() override {
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
  }
  void writeData(uint8_t value) override { control(PPWDATA, value); }
  void writeControl(uint8_t value) override { control(PPWCONTROL, value); }
  uint8_t readStatus() override { return control(PPRSTATUS, 0); }

 private:
  // The register ioctls take and give one byte through a pointer.
  uint8_t control(unsigned long request, uint8_t value) {
    unsigned char byte = value;
    while (::ioctl(fd_, request, &byte) < 0 && errno == EINTR) {}
    return byte;
  }
  int fd_;
};

}  // namespace

std::unique_ptr<ParallelPort> openParallelPort(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::ioctl(fd, PPCLAIM) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PpdevPort>(fd);
}

}  // namespace platform
