#include "device/devices_going_away.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device/client_registry.hpp"

namespace ostrel {

namespace {

// How often the sessions still open are counted while they close.
constexpr auto kLookAgain = std::chrono::milliseconds(10);

}  // namespace

Task<void> close_devices_going_away(std::chrono::milliseconds bound) {
  client_registry().close_all_going_away();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (client_registry().registered_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(
        kLookAgain, deadline - std::chrono::steady_clock::now()));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace ostrel
