// The accessibility bus through libatspi (AT-SPI2 over D-Bus).
//
// libatspi delivers its messages through the default GLib main context; we
// never run a main loop, only iterate it without blocking in
// serviceAccessibility(), so every listener runs on the program's thread and
// nothing arrives while the program is busy elsewhere. Method calls into
// other programs block for their answer, bounded by the timeouts set at
// connection.
#include <atspi/atspi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/accessibility.h"
#include "platform/text1252.h"

namespace platform {

namespace {

// How long a program may take to answer one call, and a program that has
// just started (milliseconds).
constexpr int kCallTimeoutMs = 2000;
constexpr int kStartupTimeoutMs = 4000;
// Bounds on walks over other programs' object trees, so a huge or cyclic
// tree cannot keep the script waiting.
constexpr int kMaxPointDepth = 64;
constexpr int kMaxFocusSearch = 3000;
// Messages dispatched in one service call at most (the rest wait for the
// next one).
constexpr int kMaxDispatch = 10000;

enum class Connection { untried, connected, absent };
Connection connection = Connection::untried;

// A GObject reference released at the end of its scope.
template <typename T>
struct Ref {
  T* p = nullptr;
  explicit Ref(T* object = nullptr) : p(object) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  explicit operator bool() const { return p != nullptr; }
};

// A text libatspi hands over, as Windows-1252.
std::string takeText(gchar* utf8) {
  if (!utf8) return std::string();
  std::string text = utf8TextToAnsi(utf8);
  g_free(utf8);
  return text;
}

// Whether a call failed; the error is released.
bool failed(GError*& error) {
  if (!error) return false;
  g_clear_error(&error);
  return true;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  Ref<AtspiStateSet> set(atspi_accessible_get_state_set(object));
  return set && atspi_state_set_contains(set.p, state);
}

// Role codes and role texts. AT-SPI's roles are matched to the codes of the
// classic desktop accessibility interface that scripts were written against
// (1 title bar, 2 menu bar, 3 scroll bar, 8 alert, 9 window, 10 client,
// 11 popup menu, 12 menu item, 13 tool tip, 14 application, 15 document,
// 16 pane, 17 chart, 18 dialog, 20 grouping, 21 separator, 22 tool bar,
// 23 status bar, 24 table, 25 column header, 26 row header, 28 row, 29 cell,
// 30 link, 33 list, 34 list item, 35 outline (tree), 36 outline item,
// 37 page tab, 40 graphic, 41 static text, 42 text, 43 push button,
// 44 check button, 45 radio button, 46 combo box, 48 progress bar, 49 dial,
// 51 slider, 52 spin button, 54 animation, 55 equation, 60 page tab list,
// 61 clock). The role text is the Portuguese name of the code, the same for
// every program. A role without a code here is reported as a role given by
// name: code 8 and the role's name as the program itself gives it
// (localised by that program).
struct RoleEntry {
  AtspiRole role;
  int32_t code;
  const char* text;  // Windows-1252
};

const RoleEntry kRoleTable[] = {
    {ATSPI_ROLE_TITLE_BAR, 1, "barra de t\xEDtulo"},
    {ATSPI_ROLE_MENU_BAR, 2, "barra de menus"},
    {ATSPI_ROLE_SCROLL_BAR, 3, "barra de rolagem"},
    {ATSPI_ROLE_ALERT, 8, "alerta"},
    {ATSPI_ROLE_NOTIFICATION, 8, "alerta"},
    {ATSPI_ROLE_FRAME, 9, "janela"},
    {ATSPI_ROLE_WINDOW, 9, "janela"},
    {ATSPI_ROLE_DESKTOP_FRAME, 9, "janela"},
    {ATSPI_ROLE_EMBEDDED, 10, "cliente"},
    {ATSPI_ROLE_POPUP_MENU, 11, "menu suspenso"},
    {ATSPI_ROLE_MENU, 12, "item de menu"},
    {ATSPI_ROLE_MENU_ITEM, 12, "item de menu"},
    {ATSPI_ROLE_CHECK_MENU_ITEM, 12, "item de menu"},
    {ATSPI_ROLE_RADIO_MENU_ITEM, 12, "item de menu"},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, 12, "item de menu"},
    {ATSPI_ROLE_TOOL_TIP, 13, "dica de ferramenta"},
    {ATSPI_ROLE_APPLICATION, 14, "aplicativo"},
    {ATSPI_ROLE_DOCUMENT_FRAME, 15, "documento"},
    {ATSPI_ROLE_DOCUMENT_TEXT, 15, "documento"},
    {ATSPI_ROLE_DOCUMENT_WEB, 15, "documento"},
    {ATSPI_ROLE_DOCUMENT_EMAIL, 15, "documento"},
    {ATSPI_ROLE_DOCUMENT_SPREADSHEET, 15, "documento"},
    {ATSPI_ROLE_DOCUMENT_PRESENTATION, 15, "documento"},
    {ATSPI_ROLE_PANEL, 16, "painel"},
    {ATSPI_ROLE_FILLER, 16, "painel"},
    {ATSPI_ROLE_SCROLL_PANE, 16, "painel"},
    {ATSPI_ROLE_SPLIT_PANE, 16, "painel"},
    {ATSPI_ROLE_ROOT_PANE, 16, "painel"},
    {ATSPI_ROLE_LAYERED_PANE, 16, "painel"},
    {ATSPI_ROLE_GLASS_PANE, 16, "painel"},
    {ATSPI_ROLE_OPTION_PANE, 16, "painel"},
    {ATSPI_ROLE_VIEWPORT, 16, "painel"},
    {ATSPI_ROLE_CHART, 17, "gr\xE1" "fico"},
    {ATSPI_ROLE_DIALOG, 18, "di\xE1logo"},
    {ATSPI_ROLE_FILE_CHOOSER, 18, "di\xE1logo"},
    {ATSPI_ROLE_COLOR_CHOOSER, 18, "di\xE1logo"},
    {ATSPI_ROLE_FONT_CHOOSER, 18, "di\xE1logo"},
    {ATSPI_ROLE_GROUPING, 20, "agrupamento"},
    {ATSPI_ROLE_SEPARATOR, 21, "separador"},
    {ATSPI_ROLE_TOOL_BAR, 22, "barra de ferramentas"},
    {ATSPI_ROLE_STATUS_BAR, 23, "barra de status"},
    {ATSPI_ROLE_TABLE, 24, "tabela"},
    {ATSPI_ROLE_COLUMN_HEADER, 25, "cabe\xE7" "alho de coluna"},
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, 25, "cabe\xE7" "alho de coluna"},
    {ATSPI_ROLE_ROW_HEADER, 26, "cabe\xE7" "alho de linha"},
    {ATSPI_ROLE_TABLE_ROW_HEADER, 26, "cabe\xE7" "alho de linha"},
    {ATSPI_ROLE_TABLE_ROW, 28, "linha"},
    {ATSPI_ROLE_TABLE_CELL, 29, "c\xE9lula"},
    {ATSPI_ROLE_LINK, 30, "link"},
    {ATSPI_ROLE_LIST, 33, "lista"},
    {ATSPI_ROLE_LIST_BOX, 33, "lista"},
    {ATSPI_ROLE_LIST_ITEM, 34, "item de lista"},
    {ATSPI_ROLE_TREE, 35, "estrutura de t\xF3picos"},
    {ATSPI_ROLE_TREE_TABLE, 35, "estrutura de t\xF3picos"},
    {ATSPI_ROLE_TREE_ITEM, 36, "item de estrutura de t\xF3picos"},
    {ATSPI_ROLE_PAGE_TAB, 37, "guia"},
    {ATSPI_ROLE_IMAGE, 40, "imagem"},
    {ATSPI_ROLE_ICON, 40, "imagem"},
    {ATSPI_ROLE_IMAGE_MAP, 40, "imagem"},
    {ATSPI_ROLE_LABEL, 41, "texto"},
    {ATSPI_ROLE_STATIC, 41, "texto"},
    {ATSPI_ROLE_ACCELERATOR_LABEL, 41, "texto"},
    {ATSPI_ROLE_TEXT, 42, "texto edit\xE1vel"},
    {ATSPI_ROLE_ENTRY, 42, "texto edit\xE1vel"},
    {ATSPI_ROLE_PASSWORD_TEXT, 42, "texto edit\xE1vel"},
    {ATSPI_ROLE_TERMINAL, 42, "texto edit\xE1vel"},
    {ATSPI_ROLE_PUSH_BUTTON, 43, "bot\xE3o"},
    {ATSPI_ROLE_TOGGLE_BUTTON, 43, "bot\xE3o"},
    {ATSPI_ROLE_CHECK_BOX, 44, "caixa de sele\xE7\xE3o"},
    {ATSPI_ROLE_RADIO_BUTTON, 45, "bot\xE3o de op\xE7\xE3o"},
    {ATSPI_ROLE_COMBO_BOX, 46, "caixa de combina\xE7\xE3o"},
    {ATSPI_ROLE_PROGRESS_BAR, 48, "barra de progresso"},
    {ATSPI_ROLE_LEVEL_BAR, 48, "barra de progresso"},
    {ATSPI_ROLE_DIAL, 49, "mostrador"},
    {ATSPI_ROLE_SLIDER, 51, "controle deslizante"},
    {ATSPI_ROLE_SPIN_BUTTON, 52, "bot\xE3o de rota\xE7\xE3o"},
    {ATSPI_ROLE_ANIMATION, 54, "anima\xE7\xE3o"},
    {ATSPI_ROLE_MATH, 55, "equa\xE7\xE3o"},
    {ATSPI_ROLE_PAGE_TAB_LIST, 60, "lista de guias"},
    {ATSPI_ROLE_TIMER, 61, "rel\xF3gio"},
};

// The ring of events, written by the listener and read by
// takeAccessibilityEvent.
struct RingEntry {
  uint32_t number = 0;
  AccessibleObject object;
};
RingEntry ring[kAccessRingSize];
int ringRead = 0;   // oldest unread entry
int ringCount = 0;  // unread entries

AtspiEventListener* listener = nullptr;
// The object that gained the focus last: the bus reports one focus change
// twice (as a focus event and as a change of the focused state), and the
// second report of the same gain is dropped.
AccessibleObject lastFocus;

void pushEvent(uint32_t number, AtspiAccessible* source) {
  int slot = (ringRead + ringCount) % kAccessRingSize;
  if (ringCount == kAccessRingSize) {
    ringRead = (ringRead + 1) % kAccessRingSize;  // the oldest unread goes
  } else {
    ++ringCount;
  }
  ring[slot].number = number;
  ring[slot].object = AccessibleObject::adopt(g_object_ref(source));
}

void onEvent(AtspiEvent* event, void*) {
  AtspiAccessible* source = event->source;
  if (source && g_str_has_prefix(event->type, "object:state-changed:focused")) {
    if (event->detail1 == 1 && source != lastFocus.get()) {
      lastFocus = AccessibleObject::adopt(g_object_ref(source));
      pushEvent(kAccessFocusEvent, source);
    } else if (event->detail1 == 0 && source == lastFocus.get()) {
      lastFocus.reset();
    }
  } else if (source && g_str_has_prefix(event->type, "window:activate")) {
    lastFocus.reset();
    pushEvent(kAccessForegroundEvent, source);
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

const char* const kEventTypes[] = {"object:state-changed:focused", "window:activate"};

int childCount(AtspiAccessible* parent) {
  GError* error = nullptr;
  int count = atspi_accessible_get_child_count(parent, &error);
  return failed(error) ? 0 : count;
}

AtspiAccessible* childAt(AtspiAccessible* parent, int index) {
  GError* error = nullptr;
  AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, index, &error);
  if (failed(error)) return nullptr;
  return child;
}

// The top-level windows of every program, in the order the bus lists them,
// until `visit` returns true.
template <typename Visit>
void forEachWindow(Visit visit) {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return;
  int apps = childCount(desktop.p);
  for (int i = 0; i < apps; ++i) {
    Ref<AtspiAccessible> app(childAt(desktop.p, i));
    if (!app) continue;
    int windows = childCount(app.p);
    for (int j = 0; j < windows; ++j) {
      Ref<AtspiAccessible> window(childAt(app.p, j));
      if (window && visit(window.p)) return;
    }
  }
}

AtspiAccessible* newRef(AtspiAccessible* object) {
  return static_cast<AtspiAccessible*>(g_object_ref(object));
}

bool extentsOf(AtspiAccessible* object, AtspiRect& rect) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
  if (!component) return false;
  GError* error = nullptr;
  AtspiRect* r = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error);
  if (failed(error) || !r) return false;
  rect = *r;
  g_free(r);
  return true;
}

bool contains(const AtspiRect& r, int x, int y) {
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// The window showing at a point: the active one when it holds the point,
// otherwise the first listed that does.
AtspiAccessible* windowAtPoint(int x, int y) {
  AtspiAccessible* first = nullptr;
  AtspiAccessible* active = nullptr;
  forEachWindow([&](AtspiAccessible* window) {
    AtspiRect rect{};
    if (!hasState(window, ATSPI_STATE_SHOWING) || hasState(window, ATSPI_STATE_ICONIFIED) ||
        !extentsOf(window, rect) || !contains(rect, x, y)) {
      return false;
    }
    if (hasState(window, ATSPI_STATE_ACTIVE)) {
      active = newRef(window);
      return true;
    }
    if (!first) first = newRef(window);
    return false;
  });
  if (active) {
    if (first) g_object_unref(first);
    return active;
  }
  return first;
}

// Depth-first search below `object` for the focused object, within `budget`
// visited objects; a new reference or null.
AtspiAccessible* focusedBelow(AtspiAccessible* object, int& budget) {
  if (--budget < 0) return nullptr;
  if (hasState(object, ATSPI_STATE_FOCUSED)) return newRef(object);
  // Objects that manage huge numbers of descendants (tables, trees) do not
  // list them all; their focused child is reported by events instead.
  if (hasState(object, ATSPI_STATE_MANAGES_DESCENDANTS)) return nullptr;
  int count = childCount(object);
  for (int i = 0; i < count && budget >= 0; ++i) {
    Ref<AtspiAccessible> child(childAt(object, i));
    if (!child || !hasState(child.p, ATSPI_STATE_SHOWING)) continue;
    if (AtspiAccessible* found = focusedBelow(child.p, budget)) return found;
  }
  return nullptr;
}

std::string numberText(double value) {
  if (!std::isfinite(value)) return std::string();
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return std::string();
  return std::string(buffer, end);
}

// The value of an object: the text of an editable text (never of a password
// field), else the value of a range (a slider, a spin button, a progress
// bar) as the program words it, or its number.
std::string valueOf(AtspiAccessible* object, AtspiRole role) {
  if (role == ATSPI_ROLE_PASSWORD_TEXT) return std::string();
  GError* error = nullptr;
  if (Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object)); editable) {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text) return std::string();
    int count = atspi_text_get_character_count(text.p, &error);
    if (failed(error)) return std::string();
    gchar* content = atspi_text_get_text(text.p, 0, count, &error);
    if (failed(error) || !content) return std::string();
    // The content is data for the script: line ends and tabs stay.
    std::string ansi = utf8ToAnsi(content);
    g_free(content);
    return ansi;
  }
  Ref<AtspiValue> value(atspi_accessible_get_value_iface(object));
  if (!value) return std::string();
  std::string worded = takeText(atspi_value_get_text(value.p, &error));
  if (!failed(error) && !worded.empty()) return worded;
  double number = atspi_value_get_current_value(value.p, &error);
  if (failed(error)) return std::string();
  return numberText(number);
}

std::string stateOf(AtspiAccessible* object) {
  Ref<AtspiStateSet> set(atspi_accessible_get_state_set(object));
  if (!set || atspi_state_set_is_empty(set.p)) return std::string();
  // The bus has no "unavailable" state: an object that neither takes input
  // nor is enabled is.
  if (!atspi_state_set_contains(set.p, ATSPI_STATE_SENSITIVE) &&
      !atspi_state_set_contains(set.p, ATSPI_STATE_ENABLED)) {
    return "indispon\xEDvel";
  }
  if (atspi_state_set_contains(set.p, ATSPI_STATE_CHECKED)) return "marcado";
  return std::string();
}

}  // namespace

// AccessibleObject -------------------------------------------------------------------------

AccessibleObject::~AccessibleObject() { reset(); }

AccessibleObject::AccessibleObject(const AccessibleObject& other)
    : object_(other.object_ ? g_object_ref(other.object_) : nullptr) {}

AccessibleObject& AccessibleObject::operator=(const AccessibleObject& other) {
  if (this != &other) {
    void* taken = other.object_ ? g_object_ref(other.object_) : nullptr;
    reset();
    object_ = taken;
  }
  return *this;
}

AccessibleObject::AccessibleObject(AccessibleObject&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)) {}

AccessibleObject& AccessibleObject::operator=(AccessibleObject&& other) noexcept {
  if (this != &other) {
    reset();
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

void AccessibleObject::reset() {
  if (object_) g_object_unref(std::exchange(object_, nullptr));
}

AccessibleObject AccessibleObject::adopt(void* object) {
  AccessibleObject result;
  result.object_ = object;
  return result;
}

// The bus -------------------------------------------------------------------------------------

bool accessibilityAvailable() {
  if (connection == Connection::untried) {
    // atspi_init answers 0 when it connected (1: already connected by
    // someone else in this process); any other answer means no bus, and
    // libatspi then must not be called again.
    atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
    int result = atspi_init();
    connection = result == 0 || result == 1 ? Connection::connected : Connection::absent;
  }
  return connection == Connection::connected;
}

void serviceAccessibility() {
  if (connection != Connection::connected) return;
  for (int i = 0; i < kMaxDispatch && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool startAccessibilityEvents() {
  if (!accessibilityAvailable()) return false;
  if (listener) return true;
  listener = atspi_event_listener_new(onEvent, nullptr, nullptr);
  for (const char* type : kEventTypes) {
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, type, &error) || failed(error)) {
      stopAccessibilityEvents();
      return false;
    }
  }
  return true;
}

void stopAccessibilityEvents() {
  if (!listener) return;
  for (const char* type : kEventTypes) {
    GError* error = nullptr;
    atspi_event_listener_deregister(listener, type, &error);
    failed(error);
  }
  g_object_unref(std::exchange(listener, nullptr));
  lastFocus.reset();
}

bool accessibilityEventsOn() { return listener != nullptr; }

bool takeAccessibilityEvent(uint32_t& eventNumber, AccessibleObject& object) {
  if (ringCount == 0) return false;
  RingEntry& entry = ring[ringRead];
  eventNumber = entry.number;
  object = std::move(entry.object);
  ringRead = (ringRead + 1) % kAccessRingSize;
  --ringCount;
  return true;
}

AccessibleObject accessibleAtPoint(int x, int y) {
  if (!accessibilityAvailable()) return AccessibleObject();
  serviceAccessibility();
  AtspiAccessible* object = windowAtPoint(x, y);
  // Outside every window the point is on the desktop itself.
  if (!object) return AccessibleObject::adopt(atspi_get_desktop(0));
  for (int depth = 0; depth < kMaxPointDepth; ++depth) {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
    if (!component) break;
    GError* error = nullptr;
    AtspiAccessible* child =
        atspi_component_get_accessible_at_point(component.p, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
    if (failed(error) || !child) break;
    if (child == object) {
      g_object_unref(child);
      break;
    }
    g_object_unref(object);
    object = child;
  }
  return AccessibleObject::adopt(object);
}

bool captureAccessible(const AccessibleObject& handle, AccessibleProperties& into) {
  if (handle.empty() || connection != Connection::connected) return false;
  auto* object = static_cast<AtspiAccessible*>(handle.get());
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(object, &error);
  if (failed(error) || hasState(object, ATSPI_STATE_DEFUNCT)) return false;

  into.roleCode = 0;
  into.roleText.clear();
  into.name.clear();
  into.state.clear();
  into.value.clear();

  into.roleCode = 8;
  for (const auto& entry : kRoleTable) {
    if (entry.role == role) {
      into.roleCode = entry.code;
      into.roleText = entry.text;
      break;
    }
  }
  if (into.roleText.empty()) {
    into.roleText = takeText(atspi_accessible_get_localized_role_name(object, &error));
    if (failed(error)) into.roleText.clear();
  }
  AtspiRect rect{};
  if (extentsOf(object, rect)) {
    into.x = rect.x;
    into.y = rect.y;
    into.width = rect.width;
    into.height = rect.height;
  }
  into.name = takeText(atspi_accessible_get_name(object, &error));
  if (failed(error)) into.name.clear();
  into.state = stateOf(object);
  into.value = valueOf(object, role);
  return true;
}

std::string focusedObjectName() {
  if (!accessibilityAvailable()) return std::string();
  serviceAccessibility();
  AtspiAccessible* focused = nullptr;
  forEachWindow([&](AtspiAccessible* window) {
    if (!hasState(window, ATSPI_STATE_ACTIVE)) return false;
    int budget = kMaxFocusSearch;
    focused = focusedBelow(window, budget);
    return focused != nullptr;
  });
  if (!focused) return std::string();
  Ref<AtspiAccessible> held(focused);
  GError* error = nullptr;
  std::string name = takeText(atspi_accessible_get_name(focused, &error));
  if (failed(error)) return std::string();
  return name;
}

}  // namespace platform
