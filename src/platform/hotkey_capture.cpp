#include "platform/hotkey_capture.hpp"

#include <mutex>
#include <utility>

#include "core/process_wide.hpp"

namespace ostrel {
namespace {

struct CaptureSlot {
  std::mutex lock;
  std::shared_ptr<HotkeyCapture> capture;
};

CaptureSlot& capture_slot() {
  static ProcessWide<CaptureSlot> slot;
  return slot.get();
}

}  // namespace

std::shared_ptr<HotkeyCapture> install_hotkey_capture(std::shared_ptr<HotkeyCapture> capture) {
  std::lock_guard guard(capture_slot().lock);
  return std::exchange(capture_slot().capture, std::move(capture));
}

std::shared_ptr<HotkeyCapture> installed_hotkey_capture() {
  std::lock_guard guard(capture_slot().lock);
  return capture_slot().capture;
}

}  // namespace ostrel
