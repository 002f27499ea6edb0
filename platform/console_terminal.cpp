#include "platform/console_backend.h"

namespace platform {

std::unique_ptr<ConsoleBackend> makeTerminalBackend() { return nullptr; }

}  // namespace platform
