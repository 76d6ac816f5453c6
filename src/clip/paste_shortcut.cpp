/*
 * Sends the paste shortcut through a function pointer set at run time. The pointer is loaded after
 * the wait, so a press installed meanwhile is still used, and with none installed the paste fails
 * with an error.
 */
#include "clip/paste_shortcut.hpp"

#include <atomic>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace ostrel {

namespace {

std::atomic<ShortcutPress>& installed_press() {
  static std::atomic<ShortcutPress> press{nullptr};
  return press;
}

}  // namespace

void install_shortcut_press(ShortcutPress press) {
  installed_press().store(press);
}

Task<Status> paste_via_shortcut(AppHandle& app) {
  asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(80));
  // redirect_error puts a failed wait here instead of throwing it.
  boost::system::error_code ignored;
  co_await settle.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  const ShortcutPress press = installed_press().load();
  if (press == nullptr)
    co_return fail("Main thread dispatch failed: no key synthesis");
  co_return co_await press(app, kPasteShortcut);
}

}  // namespace ostrel
