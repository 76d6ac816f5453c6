/*
 * Keeps listeners in a map by rising id, so matching ones are called in the order they registered.
 */
#include "shell/event_bus.hpp"

#include <vector>

namespace ostrel {

EventBus::ListenerId EventBus::listen(std::string event, Listener listener) {
  std::lock_guard guard(lock_);
  const auto id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard guard(lock_);
  listeners_.erase(id);
}

void EventBus::deliver(std::string_view event, const std::string& payload_json) {
  std::vector<Listener> matching;
  {
    std::lock_guard guard(lock_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event)
        matching.push_back(entry.second);
    }
  }
  // These are copies taken under the lock, so a listener removed meanwhile can still get this one
  // event.
  for (const auto& listener : matching)
    listener(payload_json);
}

}  // namespace ostrel
