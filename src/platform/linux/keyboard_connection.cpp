#include "platform/linux/keyboard_connection.hpp"

#include <poll.h>

#include <cstdlib>

#include "core/process_wide.hpp"

namespace ostrel::x11 {
KeyboardConnection& KeyboardConnection::instance() {
  static ProcessWide<KeyboardConnection> connection;
  return connection.get();
}

Expected<KeyboardConnection::Use> KeyboardConnection::use() {
  std::unique_lock guard(lock_);
  const char* display_name = std::getenv("DISPLAY");
  const std::string name = display_name ? display_name : "";
  if (display_ && (name != name_ || server_gone()))
    forget();
  if (!display_) {
    if (auto opened = open(name); !opened)
      return fail(std::move(opened).error());
  }
  return Use(*this, std::move(guard));
}

Expected<void> KeyboardConnection::update_keyboard() {
  XkbStateRec state{};
  const bool state_read = XkbGetState(display_.get(), XkbUseCoreKbd, &state) == Success;
  if (take_keyboard_news() || stale_) {
    if (!read_keyboard())
      return fail("cannot read the keyboard description");
  }
  group_ = state_read ? state.group : 0;
  return {};
}

Expected<void> KeyboardConnection::open(const std::string& name) {
  DisplayHandle display(XOpenDisplay(nullptr));
  if (!display) {
    if (name.empty())
      return fail("no X display to send input to (DISPLAY is not set)");
    return fail("cannot open the X display " + name);
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
    return fail("the X server has no XTEST extension to simulate input");
  int opcode = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(display.get(), &opcode, &event_base, &error_base, &major, &minor))
    return fail("the X server has no XKEYBOARD extension");
  constexpr unsigned kNews = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(display.get(), XkbUseCoreKbd, kNews, kNews);
  display_ = std::move(display);
  name_ = name;
  xkb_event_base_ = event_base;
  stale_ = true;
  return {};
}

void KeyboardConnection::forget() {
  keyboard_.reset();
  // Closing talks to the server first, and Xlib ends the process when it cannot: a lost
  // connection is kept, unused, instead (a server gone while we run is rare).
  if (server_gone())
    lost_.push_back(std::move(display_));
  display_.reset();
  name_.clear();
}

bool KeyboardConnection::server_gone() const {
  // Seen even with events still unread before the end of the stream.
  pollfd connection{ConnectionNumber(display_.get()), POLLRDHUP, 0};
  if (::poll(&connection, 1, 0) < 0)
    return false;
  return (connection.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Whether the server reported a new keyboard or a changed keymap since the last look.
bool KeyboardConnection::take_keyboard_news() {
  bool changed = false;
  while (XPending(display_.get()) > 0) {
    XEvent event;
    XNextEvent(display_.get(), &event);
    if (event.type == MappingNotify || event.type == xkb_event_base_)
      changed = true;
  }
  return changed;
}

bool KeyboardConnection::read_keyboard() {
  KeyboardDescHandle keyboard(XkbGetMap(
      display_.get(), XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
  if (!keyboard || keyboard->map == nullptr)
    return false;
  // Key names are optional: without them keys are found by what the layout types.
  (void)XkbGetNames(display_.get(), XkbKeyNamesMask, keyboard.get());
  keyboard_ = std::move(keyboard);
  stale_ = false;
  return true;
}

}  // namespace ostrel::x11
