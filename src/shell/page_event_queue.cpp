#include "shell/page_event_queue.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "device/client_registry.hpp"
#include "device/message_routing.hpp"
#include "shell/tray_menu.hpp"

namespace ostrel {

namespace {

constexpr std::array<std::string_view, 4> kWholeStateEvents = {
    kClientsChangedEvent, kClientCountChangedEvent, "lan-ip-changed", "audio-outputs-changed"};

// The page applies each to its active board; one right behind another of its name leaves the
// page as the newest alone would.
constexpr std::array<std::string_view, 2> kSwitchEvents = {"board-changed", "accent-changed"};

// Without these the page's copy of the layout, the server's state or the updater's progress
// would go wrong, so they are never dropped.
constexpr std::array<std::string_view, 7> kEventsThatMustArrive = {
    "board-changed", "accent-changed",   "sound-imported", "server-ready",
    "server-error",  "__ostrel-updater", kTrayOpenEvent};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view event) {
  return std::find(names.begin(), names.end(), event) != names.end();
}

std::string page_event_script(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__OSTREL__&&window.__OSTREL__.__emit(";
  script += to_compact_json(Json(std::string(event)));
  script += ',';
  script += payload_json;
  script += ");";
  return script;
}

}  // namespace

bool PageEventQueue::for_page(std::string_view event) {
  // The page does not listen to presses: they are for the core's own listener alone.
  return event != kPressEvent;
}

bool PageEventQueue::push(std::string_view event, std::string payload_json) {
  if (!for_page(event))
    return false;
  std::optional<std::string> line;
  {
    std::lock_guard guard(lock_);
    if (listed(kWholeStateEvents, event)) {
      auto [slot, added] = latest_.try_emplace(std::string(event));
      bytes_ = bytes_ - slot->second.size() + payload_json.size();
      slot->second = std::move(payload_json);
      if (added)
        waiting_.push_back(Entry{std::string(event), {}, true});
    } else {
      std::string script = page_event_script(event, payload_json);
      if (listed(kSwitchEvents, event) && !waiting_.empty() && waiting_.back().event == event) {
        bytes_ = bytes_ - waiting_.back().script.size() + script.size();
        waiting_.back().script = std::move(script);
      } else if (fits(script.size()) || listed(kEventsThatMustArrive, event)) {
        bytes_ += script.size();
        waiting_.push_back(Entry{std::string(event), std::move(script), false});
      } else {
        count_drop(line);
      }
    }
    if (!line && !scheduled_) {
      scheduled_ = true;
      return true;
    }
  }
  if (line)
    write_log("warn", "app", *line);
  return false;
}

void PageEventQueue::begin_hand_over() {
  std::lock_guard guard(lock_);
  scheduled_ = false;
}

std::optional<std::string> PageEventQueue::next() {
  std::lock_guard guard(lock_);
  if (waiting_.empty() || in_page_ >= kMostInPage)
    return std::nullopt;
  Entry entry = std::move(waiting_.front());
  waiting_.pop_front();
  ++in_page_;
  if (!entry.whole_state) {
    bytes_ -= entry.script.size();
    return std::move(entry.script);
  }
  auto slot = latest_.find(entry.event);
  std::string payload = std::move(slot->second);
  latest_.erase(slot);
  bytes_ -= payload.size();
  return page_event_script(entry.event, payload);
}

void PageEventQueue::ran() {
  std::lock_guard guard(lock_);
  if (in_page_ > 0)
    --in_page_;
}

std::size_t PageEventQueue::waiting() {
  std::lock_guard guard(lock_);
  return waiting_.size();
}

bool PageEventQueue::fits(std::size_t bytes) const {
  return waiting_.size() < kMostWaiting && bytes_ + bytes <= kMostBytes;
}

void PageEventQueue::count_drop(std::optional<std::string>& line) {
  ++dropped_;
  const auto now = Clock::now();
  if (last_line_ && now - *last_line_ < kLogEvery)
    return;
  last_line_ = now;
  line = "page events dropped: " + std::to_string(dropped_) + " since the last notice, " +
         std::to_string(waiting_.size()) + " (" + std::to_string(bytes_) +
         " bytes) waiting for the page";
  dropped_ = 0;
}

}  // namespace ostrel
