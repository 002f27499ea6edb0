// The desktop's windows through X11 and the EWMH properties of its window
// manager. Every call opens its own connection to the display and closes it:
// nothing is kept between calls, and no display means nothing found.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "platform/text1252.h"
#include "platform/x11_display.h"
#include "platform/window_control.h"

namespace platform {

namespace {

using x11::Connection;
using x11::longs;
using x11::property;

std::string titleOf(const Connection& c, Window w) {
  std::string title = utf8ToAnsi(property(c.get(), w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING")));
  if (title.empty()) title = property(c.get(), w, XA_WM_NAME, XA_STRING);  // Latin-1
  return title;
}

Window activeWindow(const Connection& c) {
  auto ids = longs(c.get(), DefaultRootWindow(c.get()), c.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  return ids.empty() ? None : static_cast<Window>(ids[0]);
}

// A request to the window manager about window w (EWMH client message).
void tellWindowManager(const Connection& c, Window w, const char* message, std::vector<long> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = c.atom(message);
  e.xclient.format = 32;
  for (size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
  XSendEvent(c.get(), DefaultRootWindow(c.get()), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// Requests come "from a pager": a direct wish of the user, which window
// managers grant without focus-stealing checks.
constexpr long kSourcePager = 2;

void setMaximized(const Connection& c, Window w, bool on) {
  tellWindowManager(c, w, "_NET_WM_STATE",
                    {on ? 1 : 0, static_cast<long>(c.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                     static_cast<long>(c.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), kSourcePager});
}

void activate(const Connection& c, Window w) {
  XMapRaised(c.get(), w);  // a minimised window asks to be shown again
  tellWindowManager(c, w, "_NET_ACTIVE_WINDOW", {kSourcePager, CurrentTime, 0});
}

}  // namespace

std::string activeWindowTitle() {
  Connection c;
  if (!c.get()) return std::string();
  Window w = activeWindow(c);
  return w == None ? std::string() : titleOf(c, w);
}

std::vector<TopLevelWindow> topLevelWindows() {
  std::vector<TopLevelWindow> found;
  Connection c;
  if (!c.get()) return found;
  auto ids = longs(c.get(), DefaultRootWindow(c.get()), c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  // The list runs from the bottom of the stack to the top.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    Window w = static_cast<Window>(*it);
    found.push_back({static_cast<uint64_t>(w), titleOf(c, w)});
  }
  return found;
}

bool actOnWindow(uint64_t id, WindowAction action) {
  Connection c;
  if (!c.get() || id == 0) return false;
  Window w = static_cast<Window>(id);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(c.get(), w, &attributes)) return false;
  switch (action) {
    case WindowAction::Close:
      tellWindowManager(c, w, "_NET_CLOSE_WINDOW", {CurrentTime, kSourcePager});
      break;
    case WindowAction::Normal:
    case WindowAction::Maximize:
      setMaximized(c, w, action == WindowAction::Maximize);
      activate(c, w);
      break;
    case WindowAction::Minimize:
      if (!XIconifyWindow(c.get(), w, DefaultScreen(c.get()))) return false;
      break;
  }
  XSync(c.get(), False);
  return true;
}

bool activeWindowFrame(WindowFrame& frame) {
  Connection c;
  if (!c.get()) return false;
  Window w = activeWindow(c);
  XWindowAttributes attributes;
  if (w == None || !XGetWindowAttributes(c.get(), w, &attributes)) return false;
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(c.get(), w, DefaultRootWindow(c.get()), 0, 0, &x, &y, &child)) return false;
  // Decorations: left, right, top, bottom.
  auto extents = longs(c.get(), w, c.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
  extents.resize(4, 0);
  frame.border = static_cast<int>(extents[0]);
  frame.left = x - frame.border;
  frame.top = y - static_cast<int>(extents[2]);
  return true;
}

}  // namespace platform
