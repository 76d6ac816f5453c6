// Our device server behind the fan-out line protocol, so the load driver measures it and the
// peers (bench/peers/) the same way. On stdout: "port P" once listening. On stdin:
//   burst TYPE BYTES COUNT INTERVAL_US   broadcast COUNT texts
//       {"type":TYPE,"payload":{"pad":"x…","t":NANOS}} (t: CLOCK_MONOTONIC at the trigger),
//       INTERVAL_US apart (0: as fast as every device takes them), then {"type":"bench_end",…};
//       answers "sent COUNT"
//   quit
// A device's {"type":"set_accent",…} saves the layout (about 7 KB) and broadcasts it, as the
// companion does.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "bench_layout.hpp"
#include "core/layout_store.hpp"
#include "device/broadcast_hub.hpp"
#include "platform/freed_memory.hpp"
#include "support/server_fixture.hpp"

namespace {

using namespace ostrel;

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::size_t kBatch = 64;

std::size_t most_unread() {
  auto& slot = broadcast_sender();
  auto held = slot.lock.try_lock();
  return held.owns_lock() && slot.sender ? slot.sender->most_unread() : 0;
}

Task<void> burst(std::string type, std::size_t bytes, std::size_t count,
                 std::chrono::microseconds interval) {
  const std::string pad(bytes, 'x');
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    if (interval.count() > 0) {
      timer.expires_at(start + interval * static_cast<long>(i));
      co_await timer.async_wait(asio::use_awaitable);
    } else if (i % kBatch == kBatch - 1) {
      // Let the sessions write between batches, as a busy companion would, and wait while
      // the next batch would overflow the slowest device's queue: the hub would drop the
      // oldest there, and the bench counts what every device gets, as the peers deliver all.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      while (most_unread() > kBroadcastCapacity - kBatch) {
        timer.expires_after(std::chrono::microseconds(100));
        co_await timer.async_wait(asio::use_awaitable);
      }
    }
    co_await broadcast_message(type, Json{{"pad", pad}, {"t", monotonic_ns()}});
  }
  co_await broadcast_message("bench_end", Json{{"t", monotonic_ns()}});
}

}  // namespace

int main() {
  // As the program does at start.
  keep_freed_buffers_for_reuse();
  testing::ServerFixture server;
  if (!block_on(save_layout(*server.app(), bench::bench_layout(0)))) {
    std::cerr << "cannot save the layout\n";
    return 1;
  }
  std::cout << "port " << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "burst") {
      std::string type;
      std::size_t bytes = 0;
      std::size_t count = 0;
      long interval_us = 0;
      words >> type >> bytes >> count >> interval_us;
      block_on(burst(type, bytes, count, std::chrono::microseconds(interval_us)));
      std::cout << "sent " << count << std::endl;
    } else if (command == "quit") {
      break;
    }
  }
  std::_Exit(0);
}
