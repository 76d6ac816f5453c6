#include "actions/feed_support.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>

#include "core/files.hpp"
#include "core/process_wide.hpp"

namespace ostrel {

namespace {

class SteadyFeedClock final : public FeedClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  Task<void> sleep_until(time_point when) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

Task<void> FeedClock::sleep_for(std::chrono::milliseconds span) {
  co_await sleep_until(now() + span);
}

FeedClock& steady_feed_clock() {
  static ProcessWide<SteadyFeedClock> clock;
  return clock.get();
}

std::optional<std::chrono::milliseconds> feed_interval_field(const Json& value) {
  if (!value.is_number_integer())
    return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto longest = static_cast<std::uint64_t>(kLongestFeedInterval.count());
    return std::chrono::milliseconds(std::min(value.get<std::uint64_t>(), longest));
  }
  const auto signed_value = value.get<std::int64_t>();
  if (signed_value < 0)
    return std::nullopt;
  return std::min(std::chrono::milliseconds(signed_value), kLongestFeedInterval);
}

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object())
    return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Task<std::optional<Json>> read_raw_layout(std::filesystem::path config_dir) {
  auto read = [file = config_dir / "layout.json"]() -> std::optional<Json> {
    auto text = read_utf8_file(file);
    if (!text)
      return std::nullopt;
    auto parsed = parse_json(*text);
    if (!parsed)
      return std::nullopt;
    return std::move(*parsed);
  };
  co_return co_await run_blocking(std::move(read));
}

}  // namespace ostrel
