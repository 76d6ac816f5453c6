/*
 * Keeps one process-wide token for the push in effect, so repeated requests to enable or disable
 * stay balanced.
 */
#include "actions/shortcut_capture.hpp"

#include <mutex>

#include "core/process_wide.hpp"
#include "platform/hotkey_capture.hpp"

namespace ostrel {
namespace {

struct CaptureToken {
  std::mutex lock;
  HotkeyCapture::Token token = 0;  // 0: no push in effect
};

CaptureToken& capture_token() {
  static ProcessWide<CaptureToken> token;
  return token.get();
}

}  // namespace

void apply_shortcut_capture(bool enabled) {
  const std::shared_ptr<HotkeyCapture> capture = installed_hotkey_capture();
  std::lock_guard guard(capture_token().lock);
  HotkeyCapture::Token& token = capture_token().token;
  if (enabled && token == 0) {
    // Without an installed capture the token stays 0, so a later enable tries again.
    token = capture ? capture->push() : 0;
  } else if (!enabled && token != 0) {
    if (capture)
      capture->pop(token);
    // Cleared even when the capture is gone, or the next enable would be taken for a repeat and
    // push nothing.
    token = 0;
  }
}

void set_shortcut_capture(AppHandle& app, bool enabled) {
  (void)app.run_on_main_thread([enabled] { apply_shortcut_capture(enabled); });
}

}  // namespace ostrel
