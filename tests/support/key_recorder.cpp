#include "support/key_recorder.hpp"

#include <poll.h>

#include <chrono>

#include "platform/linux/x11_handles.hpp"
#include "platform/linux/xlib.hpp"

namespace ostrel::testing {

namespace {
constexpr long kMarker = 0x6b657973;  // "keys"
}

struct KeyRecorder::Impl {
  x11::DisplayHandle display;
  Window window = 0;
  Atom marker_type = 0;
  long next_marker = 1;

  bool wait_for_event(std::chrono::milliseconds limit) {
    if (XPending(display.get()) > 0)
      return true;
    pollfd wait{ConnectionNumber(display.get()), POLLIN, 0};
    return ::poll(&wait, 1, static_cast<int>(limit.count())) > 0;
  }
};

KeyRecorder::KeyRecorder(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->display.reset(XOpenDisplay(display.c_str()));
  Display* dpy = impl_->display.get();
  if (dpy == nullptr)
    return;
  const int screen = DefaultScreen(dpy);
  impl_->window = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 320, 240, 0,
                                      BlackPixel(dpy, screen), WhitePixel(dpy, screen));
  XSelectInput(dpy, impl_->window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  impl_->marker_type = XInternAtom(dpy, "OSTREL_TEST_MARKER", False);
  XMapRaised(dpy, impl_->window);
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == MapNotify)
      break;
  }
  // No window manager runs here: focus the window ourselves, like a user's click would.
  XSetInputFocus(dpy, impl_->window, RevertToParent, CurrentTime);
  XSync(dpy, False);
}

KeyRecorder::~KeyRecorder() {
  if (impl_->display && impl_->window != 0)
    XDestroyWindow(impl_->display.get(), impl_->window);
}

bool KeyRecorder::ready() const {
  return impl_->display != nullptr && impl_->window != 0;
}

std::vector<ReceivedKey> KeyRecorder::take() {
  std::vector<ReceivedKey> keys;
  if (!ready())
    return keys;
  Display* dpy = impl_->display.get();
  const long marker = impl_->next_marker++;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = impl_->window;
  message.xclient.message_type = impl_->marker_type;
  message.xclient.format = 32;
  message.xclient.data.l[0] = kMarker;
  message.xclient.data.l[1] = marker;
  XSendEvent(dpy, impl_->window, False, NoEventMask, &message);
  XFlush(dpy);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!impl_->wait_for_event(std::chrono::milliseconds(100)))
      continue;
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == KeyPress || event.type == KeyRelease) {
      ReceivedKey key;
      key.press = event.type == KeyPress;
      key.keycode = event.xkey.keycode;
      key.state = event.xkey.state;
      keys.push_back(key);
    } else if (event.type == ClientMessage && event.xclient.data.l[0] == kMarker &&
               event.xclient.data.l[1] == marker) {
      break;
    }
  }
  translate(keys);
  return keys;
}

// Keysyms come from the keymap as the server holds it now, read afresh: spare keycodes bound
// for the events are still bound right after them, and Xlib's own cache may lag behind.
void KeyRecorder::translate(std::vector<ReceivedKey>& keys) {
  Display* dpy = impl_->display.get();
  const x11::KeyboardDescHandle xkb(XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd));
  if (!xkb)
    return;
  for (auto& key : keys) {
    const auto keycode = static_cast<KeyCode>(key.keycode);
    const int groups = XkbKeyNumGroups(xkb.get(), keycode);
    if (groups == 0)
      continue;
    const int group = static_cast<int>(XkbGroupForCoreState(key.state)) % groups;
    key.base_keysym = XkbKeySymEntry(xkb.get(), keycode, 0, group);
    unsigned consumed = 0;
    KeySym typed = NoSymbol;
    XkbTranslateKeyCode(xkb.get(), keycode, key.state, &consumed, &typed);
    key.typed_keysym = typed;
  }
}

unsigned long KeyRecorder::keymap_keysym(unsigned keycode) {
  int per_keycode = 0;
  x11::XPtr<KeySym> row(
      XGetKeyboardMapping(impl_->display.get(), static_cast<KeyCode>(keycode), 1, &per_keycode));
  return row && per_keycode > 0 ? row.get()[0] : NoSymbol;
}

std::string describe(const ReceivedKey& key) {
  std::string out = key.press ? "+" : "-";
  const char* name = XKeysymToString(key.base_keysym);
  out += name != nullptr ? name : "?";
  out += '[';
  if (key.state & ShiftMask)
    out += 'S';
  if (key.state & ControlMask)
    out += 'C';
  if (key.state & Mod1Mask)
    out += '1';
  if (key.state & Mod4Mask)
    out += '4';
  out += ']';
  return out;
}

std::string describe(const std::vector<ReceivedKey>& keys) {
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty())
      out += ' ';
    out += describe(key);
  }
  return out;
}

}  // namespace ostrel::testing
