// Other programs' controls as the desktop's accessibility bus (AT-SPI2)
// reports them: focus and window activation events, the object at a screen
// point, and an object's role, name, state, value and location.
//
// No thread of ours listens: the bus's messages wait on our connection until
// serviceAccessibility() dispatches them on the program's thread (it runs the
// default GLib main context without blocking), and only then do the event
// listeners write the ring. The script commands call it wherever they look
// at events or objects, so events are read in the order they arrived.
//
// Every call to another program is bounded by a timeout. Without a bus (no
// session bus, no accessibility bus) every operation fails at once and stays
// failed for the life of the process; nothing crashes or hangs. The bus is
// joined once: a bus that is restarted later is not joined again.
//
// Texts come back in Windows-1252.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Event numbers kept in the ring.
constexpr uint32_t kAccessFocusEvent = 0x8005;
constexpr uint32_t kAccessForegroundEvent = 3;
// Events the ring holds; the oldest unread one is overwritten after that.
constexpr int kAccessRingSize = 100;

// An accessible object of another program, held while this lives.
class AccessibleObject {
 public:
  AccessibleObject() = default;
  ~AccessibleObject();
  AccessibleObject(const AccessibleObject& other);
  AccessibleObject& operator=(const AccessibleObject& other);
  AccessibleObject(AccessibleObject&& other) noexcept;
  AccessibleObject& operator=(AccessibleObject&& other) noexcept;

  bool empty() const { return object_ == nullptr; }
  void reset();

  // Takes over a reference the caller owns (an AtspiAccessible*).
  static AccessibleObject adopt(void* object);
  void* get() const { return object_; }

 private:
  void* object_ = nullptr;
};

struct AccessibleProperties {
  int32_t roleCode = 0;
  std::string roleText;
  std::string name;
  std::string state;
  std::string value;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Connects to the bus on first use; false when there is none.
bool accessibilityAvailable();

// Starts listening for focus changes and window activations (false without
// a bus); listening twice listens once. stopAccessibilityEvents() ends it;
// events already in the ring stay there.
bool startAccessibilityEvents();
void stopAccessibilityEvents();
bool accessibilityEventsOn();

// Dispatches what the bus has delivered so far, without waiting.
void serviceAccessibility();

// The oldest unread event of the ring; false when there is none.
bool takeAccessibilityEvent(uint32_t& eventNumber, AccessibleObject& object);

// The deepest object at a screen point (empty when none or without a bus).
AccessibleObject accessibleAtPoint(int x, int y);

// Reads the object's properties into `into`. Role, name, state and value
// that cannot be read are left empty (role code 0); a location that cannot
// be read leaves x, y, width and height as they were. False, with nothing
// changed, when the object no longer answers (its program has gone).
bool captureAccessible(const AccessibleObject& object, AccessibleProperties& into);

// The name of the object that has the keyboard focus in the active window;
// empty when there is none or no bus.
std::string focusedObjectName();

}  // namespace platform
