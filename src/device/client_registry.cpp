#include "device/client_registry.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <tuple>
#include <utility>
#include <vector>

#include "core/device_link.hpp"
#include "core/process_wide.hpp"
#include "core/text.hpp"

namespace ostrel {

namespace {

Json optional_text_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json client_json(const std::string& conn, const ConnectedClient& client) {
  Json entry = Json::object();
  entry["conn"] = conn;
  entry["connectedAt"] = client.connected_at;
  entry["ip"] = conn.substr(0, conn.find(':'));
  entry["name"] = optional_text_json(client.name);
  entry["platform"] = optional_text_json(client.platform);
  entry["standby"] = client.standby;
  return entry;
}

// Whether the update carries something the entry does not hold yet.
bool changes_entry(const ConnectedClient& stored, const std::optional<std::string>& name,
                   const std::optional<std::string>& platform, bool standby) {
  return (name && name != stored.name) || (platform && platform != stored.platform) ||
         standby != stored.standby;
}

}  // namespace

KickSignal::KickSignal(asio::any_io_executor executor) : wakeup_(std::move(executor), 0) {}

std::shared_ptr<KickSignal> KickSignal::create() {
  return std::make_shared<KickSignal>(Runtime::instance().executor());
}

void KickSignal::trigger() {
  std::lock_guard guard(lock_);
  fired_.store(true, std::memory_order_release);
  pending_ = true;
  // Completes a waiting receive through a post, so the waiter never runs on this stack.
  wakeup_.try_send(boost::system::error_code{});
}

void KickSignal::trigger_going_away() {
  going_away_.store(true, std::memory_order_release);
  trigger();
}

bool KickSignal::try_take() {
  std::lock_guard guard(lock_);
  return std::exchange(pending_, false);
}

Task<bool> KickSignal::wait() {
  // Cancellation is reported as false, not thrown. The switch belongs to the whole coroutine
  // stack, so the caller's setting is put back.
  const bool caller_throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto [error] = co_await asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>,
                                               void(boost::system::error_code)>(
      [this](auto handler) {
        // Checking and starting the receive under one lock: a trigger cannot slip between.
        std::lock_guard guard(lock_);
        wakeup_.async_receive(std::move(handler));
        if (pending_)
          wakeup_.try_send(boost::system::error_code{});
      },
      asio::as_tuple(asio::use_awaitable));
  co_await asio::this_coro::throw_if_cancelled(caller_throws);
  co_return !error;
}

std::optional<std::string> clean_client_text(std::optional<std::string_view> text) {
  if (!text)
    return std::nullopt;
  std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty())
    return std::nullopt;
  return std::string(first_chars(trimmed, kClientTextMaxChars));
}

std::uint64_t unix_time_millis() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

void ClientRegistry::register_client(AppHandle& app, std::string conn, KickSignalRef kick,
                                     std::uint64_t connected_at) {
  ConnectedClient entry;
  entry.kick = std::move(kick);
  entry.connected_at = connected_at;
  {
    std::lock_guard guard(lock_);
    if (going_away_ && entry.kick)
      entry.kick->trigger_going_away();
    write_entry_text(conn, entry);
    clients_.insert_or_assign(std::move(conn), std::move(entry));
  }
  notify_clients_changed(app);
  (void)change_count(app, +1);
}

void ClientRegistry::start_listening() {
  if (listening_.fetch_add(1, std::memory_order_acq_rel) == 0)
    notify_device_connected();
}

void ClientRegistry::stop_listening() {
  listening_.fetch_sub(1, std::memory_order_acq_rel);
}

void ClientRegistry::update_client(AppHandle& app, std::string_view conn,
                                   std::optional<std::string_view> name,
                                   std::optional<std::string_view> platform, bool standby) {
  std::optional<std::string> clean_name = clean_client_text(name);
  std::optional<std::string> clean_platform = clean_client_text(platform);
  {
    std::lock_guard guard(lock_);
    auto entry = clients_.find(conn);
    if (entry == clients_.end())
      return;
    ConnectedClient& stored = entry->second;
    if (!changes_entry(stored, clean_name, clean_platform, standby))
      return;
    if (clean_name)
      stored.name = std::move(clean_name);
    if (clean_platform)
      stored.platform = std::move(clean_platform);
    stored.standby = standby;
    write_entry_text(entry->first, stored);
  }
  notify_clients_changed(app);
}

void ClientRegistry::add_end_listener(EndListener listener) {
  std::lock_guard guard(lock_);
  end_listeners_.push_back(std::move(listener));
}

void ClientRegistry::unregister_client(AppHandle& app, std::string_view conn) {
  std::vector<EndListener> listeners;
  {
    std::lock_guard guard(lock_);
    listeners = end_listeners_;
  }
  for (const auto& listener : listeners)
    listener(app, conn);
  {
    std::lock_guard guard(lock_);
    if (auto entry = clients_.find(conn); entry != clients_.end()) {
      entry_texts_.erase(entry->first);
      clients_.erase(entry);
    }
  }
  // Announced even when a newer session with the same conn already took the entry away.
  notify_clients_changed(app);
  (void)change_count(app, -1);
}

void ClientRegistry::notify_clients_changed(AppHandle& app) const {
  // Each announcement carries the whole list, so a burst of connections would cost the square
  // of its size. One caller announces at a time and repeats while changes keep arriving; the
  // others leave theirs to it, and the last announcement always shows the newest list.
  announce_wanted_.store(true);
  while (announce_wanted_.load()) {
    if (announcing_.exchange(true))
      return;
    while (announce_wanted_.exchange(false)) {
      // The page and the tray show what they can; their failures are not the session's.
      (void)app.emit(kClientsChangedEvent, clients_json_text());
      (void)app.refresh_tray();
    }
    announcing_.store(false);
  }
}

Json ClientRegistry::get_clients() const {
  std::vector<std::pair<std::string, ConnectedClient>> rows;
  {
    std::lock_guard guard(lock_);
    rows.assign(clients_.begin(), clients_.end());
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.connected_at, a.first) < std::tie(b.second.connected_at, b.first);
  });
  Json list = Json::array();
  for (const auto& [conn, client] : rows)
    list.push_back(client_json(conn, client));
  return list;
}

std::string ClientRegistry::clients_json_text() const {
  struct Row {
    std::uint64_t connected_at;
    std::string_view conn;
    std::string_view text;
  };
  std::string list = "[";
  std::lock_guard guard(lock_);
  std::vector<Row> rows;
  rows.reserve(clients_.size());
  auto text = entry_texts_.begin();
  for (const auto& [conn, client] : clients_) {
    // Both maps hold the same keys in the same order.
    rows.push_back(Row{client.connected_at, conn, text->second});
    ++text;
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.connected_at, a.conn) < std::tie(b.connected_at, b.conn);
  });
  for (const Row& row : rows) {
    if (list.size() > 1)
      list += ',';
    list += row.text;
  }
  list += ']';
  return list;
}

void ClientRegistry::write_entry_text(const std::string& conn, const ConnectedClient& client) {
  entry_texts_.insert_or_assign(conn, to_compact_json(client_json(conn, client)));
}

bool ClientRegistry::disconnect_client(std::string_view conn) {
  std::lock_guard guard(lock_);
  auto entry = clients_.find(conn);
  if (entry == clients_.end())
    return false;
  if (entry->second.kick)
    entry->second.kick->trigger();
  return true;
}

void ClientRegistry::close_all_going_away() {
  std::lock_guard guard(lock_);
  going_away_ = true;
  for (auto& [conn, client] : clients_) {
    if (client.kick)
      client.kick->trigger_going_away();
  }
}

void ClientRegistry::welcome_again() {
  std::lock_guard guard(lock_);
  going_away_ = false;
}

std::size_t ClientRegistry::registered_count() const {
  std::lock_guard guard(lock_);
  return clients_.size();
}

std::optional<std::string> ClientRegistry::client_name(std::string_view conn) const {
  std::lock_guard guard(lock_);
  auto entry = clients_.find(conn);
  if (entry == clients_.end())
    return std::nullopt;
  return entry->second.name;
}

std::uint64_t ClientRegistry::change_count(AppHandle& app, int step) {
  // The change and its announcement go together: sessions ending at once that each announced
  // the count they made could announce them out of order, and leave the page showing a device
  // after the last one left.
  std::lock_guard guard(count_lock_);
  const std::uint64_t count = step > 0
                                  ? active_connections_.fetch_add(1, std::memory_order_acq_rel) + 1
                                  : active_connections_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  emit_count(app, count);
  return count;
}

void ClientRegistry::emit_count(AppHandle& app, std::uint64_t count) const {
  Json payload = Json::object();
  payload["count"] = count;
  (void)app.emit(kClientCountChangedEvent, to_compact_json(payload));
}

ClientRegistry& client_registry() {
  static ProcessWide<ClientRegistry> registry;
  return registry.get();
}

}  // namespace ostrel
