#pragma once
// The core's own listeners of application events, by event name. Thread-safe: listeners are
// called on the emitting thread, outside the lock, so one may listen or unlisten.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_handle.hpp"

namespace ostrel {

class EventBus {
 public:
  using ListenerId = AppHandle::ListenerId;
  using Listener = AppHandle::Listener;

  ListenerId listen(std::string event, Listener listener);
  void unlisten(ListenerId id);
  // Calls every listener of `event` with the payload.
  void deliver(std::string_view event, const std::string& payload_json);

 private:
  std::mutex lock_;
  std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace ostrel
