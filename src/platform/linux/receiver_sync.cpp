#include "platform/linux/receiver_sync.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>

#include "platform/linux/x11_handles.hpp"

namespace ostrel::x11 {

namespace {

bool answers_pings(Display* display, Window window, Atom ping) {
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(display, window, &protocols, &count) == 0)
    return false;
  const XPtr<Atom> owned(protocols);
  return std::find(protocols, protocols + count, ping) != protocols + count;
}

std::optional<Window> parent_of(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
    return std::nullopt;
  const XPtr<Window> owned(children);
  if (parent == 0 || parent == root)
    return std::nullopt;
  return parent;
}

// Each ping carries its own number, so an answer to an older one is not taken for this one.
long next_ping_number() {
  static std::atomic<long> number{0};
  return ++number;
}

}  // namespace

std::optional<Window> ping_receiver(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const Window root = DefaultRootWindow(display);
  if (focus == None || focus == PointerRoot || focus == root)
    return std::nullopt;
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  // The focus may be a child of the top-level window that holds the protocols.
  for (std::optional<Window> window = focus; window; window = parent_of(display, *window)) {
    if (answers_pings(display, *window, ping))
      return window;
  }
  return std::nullopt;
}

bool wait_until_read(Display* display, const std::vector<Window>& receivers,
                     std::chrono::milliseconds limit) {
  if (receivers.empty())
    return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const Window root = DefaultRootWindow(display);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  const long number = next_ping_number();

  // Answers go to the root window for the window manager; listening there sees them too.
  XWindowAttributes root_attributes{};
  XGetWindowAttributes(display, root, &root_attributes);
  XSelectInput(display, root, root_attributes.your_event_mask | SubstructureNotifyMask);
  std::vector<Window> waiting;
  for (const Window window : receivers) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = protocols;
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(ping);
    message.xclient.data.l[1] = number;
    message.xclient.data.l[2] = static_cast<long>(window);
    if (XSendEvent(display, window, False, NoEventMask, &message) != 0)
      waiting.push_back(window);
  }
  XSync(display, False);

  while (!waiting.empty()) {
    // A receiver that has gone away will never answer, and has nothing left to read.
    std::erase_if(waiting, [display](Window window) {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(display, window, &attributes) == 0;
    });
    while (!waiting.empty() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const auto& answer = event.xclient;
      if (event.type == ClientMessage && answer.message_type == protocols &&
          answer.data.l[0] == static_cast<long>(ping) && answer.data.l[1] == number) {
        std::erase(waiting, static_cast<Window>(answer.data.l[2]));
      }
    }
    if (waiting.empty())
      break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  XSelectInput(display, root, root_attributes.your_event_mask);
  // A receiver that went away meanwhile is an expected error, not the caller's.
  (void)ErrorTrap::take_error_of(display);
  return waiting.empty();
}

}  // namespace ostrel::x11
