#pragma once
// Owning wrappers for the Xlib handles the synthesizer uses, and a trap that keeps X protocol
// errors on our own connection from reaching Xlib's default handler (which ends the process).

#include <memory>

#include "platform/linux/xlib.hpp"

namespace ostrel::x11 {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct KeyboardDescFreer {
  void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};
using KeyboardDescHandle = std::unique_ptr<XkbDescRec, KeyboardDescFreer>;

struct ModifierMapFreer {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
using ModifierMapHandle = std::unique_ptr<XModifierKeymap, ModifierMapFreer>;

// While alive, X errors on `display` are recorded here instead of being handled by the
// previous handler; errors on other connections still go to it. One trap at a time (the
// keyboard work that uses it is serialised).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The first error code seen since the last call (0: none); syncs the connection first.
  int take_error();
  // The same for code that runs under a trap it does not hold (errors it expects, such as
  // a window that went away, must not count against the trap holder's own requests).
  static int take_error_of(Display* display);

 private:
  Display* display_;
};

}  // namespace ostrel::x11
