#pragma once
// Reads of the computer's clipboard, one at a time. A request that arrives while a read runs
// waits for the next read, which answers every request waiting by then: a device that floods
// reads costs one read at a time, not a blocking-pool thread per request, and every answer
// still shows the clipboard as it was after its request arrived.
//
// Each device has at most one request waiting or being answered: one that comes meanwhile is
// folded into it (the answer carries the newer request's `reqId`), so a flood of requests
// costs no task, no read and no answer of its own. The answer is written once per read and
// shared by every request it serves.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/async_mutex.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// The `clip_data` message of one read, written once: the text up to the value of the reply's
// `reqId` and the text after it.
struct ClipDataText {
  std::string head;
  std::string tail;

  // The message with this request id in its place.
  std::string with_request(const Json& req_id) const;
  std::size_t size_with(const Json& req_id) const;
};
using SharedClipData = std::shared_ptr<const ClipDataText>;

// Writes a clipboard answer (a JSON object) as `clip_data` in the generic form, keys sorted.
SharedClipData clip_data_text(const Json& answer);

class ClipboardReads {
 public:
  // One device's request while it waits or is answered; the device's next one folds into it
  // until this is dropped.
  class Turn {
   public:
    Turn(Turn&& other) noexcept
        : reads_(std::exchange(other.reads_, nullptr)), device_(other.device_) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();
    // The `reqId` of the device's latest request; from now on a new request is a new turn.
    Json finish();

   private:
    friend class ClipboardReads;
    Turn(ClipboardReads* reads, const void* device) : reads_(reads), device_(device) {}
    ClipboardReads* reads_;
    const void* device_;
  };

  // A turn for this request of `device` (any address unique to the asking session while it
  // lives), or none when the device already has one: `req_id` then replaces the one that
  // turn's answer carries.
  std::optional<Turn> request(const void* device, Json req_id);

  // `read` fetches a snapshot; `still_wanted` is asked before a read starts for this request
  // and before a read's shared answer is handed over. Nothing when no one waits for it any more.
  Task<std::optional<SharedClipData>> read(std::function<Task<SharedClipData>()> read,
                                           std::function<bool()> still_wanted);

 private:
  Json end_turn(const void* device);

  AsyncMutex turn_;
  std::atomic<std::uint64_t> started_{0};
  SharedClipData last_;  // the latest read's answer; guarded by `turn_`
  std::mutex waiting_lock_;
  std::map<const void*, Json> waiting_;  // each device's latest `reqId`
};

// The host clipboard's reads.
ClipboardReads& host_clipboard_reads();

}  // namespace ostrel
