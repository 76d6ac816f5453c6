#include "actions/custom_data_feed.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/device_link.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace ostrel {

namespace {

std::optional<std::pair<std::string, CustomButton>> custom_button(const Json& button) {
  const Json* kind = json_member(button, "buttonKind");
  const Json* id = json_member(button, "id");
  const Json* config = json_member(button, "customConfig");
  if (!kind || *kind != "custom" || !id || !id->is_string() || !config)
    return std::nullopt;
  const Json* command = json_member(*config, "readCommand");
  if (!command || !command->is_string())
    return std::nullopt;
  std::string_view trimmed = trim_white_space(command->get_ref<const std::string&>());
  if (trimmed.empty())
    return std::nullopt;
  CustomButton found{std::string(trimmed), kDefaultCustomInterval};
  if (const Json* interval = json_member(*config, "intervalMs")) {
    if (auto millis = feed_interval_field(*interval))
      found.interval = std::max(*millis, kShortestCustomInterval);
  }
  return std::pair(id->get<std::string>(), std::move(found));
}

// Releases a claimed id when the reader ends, however it ends.
class InFlightRelease {
 public:
  InFlightRelease(ReadsInFlight& in_flight, const std::string& id)
      : in_flight_(&in_flight), id_(id) {}
  InFlightRelease(const InFlightRelease&) = delete;
  InFlightRelease& operator=(const InFlightRelease&) = delete;
  ~InFlightRelease() { in_flight_->release(id_); }

 private:
  ReadsInFlight* in_flight_;
  const std::string& id_;
};

}  // namespace

void collect_custom_button_list(const Json& list, CustomButtons& buttons) {
  if (!list.is_array())
    return;
  for (const Json& button : list) {
    if (auto found = custom_button(button))
      buttons.insert_or_assign(std::move(found->first), std::move(found->second));
  }
}

void collect_custom_buttons(const Json& pages, CustomButtons& buttons) {
  if (!pages.is_array())
    return;
  for (const Json& page : pages) {
    if (const Json* list = json_member(page, "buttons"))
      collect_custom_button_list(*list, buttons);
  }
}

CustomButtons custom_buttons_of_layout(const Json& layout) {
  CustomButtons buttons;
  // Pages then the own list of one board, or of the document's top level.
  auto collect_from = [&](const Json& holder) {
    if (const Json* pages = json_member(holder, "pages"))
      collect_custom_buttons(*pages, buttons);
    if (const Json* list = json_member(holder, "buttons"))
      collect_custom_button_list(*list, buttons);
  };
  const Json* boards = json_member(layout, "boards");
  if (boards && boards->is_array() && !boards->empty()) {
    for (const Json& board : *boards)
      collect_from(board);
  } else {
    collect_from(layout);
  }
  return buttons;
}

std::optional<std::string> first_output_line(std::string_view output) {
  const std::string text = utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = trim_white_space(rest.substr(0, end));
    if (!line.empty())
      return std::string(first_chars(line, kCustomValueMaxChars));
    rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
  }
  return std::nullopt;
}

bool ReadsInFlight::try_claim(const std::string& id) {
  std::lock_guard guard(lock_);
  return ids_.insert(id).second;
}

void ReadsInFlight::release(std::string_view id) {
  std::lock_guard guard(lock_);
  if (auto found = ids_.find(id); found != ids_.end())
    ids_.erase(found);
}

bool ReadsInFlight::contains(std::string_view id) const {
  std::lock_guard guard(lock_);
  return ids_.contains(id);
}

bool ReadsInFlight::empty() const {
  std::lock_guard guard(lock_);
  return ids_.empty();
}

Task<void> run_custom_read(std::string id, std::string command,
                           std::shared_ptr<ReadsInFlight> in_flight) {
  ReadCommandOptions options;
  co_await run_custom_read(std::move(id), std::move(command), std::move(in_flight),
                           std::move(options));
}

Task<void> run_custom_read(std::string id, std::string command,
                           std::shared_ptr<ReadsInFlight> in_flight, ReadCommandOptions options) {
  std::optional<std::string> value;
  {
    // The id is free again before the value goes out.
    InFlightRelease release(*in_flight, id);
    auto output = co_await run_read_command(std::move(command), std::move(options));
    if (output)
      value = first_output_line(*output);
  }
  if (!value) {
    write_log("debug", "custom", "read command gave no value for " + id);
    co_return;
  }
  Json payload = Json::object();
  payload["id"] = std::move(id);
  payload["value"] = std::move(*value);
  co_await device_link().broadcast("custom_value", std::move(payload));
}

CustomFeedHooks default_custom_feed_hooks() {
  return CustomFeedHooks{
      [] { return device_link().connection_count(); },
      [](std::string id, std::string command, std::shared_ptr<ReadsInFlight> in_flight) {
        spawn(run_custom_read(std::move(id), std::move(command), std::move(in_flight)));
      },
      until_device_connected, device_arrival_count, until_device_arrival_after};
}

CustomDataSupervisor::CustomDataSupervisor(std::filesystem::path config_dir, FeedClock& clock,
                                           CustomFeedHooks hooks)
    : config_dir_(std::move(config_dir)), clock_(&clock), hooks_(std::move(hooks)) {}

Task<void> CustomDataSupervisor::round() {
  co_await sleep_until_next_round();
  if (hooks_.connection_count() == 0) {
    next_due_.clear();
    // Rounds resume when a device connects; polling the count would wake the runtime for
    // nothing four times a second.
    if (hooks_.until_connected)
      co_await hooks_.until_connected();
    co_return;
  }
  // Every device left and one came back since the last round, which may not have looked
  // while none was connected: the same as a round that saw none.
  if (hooks_.arrival_count) {
    const std::uint64_t arrivals = hooks_.arrival_count();
    if (arrivals != arrivals_seen_)
      next_due_.clear();
    arrivals_seen_ = arrivals;
  }
  if (layout_read_due())
    co_await read_buttons();
  const auto now = clock_->now();
  for (const auto& [id, button] : buttons_) {
    if (auto due = next_due_.find(id); due != next_due_.end() && due->second > now)
      continue;
    // Runs of one button never overlap.
    if (!in_flight_->try_claim(id))
      continue;
    next_due_.insert_or_assign(id, now + button.interval);
    hooks_.start_read(id, button.read_command, in_flight_);
  }
}

// The rounds in between would only find nothing due: a device with no custom button, or
// buttons of long intervals, would otherwise wake the runtime four times a second for nothing.
Task<void> CustomDataSupervisor::sleep_until_next_round() {
  using namespace asio::experimental::awaitable_operators;
  const std::int64_t rounds =
      hooks_.arrival_count && hooks_.until_arrival_after ? rounds_to_next_work() : 1;
  const auto wake = clock_->now() + rounds * kCustomRound;
  if (rounds == 1) {
    co_await clock_->sleep_until(wake);
    co_return;
  }
  // A round that looked would have seen the last device leave; the arrival after that is
  // what it would have acted on, at the next round.
  (void)co_await (clock_->sleep_until(wake) || hooks_.until_arrival_after(arrivals_seen_));
}

std::int64_t CustomDataSupervisor::rounds_to_next_work() const {
  if (!last_read_)
    return 1;
  // The first instant at which layout_read_due() holds.
  auto next = *last_read_ + kCustomLayoutReadAfter + std::chrono::seconds(1);
  for (const auto& entry : buttons_) {
    auto due = next_due_.find(entry.first);
    if (due == next_due_.end())
      return 1;
    next = std::min(next, due->second);
  }
  const auto gap = next - clock_->now();
  if (gap <= FeedClock::time_point::duration::zero())
    return 1;
  std::int64_t rounds = gap / kCustomRound;
  if (rounds * kCustomRound < gap)
    ++rounds;
  return std::max<std::int64_t>(rounds, 1);
}

bool CustomDataSupervisor::layout_read_due() const {
  if (!last_read_)
    return true;
  // Whole seconds: a read follows at least 3 s after the last one.
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - *last_read_);
  return since > kCustomLayoutReadAfter;
}

Task<void> CustomDataSupervisor::read_buttons() {
  auto layout = co_await read_raw_layout(config_dir_);
  // A file that cannot be read leaves no buttons until a later read succeeds.
  buttons_ = layout ? custom_buttons_of_layout(*layout) : CustomButtons{};
  std::erase_if(next_due_, [&](const auto& entry) { return !buttons_.contains(entry.first); });
  last_read_ = clock_->now();
}

Task<void> run_custom_data_loop(std::filesystem::path config_dir) {
  CustomFeedHooks hooks = default_custom_feed_hooks();
  co_await run_custom_data_loop(std::move(config_dir), steady_feed_clock(), std::move(hooks));
}

Task<void> run_custom_data_loop(std::filesystem::path config_dir, FeedClock& clock,
                                CustomFeedHooks hooks) {
  CustomDataSupervisor supervisor(std::move(config_dir), clock, std::move(hooks));
  for (;;)
    co_await supervisor.round();
}

}  // namespace ostrel
