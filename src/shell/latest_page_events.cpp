#include "shell/latest_page_events.hpp"

#include <utility>

#include "device/client_registry.hpp"

namespace ostrel {

bool LatestPageEvents::is_whole_state(std::string_view event) {
  return event == kClientsChangedEvent || event == kClientCountChangedEvent;
}

bool LatestPageEvents::keep(std::string_view event, std::string payload) {
  std::lock_guard guard(lock_);
  auto [slot, added] = waiting_.try_emplace(std::string(event));
  slot->second = std::move(payload);
  return added;
}

std::string LatestPageEvents::take(std::string_view event) {
  std::lock_guard guard(lock_);
  auto slot = waiting_.find(event);
  if (slot == waiting_.end())
    return "null";
  std::string payload = std::move(slot->second);
  waiting_.erase(slot);
  return payload;
}

}  // namespace ostrel
