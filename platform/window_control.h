// The console's window as other programs see it, and the desktop's active
// window. Only the window surface has a window: in the terminal and headless
// there is nothing to hide and no handle. Without a display no active window
// is ever found.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Hides the console's window entirely (not to the task bar), or shows it
// again in its normal size, on top.
void setWindowVisible(bool visible);
// The console window's X11 window id; 0 without one.
uint64_t windowHandle();
// The title of the desktop's active window (EWMH _NET_ACTIVE_WINDOW and
// _NET_WM_NAME, else WM_NAME), UTF-8 converted to Windows-1252; empty when
// there is no display or no active window.
std::string activeWindowTitle();

}  // namespace platform
