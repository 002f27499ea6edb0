// The console's window as other programs see it, and the desktop's active
// window. Only the window surface has a window: in the terminal and headless
// there is nothing to hide and no handle. Without a display no active window
// is ever found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The desktop's top-level windows as the window manager lists them
// (_NET_CLIENT_LIST_STACKING), the top-most first, with their titles in
// Windows-1252. Empty without a display or a window manager.
struct TopLevelWindow {
  uint64_t id = 0;
  std::string title;
};
std::vector<TopLevelWindow> topLevelWindows();

// What may be asked of a top-level window: to close (_NET_CLOSE_WINDOW), to
// be shown in its normal size or maximised and activated (_NET_WM_STATE and
// _NET_ACTIVE_WINDOW), to be minimised (iconified). The window manager acts on
// the request later; false when it could not be sent.
enum class WindowAction { Close, Normal, Maximize, Minimize };
bool actOnWindow(uint64_t id, WindowAction action);

// The active window's frame on the screen: the outer left and top edges of
// its decorations and the width of its left border. False without a display
// or an active window.
struct WindowFrame {
  int left = 0, top = 0, border = 0;
};
bool activeWindowFrame(WindowFrame& frame);

}  // namespace platform
