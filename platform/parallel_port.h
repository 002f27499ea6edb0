// The parallel port's three registers as a program reaches them: the data
// register (written), the status register (read) and the control register
// (written). Switch sensors hang on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class ParallelPort {
 public:
  virtual ~ParallelPort() = default;
  virtual void writeData(uint8_t value) = 0;
  virtual void writeControl(uint8_t value) = 0;
  virtual uint8_t readStatus() = 0;
};

// The port behind a Linux ppdev device, claimed for this program until the
// object goes; null when the device cannot be opened or claimed (no port, no
// ppdev driver, no right to it).
std::unique_ptr<ParallelPort> openParallelPort(const std::string& device = "/dev/parport0");

}  // namespace platform
