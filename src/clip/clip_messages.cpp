/*
 * Answers the clipboard requests of devices: reading the host clipboard, writing text to it or
 * pasting, and announcing an upload. Each answer is built as a JSON object holding either a result
 * or an `error`, then turned into message text carrying the request's `reqId`. Clipboard access
 * goes through awaited pasteboard jobs, and finished texts are pushed to the session's outbox.
 * Reads for a device's own turn go through the shared reader, so several requests can be served by
 * one snapshot.
 */
#include "clip/clip_messages.hpp"

#include "clip/blob_ids.hpp"
#include "clip/clip_stores.hpp"
#include "clip/clipboard_reads.hpp"
#include "clip/paste_shortcut.hpp"
#include "clip/pasteboard_access.hpp"
#include "clip/pasteboard_job.hpp"
#include "core/errors.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

constexpr std::uint64_t kMaxImageOffer = 30 * 1024 * 1024;
constexpr std::uint64_t kMaxFileOffer = 100 * 1024 * 1024;

// A payload key of the wanted JSON type, else the fallback.
std::string text_key(const Json& payload, const char* key) {
  if (!payload.is_object())
    return {};
  const auto found = payload.find(key);
  return found != payload.end() && found->is_string() ? found->get<std::string>() : "";
}

// Strict about the type: the text "true" or the number 1 reads as false.
bool bool_key(const Json& payload, const char* key) {
  if (!payload.is_object())
    return false;
  const auto found = payload.find(key);
  return found != payload.end() && found->is_boolean() && found->get<bool>();
}

// Negative, fractional and non-numeric sizes read as 0 (refused).
std::uint64_t size_key(const Json& payload) {
  if (!payload.is_object())
    return 0;
  const auto found = payload.find("size");
  if (found == payload.end() || !found->is_number_integer())
    return 0;
  // Unsigned values are taken first, since those above the signed 64-bit range would not survive
  // the signed conversion below.
  if (found->is_number_unsigned())
    return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

Json error_reply(std::string text) {
  Json reply = Json::object();
  reply["error"] = std::move(text);
  return reply;
}

Json ok_reply() {
  Json reply = Json::object();
  reply["ok"] = true;
  return reply;
}

Task<Json> answer_get(Pasteboard& pasteboard) {
  auto snapshot =
      co_await run_pasteboard_job([&pasteboard] { return read_pasteboard_snapshot(pasteboard); });
  // Two results are nested here: the outer one belongs to the job, the inner one to the snapshot.
  // An outer error is wrapped in the `native.clipRead` key, while an inner one is passed on
  // unchanged.
  if (!snapshot)
    co_return error_reply(format_keyed_error("native.clipRead", snapshot.error()));
  if (!*snapshot)
    co_return error_reply(std::move(*snapshot).error());
  co_return std::move(**snapshot);
}

// A `kind` of "paste" only presses the shortcut and ignores any text. Otherwise the text is
// written first, then pasted if asked, then announced to the app. When the paste fails the text
// stays on the clipboard, the device gets the error and no event is emitted.
Task<Json> answer_set(Pasteboard& pasteboard, const Json& payload, AppHandle* app,
                      const std::string& from, bool paste) {
  if (text_key(payload, "kind") == "paste") {
    if (app == nullptr)
      co_return error_reply("Main thread dispatch failed: no application");
    auto pasted = co_await paste_via_shortcut(*app);
    co_return pasted ? ok_reply() : error_reply(pasted.error());
  }
  std::string text = text_key(payload, "text");
  // The limit is in bytes, not characters, and is checked before a job is started. A missing or
  // non-text `text` is an empty string by now and is written like any other.
  if (text.size() > kMaxClipText)
    co_return error_reply(format_keyed_error("native.clipTooLarge", ""));
  // The job owns the text: it is moved in and not used here afterwards.
  auto written = co_await run_pasteboard_job(
      [&pasteboard, text = std::move(text)] { return write_pasteboard_text(pasteboard, text); });
  if (!written)
    co_return error_reply(format_keyed_error("native.clipWrite", written.error()));
  if (!*written)
    co_return error_reply(format_keyed_error("native.clipWrite", written->error()));
  if (paste) {
    if (app == nullptr)
      co_return error_reply("Main thread dispatch failed: no application");
    auto pasted = co_await paste_via_shortcut(*app);
    if (!pasted)
      co_return error_reply(pasted.error());
  }
  if (app != nullptr) {
    Json event = Json::object();
    event["from"] = from;
    event["kind"] = "text";
    (void)app->emit("clip-received", to_compact_json(event));
  }
  co_return ok_reply();
}

Json answer_offer(const Json& payload, const std::string& from, bool paste) {
  const bool is_image = text_key(payload, "kind") == "image";
  const std::uint64_t size = size_key(payload);
  // Size 0 also stands for a missing or malformed size. The limits are inclusive: an image of
  // 31457280 bytes passes and one of 31457281 is refused, though as a file it would pass, since
  // every kind other than "image" gets the file limit.
  if (size == 0 || size > (is_image ? kMaxImageOffer : kMaxFileOffer))
    return error_reply(format_keyed_error("native.clipTooLarge", ""));
  const std::string id = new_blob_id();
  const auto now = ClipClock::now();
  // The offer is stored before its address is returned, so the device cannot learn of an address
  // that has no entry yet.
  clip_offer_store().insert(id,
                            ClipOffer{clean_offer_name(text_key(payload, "name")), from,
                                      now + kClipEntryLifetime, size, !is_image, paste},
                            now);
  Json reply = Json::object();
  reply["url"] = "/blob/" + id;
  return reply;
}

// The reply's message text, with the request's `reqId` (null when it had none).
std::string reply_text(const std::string& reply_type, Json reply, const Json& payload) {
  reply["reqId"] = clip_request_id(payload);
  return ws_message_text(reply_type, reply);
}

// An error reply is also written as `clip_data`, so waiting requests share a failure just as they
// share a snapshot.
Task<SharedClipData> read_clip_data(Pasteboard& pasteboard) {
  co_return clip_data_text(co_await answer_get(pasteboard));
}

}  // namespace

// Any type other than `clip_get` and `clip_set` is handled as an offer, so callers must pass
// clipboard types only. The reference parameters have to stay alive until the task has finished.
Task<std::string> answer_clip_message(const std::string& type, const Json& payload, AppHandle* app,
                                      const std::string& from, Pasteboard& pasteboard) {
  const bool paste = bool_key(payload, "paste");
  if (type == "clip_get")
    co_return (co_await read_clip_data(pasteboard))->with_request(clip_request_id(payload));
  if (type == "clip_set")
    co_return reply_text("clip_ack", co_await answer_set(pasteboard, payload, app, from, paste),
                         payload);
  co_return reply_text("clip_ready", answer_offer(payload, from, paste), payload);
}

Json clip_request_id(const Json& payload) {
  if (!payload.is_object())
    return Json();
  const auto found = payload.find("reqId");
  return found != payload.end() ? *found : Json();
}

// Parameters are taken by value because the spawned task can outlive the message that started it;
// its frame then keeps them alive for the references passed on.
Task<void> handle_clip_message(std::string type, Json payload, AppRef app,
                               std::optional<std::string> device_name, SessionOutbox outbox) {
  std::string reply = co_await answer_clip_message(type, payload, app.get(),
                                                   device_name.value_or(""), host_pasteboard());
  // A device that left meanwhile has a closed outbox: the reply is dropped there.
  if (outbox)
    (void)outbox->push(std::move(reply));
}

Task<void> answer_clip_get(ClipboardReads::Turn turn, SessionOutbox outbox) {
  // Reads still waiting when their device's session ended (a flood cut off at the outbox's
  // bound) would fetch the clipboard for nobody.
  auto data =
      co_await host_clipboard_reads().read([] { return read_clip_data(host_pasteboard()); },
                                           [&outbox] { return outbox && !outbox->closed(); });
  // Finished after the read, so the answer carries the latest folded request: if 7 waits and 8
  // arrives, one answer goes out with 8. The turn ends before the exits below, leaving the device
  // free to ask again.
  const Json req_id = turn.finish();
  if (!data || !*data || !outbox)
    co_return;
  // A device that does not read its answers ends its session here, before a text of the
  // clipboard's size is written for it.
  if (!outbox->admit((*data)->size_with(req_id)))
    co_return;
  (void)outbox->push((*data)->with_request(req_id));
}

}  // namespace ostrel
