#include "platform/console_backend.h"

namespace platform {

std::unique_ptr<ConsoleBackend> makeWindowBackend() { return nullptr; }

}  // namespace platform
