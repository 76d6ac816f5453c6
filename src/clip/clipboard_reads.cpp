/*
 * Serialises clipboard reads and shares each result among the requests it can serve. A device's
 * request becomes a turn, later ones only replace its `reqId`, and ending the turn yields the
 * latest. The answer is kept as text split around the `reqId` value, so each recipient costs a
 * concatenation, not a new serialisation.
 */
#include "clip/clipboard_reads.hpp"

#include "core/process_wide.hpp"

namespace ostrel {

namespace {

constexpr std::string_view kReqId = "reqId";

void append_member(std::string& text, const std::string& key, const Json& value) {
  // Only an object just opened ends in '{', since no serialised value does; every later member
  // needs a comma.
  if (text.back() != '{')
    text += ',';
  text += to_compact_json(Json(key));
  text += ':';
  text += to_compact_json(value);
}

}  // namespace

std::string ClipDataText::with_request(const Json& req_id) const {
  const std::string id = to_compact_json(req_id);
  std::string text;
  text.reserve(head.size() + id.size() + tail.size());
  text += head;
  text += id;
  text += tail;
  return text;
}

std::size_t ClipDataText::size_with(const Json& req_id) const {
  return head.size() + to_compact_json(req_id).size() + tail.size();
}

// For `kind` and `text` members, the head ends with `"kind":"text","reqId":` and the tail starts
// with `,"text":`, because "kind" sorts before "reqId" and "text" after it.
SharedClipData clip_data_text(const Json& answer) {
  auto text = std::make_shared<ClipDataText>();
  text->head = R"({"type":"clip_data","payload":{)";
  std::string after = "{";
  if (answer.is_object()) {
    // Generic objects write their keys in byte order: `reqId` goes between those before and
    // after it.
    for (const auto& [key, value] : answer.items()) {
      if (key == kReqId)
        continue;
      append_member(key < kReqId ? text->head : after, key, value);
    }
  }
  if (text->head.back() != '{')
    text->head += ',';
  text->head += R"("reqId":)";
  // The leading '{' in `after` only tells `append_member` that no comma is due, so it is cut off
  // here.
  text->tail = after.size() > 1 ? "," + after.substr(1) : std::string();
  text->tail += "}}";
  return text;
}

// Frees the device's place if the task ends without `finish`; otherwise its later requests would
// fold into a turn nobody answers. A moved-from or finished turn holds null and does nothing.
ClipboardReads::Turn::~Turn() {
  if (reads_)
    (void)reads_->end_turn(device_);
}

Json ClipboardReads::Turn::finish() {
  auto* reads = std::exchange(reads_, nullptr);
  return reads ? reads->end_turn(device_) : Json();
}

std::optional<ClipboardReads::Turn> ClipboardReads::request(const void* device, Json req_id) {
  std::lock_guard guard(waiting_lock_);
  auto [place, fresh] = waiting_.try_emplace(device, Json());
  place->second = std::move(req_id);
  if (!fresh)
    return std::nullopt;
  return Turn(this, device);
}

Json ClipboardReads::end_turn(const void* device) {
  std::lock_guard guard(waiting_lock_);
  auto found = waiting_.find(device);
  if (found == waiting_.end())
    return Json();
  Json req_id = std::move(found->second);
  waiting_.erase(found);
  return req_id;
}

Task<std::optional<SharedClipData>> ClipboardReads::read(std::function<Task<SharedClipData>()> read,
                                                         std::function<bool()> still_wanted) {
  // Taken before waiting for the lock. If read 4 is running, two newcomers both note 4: the first
  // to get the lock starts read 5, and the second sees 5 and shares its answer.
  const std::uint64_t started_before = started_.load();
  auto turn = co_await turn_.lock();
  if (!still_wanted())
    co_return std::nullopt;
  // Every read begun so far has ended; one begun after this request arrived answers it.
  if (started_.load() > started_before)
    co_return last_;
  // Counted before the read begins, so a request arriving during it does not accept a snapshot
  // that may predate it.
  started_.fetch_add(1);
  last_ = co_await read();
  co_return last_;
}

ClipboardReads& host_clipboard_reads() {
  static ProcessWide<ClipboardReads> reads;
  return reads.get();
}

}  // namespace ostrel
