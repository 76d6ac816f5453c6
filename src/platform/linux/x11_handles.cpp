#include "platform/linux/x11_handles.hpp"

#include <atomic>

namespace ostrel::x11 {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);

std::atomic<Display*> trapped_display{nullptr};
std::atomic<int> trapped_error{0};
std::atomic<ErrorHandler> previous_handler{nullptr};

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == trapped_display.load()) {
    int none = 0;
    trapped_error.compare_exchange_strong(none, event->error_code);
    return 0;
  }
  const ErrorHandler previous = previous_handler.load();
  return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  trapped_error.store(0);
  trapped_display.store(display);
  previous_handler.store(XSetErrorHandler(trap_handler));
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);  // errors of our last requests still land in the trap
  XSetErrorHandler(previous_handler.load());
  trapped_display.store(nullptr);
}

int ErrorTrap::take_error() {
  return take_error_of(display_);
}

int ErrorTrap::take_error_of(Display* display) {
  XSync(display, False);
  return trapped_error.exchange(0);
}

}  // namespace ostrel::x11
