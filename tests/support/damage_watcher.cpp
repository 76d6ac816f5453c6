#include "support/damage_watcher.hpp"

// Before the platform's X headers: they take away Xlib's Status macro, which this one needs.
#include <X11/extensions/Xdamage.h>

#include "platform/linux/x11_handles.hpp"
#include "platform/linux/xlib.hpp"

namespace ostrel::testing {

struct DamageWatcher::Impl {
  x11::DisplayHandle display;
  Damage damage = 0;
  int event_base = 0;
};

DamageWatcher::DamageWatcher(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->display.reset(XOpenDisplay(display.empty() ? nullptr : display.c_str()));
  if (!impl_->display)
    return;
  int error_base = 0;
  if (!XDamageQueryExtension(impl_->display.get(), &impl_->event_base, &error_base)) {
    impl_->display.reset();
    return;
  }
  impl_->damage = XDamageCreate(impl_->display.get(), DefaultRootWindow(impl_->display.get()),
                                XDamageReportRawRectangles);
  XSync(impl_->display.get(), False);
}

DamageWatcher::~DamageWatcher() {
  if (impl_->display && impl_->damage)
    XDamageDestroy(impl_->display.get(), impl_->damage);
}

bool DamageWatcher::ready() const {
  return impl_->display != nullptr;
}

std::vector<WindowRect> DamageWatcher::take() {
  std::vector<WindowRect> rects;
  if (!impl_->display)
    return rects;
  Display* display = impl_->display.get();
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != impl_->event_base + XDamageNotify)
      continue;
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    rects.push_back({notify.area.x, notify.area.y, notify.area.width, notify.area.height});
  }
  return rects;
}

}  // namespace ostrel::testing
