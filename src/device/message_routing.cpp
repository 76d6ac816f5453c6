#include "device/message_routing.hpp"

#include <array>
#include <mutex>
#include <set>

#include "core/app_prefs.hpp"
#include "core/process_wide.hpp"
#include "core/record_reader.hpp"
#include "device/board_requests.hpp"
#include "device/client_registry.hpp"
#include "device/device_protocol.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

constexpr std::size_t kInlineReadBytes = 64 * 1024;

const std::array<FieldShape, 2> kEnvelopeFields = {FieldShape{"type", true, nullptr},
                                                   FieldShape{"payload", false, nullptr}};
const RecordShape kEnvelopeShape{"struct WSMessage", kEnvelopeFields};

// Devices that already got the older-app notice, by IP address; never cleared.
struct WarnedClientIps {
  std::mutex lock;
  std::set<std::string> ips;
};

WarnedClientIps& warned_client_ips() {
  static ProcessWide<WarnedClientIps> warned;
  return warned.get();
}

// The device whose press the "trigger-macro" listeners are being called for. They run during
// the emit, on the emitting thread; the event itself carries only the button.
thread_local const std::string* pressing_device = nullptr;

struct PressingDevice {
  explicit PressingDevice(const std::string& peer) { pressing_device = &peer; }
  ~PressingDevice() { pressing_device = nullptr; }
  PressingDevice(const PressingDevice&) = delete;
  PressingDevice& operator=(const PressingDevice&) = delete;
};

bool first_warning_for(const std::string& ip) {
  auto& warned = warned_client_ips();
  std::lock_guard guard(warned.lock);
  return warned.ips.insert(ip).second;
}

std::string ip_of(const std::string& peer) {
  auto colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

const Json* member(const std::optional<Json>& payload, const char* key) {
  if (!payload || !payload->is_object())
    return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

std::string notice(std::string text, const char* kind) {
  Json payload = Json::object();
  payload["error"] = std::move(text);
  payload["kind"] = kind;
  return ws_message_text("toast", payload);
}

Task<void> handle_client_info(const Json& payload, SessionContext& session) {
  std::optional<Json> info = payload;
  std::uint64_t protocol = 1;
  if (const Json* value = member(info, "protocol");
      value && (value->is_number_unsigned() ||
                (value->is_number_integer() && value->get<std::int64_t>() >= 0))) {
    protocol = value->get<std::uint64_t>();
  }
  bool standby = false;
  if (const Json* value = member(info, "standby"); value && value->is_boolean()) {
    standby = value->get<bool>();
  }
  if (protocol == 0) {
    (void)co_await session.send(notice(too_old_notice_text(is_english_locale()), "error"));
  } else if (protocol < static_cast<std::uint64_t>(kProtocolVersion) && !standby &&
             first_warning_for(ip_of(session.peer))) {
    (void)co_await session.send(notice(older_app_notice_text(is_english_locale()), "info"));
  }
  session.standby = standby;
  client_registry().update_client(*session.app, session.conn, payload_text(info, "name"),
                                  payload_text(info, "platform"), standby);
}

// The device layer's own message types; features add theirs (see DeviceMessageTable).
void add_device_messages(DeviceMessageTable& table) {
  table.add("ping", [](DeviceEnvelope&, SessionContext& session) -> Task<void> {
    (void)co_await session.send(ws_message_text("pong", nullptr));
  });
  // Without a payload too: the listener logs why a press it cannot read was dropped.
  table.add("press", [](DeviceEnvelope& message, SessionContext& session) -> Task<void> {
    const PressingDevice pressing(session.peer);
    (void)session.app->emit(kPressEvent,
                            message.payload ? to_compact_json(*message.payload) : "null");
    co_return;
  });
  // Queued, not awaited: a device that floods them waits here only while the queue is full.
  table.add("set_board", [](DeviceEnvelope& message, SessionContext& session) -> Task<void> {
    if (auto board = payload_text(message.payload, "boardId"))
      co_await handle_set_board(session.app, *board, session.outbox);
  });
  table.add("set_accent", [](DeviceEnvelope& message, SessionContext& session) -> Task<void> {
    co_await handle_set_accent(session.app, payload_text(message.payload, "color"), session.outbox);
  });
  // Every field is optional, so a missing or null payload reads as an empty one.
  table.add("client_info", [](DeviceEnvelope& message, SessionContext& session) -> Task<void> {
    co_await handle_client_info(message.payload.value_or(Json::object()), session);
  });
}

}  // namespace

std::string too_old_notice_text(bool english) {
  return english ? "The app on this device is too old for this Companion. Please update the "
                   "Ostrel app."
                 : "App trên thiết bị này đã quá cũ so với Companion. Hãy cập nhật app Ostrel.";
}

std::string older_app_notice_text(bool english) {
  return english ? "The app on this device is older than this Companion, so some new features "
                   "will not work. Please update the Ostrel app."
                 : "App trên thiết bị này cũ hơn Companion, một số tính năng mới sẽ không chạy. "
                   "Hãy cập nhật app Ostrel.";
}

std::optional<std::string> device_of_current_press() {
  if (pressing_device == nullptr)
    return std::nullopt;
  return *pressing_device;
}

std::optional<std::string> payload_text(const std::optional<Json>& payload, const char* key) {
  const Json* value = member(payload, key);
  if (value && value->is_string())
    return value->get<std::string>();
  return std::nullopt;
}

DeviceMessageTable::DeviceMessageTable() {
  add_device_messages(*this);
}

void DeviceMessageTable::add(std::string type, DeviceMessageHandler handler) {
  std::lock_guard guard(lock_);
  handlers_.insert_or_assign(std::move(type), std::move(handler));
}

std::optional<DeviceMessageHandler> DeviceMessageTable::find(std::string_view type) const {
  std::lock_guard guard(lock_);
  auto found = handlers_.find(type);
  if (found == handlers_.end())
    return std::nullopt;
  return found->second;
}

std::vector<std::string> DeviceMessageTable::types() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_)
    names.push_back(name);
  return names;
}

DeviceMessageTable& device_messages() {
  static ProcessWide<DeviceMessageTable> table;
  return table.get();
}

Expected<DeviceEnvelope, JsonRefusal> read_device_envelope(std::string_view text) {
  const auto unreadable = [] { return Unexpected(JsonRefusal{false, "not a message"}); };
  auto parsed = read_json_text_counted(text, kMaxDeviceMessageValues, &kEnvelopeShape);
  if (!parsed)
    return Unexpected(std::move(parsed).error());
  const Json* type = nullptr;
  Json* payload = nullptr;
  if (parsed->is_array()) {
    if (parsed->size() != 2)
      return unreadable();
    type = &(*parsed)[0];
    payload = &(*parsed)[1];
  } else if (parsed->is_object()) {
    auto found_type = parsed->find("type");
    if (found_type == parsed->end())
      return unreadable();
    type = &*found_type;
    if (auto found = parsed->find("payload"); found != parsed->end())
      payload = &*found;
  } else {
    return unreadable();
  }
  if (!type->is_string())
    return unreadable();
  DeviceEnvelope envelope{type->get<std::string>(), std::nullopt};
  if (payload && !payload->is_null())
    envelope.payload = std::move(*payload);
  return envelope;
}

Task<Status> route_device_message(std::string text, SessionContext& session) {
  // A long text is read on the blocking pool: reading is linear, but megabytes of it would
  // still hold a runtime worker that other devices' sessions need.
  Expected<DeviceEnvelope, JsonRefusal> envelope;
  if (text.size() > kInlineReadBytes) {
    auto read = [text = std::move(text)] { return read_device_envelope(text); };
    envelope = co_await run_blocking(std::move(read));
  } else {
    envelope = read_device_envelope(text);
  }
  if (!envelope) {
    if (envelope.error().too_many_values)
      co_return fail("message holds " + envelope.error().text);
    co_return Status{};
  }
  if (auto handler = device_messages().find(envelope->type))
    co_await (*handler)(*envelope, session);
  co_return Status{};
}

}  // namespace ostrel
