#include "clip/paste_shortcut.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "actions/key_synthesis.hpp"
#include "actions/main_thread.hpp"

namespace ostrel {

Task<Status> paste_via_shortcut(AppHandle& app) {
  asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(80));
  boost::system::error_code ignored;
  co_await settle.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  co_return co_await call_on_main_thread(app, [] { return run_shortcut(kPasteShortcut); });
}

}  // namespace ostrel
