#include "clip/clipboard_reads.hpp"

#include "core/process_wide.hpp"

namespace ostrel {

Task<std::optional<Json>> ClipboardReads::read(std::function<Task<Json>()> read,
                                               std::function<bool()> still_wanted) {
  const std::uint64_t started_before = started_.load();
  auto turn = co_await turn_.lock();
  // Every read begun so far has ended; one begun after this request arrived answers it.
  if (started_.load() > started_before)
    co_return last_;
  if (!still_wanted())
    co_return std::nullopt;
  started_.fetch_add(1);
  last_ = co_await read();
  co_return last_;
}

ClipboardReads& host_clipboard_reads() {
  static ProcessWide<ClipboardReads> reads;
  return reads.get();
}

}  // namespace ostrel
