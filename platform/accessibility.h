// The desktop's accessibility bus as scripts read it.
#pragma once

#include <string>

namespace platform {

// The name of the object that has the keyboard focus on the desktop,
// Windows-1252; empty when there is none or no accessibility bus.
std::string focusedObjectName();

}  // namespace platform
