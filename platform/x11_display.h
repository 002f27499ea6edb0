// What the X11 backends share: a connection for the life of one call, and
// window properties read whole.
#pragma once

#include <X11/Xlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::x11 {

inline int ignoreX11Error(Display*, XErrorEvent*) { return 0; }

// One connection for the life of a call. A window that goes away meanwhile
// makes requests fail, which Xlib's own handler would answer by ending the
// program: errors are ignored while the connection is open.
class Connection {
 public:
  Connection() : d_(XOpenDisplay(nullptr)) {
    if (d_) previous_ = XSetErrorHandler(ignoreX11Error);
  }
  ~Connection() {
    if (!d_) return;
    XSync(d_, False);
    XCloseDisplay(d_);
    XSetErrorHandler(previous_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return d_; }
  Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

 private:
  Display* d_;
  XErrorHandler previous_ = nullptr;
};

// One property's bytes; empty when the window does not have it.
inline std::string property(Display* d, Window w, Atom name, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 65536, False, type, &actualType, &format, &count, &after, &data) !=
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

// A property of 32-bit items (windows, cardinals), as longs.
inline std::vector<unsigned long> longs(Display* d, Window w, Atom name, Atom type) {
  std::string bytes = property(d, w, name, type);
  std::vector<unsigned long> items(bytes.size() / sizeof(unsigned long));
  if (!items.empty()) std::memcpy(items.data(), bytes.data(), items.size() * sizeof(unsigned long));
  return items;
}

}  // namespace platform::x11
