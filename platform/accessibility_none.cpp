// Until the accessibility bus is read, no focused object is ever found.
#include "platform/accessibility.h"

namespace platform {

std::string focusedObjectName() { return std::string(); }

}  // namespace platform
