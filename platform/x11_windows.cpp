// The desktop's active window through X11 and the EWMH properties.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <string>

#include "platform/text1252.h"
#include "platform/window_control.h"

namespace platform {

namespace {

// One property's bytes; empty when the window does not have it.
std::string property(Display* d, Window w, Atom name, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, type, &actualType, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return std::string();
  }
  // 32-bit items come as longs.
  size_t itemSize = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
  std::string bytes;
  if (actualType != None) bytes.assign(reinterpret_cast<char*>(data), count * itemSize);
  XFree(data);
  return bytes;
}

}  // namespace

std::string activeWindowTitle() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::string();
  std::string title;
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  std::string id = property(d, DefaultRootWindow(d), active, XA_WINDOW);
  if (id.size() >= sizeof(Window)) {
    Window w = 0;
    std::memcpy(&w, id.data(), sizeof w);
    if (w != None) {
      title = utf8ToAnsi(
          property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False)));
      if (title.empty()) title = property(d, w, XA_WM_NAME, XA_STRING);  // Latin-1
    }
  }
  XCloseDisplay(d);
  return title;
}

}  // namespace platform
