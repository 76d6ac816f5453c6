#pragma once
// The list of connected devices that the page and the tray show, the kick signal with which
// they disconnect one, and the count of live device sessions.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

inline constexpr std::string_view kClientsChangedEvent = "clients-changed";
inline constexpr std::string_view kClientCountChangedEvent = "client-count-changed";
// Names and platforms are cut to this many Unicode characters.
inline constexpr std::size_t kClientTextMaxChars = 64;

// Tells one device session to send `kicked` and close. Fired from any thread (the page's
// command, the tray); the session awaits it beside its socket, hub and outbox. A fired signal
// stays pending until the session takes it; further signals fold into that one.
class KickSignal {
 public:
  explicit KickSignal(asio::any_io_executor executor);
  // On the shared runtime's executor.
  static std::shared_ptr<KickSignal> create();

  KickSignal(const KickSignal&) = delete;
  KickSignal& operator=(const KickSignal&) = delete;

  // Never waits and never resumes a waiter inline; safe under any lock, from any thread.
  void trigger();
  // As trigger(), but the session closes as going away (the program ends) without `kicked`.
  void trigger_going_away();
  bool going_away() const { return going_away_.load(std::memory_order_acquire); }
  // Whether the signal was ever fired, taken or not.
  bool triggered() const { return fired_.load(std::memory_order_acquire); }
  // Takes the pending signal, if any, without waiting.
  bool try_take();
  // Completes with true once a signal is pending, without taking it: a wait that loses a race
  // (the other side of `||` won) can never swallow a kick. False when the wait was cancelled.
  // Follow a true with try_take().
  Task<bool> wait();

 private:
  std::mutex lock_;
  bool pending_ = false;
  std::atomic<bool> fired_{false};
  std::atomic<bool> going_away_{false};
  // Unbuffered: only wakes a waiter; `pending_` is what keeps the signal.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup_;
};

using KickSignalRef = std::shared_ptr<KickSignal>;

struct ConnectedClient {
  std::optional<std::string> name;
  std::optional<std::string> platform;
  KickSignalRef kick;
  std::uint64_t connected_at = 0;  // milliseconds since 1970
  bool standby = false;
};

// Trimmed of white space at both ends, cut to kClientTextMaxChars characters; none when
// absent or blank.
std::optional<std::string> clean_client_text(std::optional<std::string_view> text);

// Milliseconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t unix_time_millis();

class ClientRegistry {
 public:
  ClientRegistry() = default;
  ClientRegistry(const ClientRegistry&) = delete;
  ClientRegistry& operator=(const ClientRegistry&) = delete;

  // Called before the WebSocket handshake; replaces an entry with the same conn.
  void register_client(AppHandle& app, std::string conn, KickSignalRef kick,
                       std::uint64_t connected_at);
  // From `client_info` and `audio_outputs`. An absent or blank name or platform keeps the
  // stored one; nothing is announced when nothing changed or conn is unknown.
  void update_client(AppHandle& app, std::string_view conn, std::optional<std::string_view> name,
                     std::optional<std::string_view> platform, bool standby);
  // Called exactly once when a registered session ends, however it ends. Runs the end
  // listeners first (features forget what the device told them).
  void unregister_client(AppHandle& app, std::string_view conn);
  using EndListener = std::function<void(AppHandle& app, std::string_view conn)>;
  // Added once at start by a feature's register function.
  void add_end_listener(EndListener listener);

  // Emits "clients-changed" with `get_clients`, then rebuilds the tray. While another thread
  // is doing so, leaves it to that thread, which announces once more with the newest list.
  void notify_clients_changed(AppHandle& app) const;
  // Oldest connection first, ties in byte order of conn; sorted keys.
  Json get_clients() const;
  // The same list as compact JSON text, as "clients-changed" carries it.
  std::string clients_json_text() const;
  std::uint64_t get_active_connection_count() const {
    return active_connections_.load(std::memory_order_acquire);
  }

  // Between them a session hears broadcasts. The first to start while none did wakes the
  // feeds that sleep while no device is connected; waking them when the device connected, before
  // its handshake, sent their first values to nobody.
  void start_listening();
  void stop_listening();

  // Fires the entry's kick signal; false when conn is not registered. The entry stays until
  // its session ends.
  bool disconnect_client(std::string_view conn);
  // The program ends: every session, and each one registered from now on, closes as going
  // away. The entries stay until their sessions end.
  void close_all_going_away();
  // The program goes on after all (a restart failed): sessions that start are kept again.
  void welcome_again();
  // Sessions registered and not ended yet (from before their handshake to their end).
  std::size_t registered_count() const;
  // The registered name, for replies that name the device.
  std::optional<std::string> client_name(std::string_view conn) const;

 private:
  // Adds `step` (+1 or -1) to the number of sessions and announces the new number; returns it.
  std::uint64_t change_count(AppHandle& app, int step);
  void emit_count(AppHandle& app, std::uint64_t count) const;
  // Under lock_: the entry's text in the list, written again whenever the entry changes.
  void write_entry_text(const std::string& conn, const ConnectedClient& client);

  mutable std::mutex lock_;
  std::map<std::string, ConnectedClient, std::less<>> clients_;
  bool going_away_ = false;  // under lock_
  std::atomic<std::uint64_t> listening_{0};
  // Each entry's compact JSON, so that an announcement joins texts instead of writing every
  // entry again: a burst of connections would otherwise cost the square of its size.
  std::map<std::string, std::string, std::less<>> entry_texts_;
  std::vector<EndListener> end_listeners_;  // under lock_, copied out before running
  std::mutex count_lock_;  // one change of the count and its announcement at a time
  std::atomic<std::uint64_t> active_connections_{0};
  mutable std::atomic<bool> announce_wanted_{false};
  mutable std::atomic<bool> announcing_{false};
};

// The process-wide registry, created empty on first use.
ClientRegistry& client_registry();

}  // namespace ostrel
