#pragma once
// Reads of the computer's clipboard, one at a time. A request that arrives while a read runs
// waits for the next read, which answers every request waiting by then: a device that floods
// reads costs one read at a time, not a blocking-pool thread per request, and every answer
// still shows the clipboard as it was after its request arrived.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

class ClipboardReads {
 public:
  // `read` fetches a snapshot; `still_wanted` is asked before a read starts for this request.
  // Nothing when no one waits for the answer any more.
  Task<std::optional<Json>> read(std::function<Task<Json>()> read,
                                 std::function<bool()> still_wanted);

 private:
  AsyncMutex turn_;
  std::atomic<std::uint64_t> started_{0};
  Json last_;  // the latest read's answer; guarded by `turn_`
};

// The host clipboard's reads.
ClipboardReads& host_clipboard_reads();

}  // namespace ostrel
