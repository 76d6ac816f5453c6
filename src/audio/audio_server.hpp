#pragma once
// The audio stream server: a TCP listener that gives each device connection its own session,
// and a UDP socket whose registration datagrams are routed to sessions by token. It runs
// exactly while the layout holds a relay button.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/async_mutex.hpp"
#include "core/async_queue.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

inline constexpr std::uint16_t kAudioPort = 8091;
// Sessions at once, counted from the accept to the end: a flood of connections is closed at
// once past it instead of each getting a capture subscription and a stream.
inline constexpr unsigned kMaxAudioSessions = 32;
// Sessions of one peer address at once: a phone needs one (two while it reconnects), so a
// host that opens more is flooding, and with this bound it cannot take every place from the
// devices of other addresses.
inline constexpr unsigned kMaxAudioSessionsPerAddress = 4;
// Registration addresses waiting for one session; more are dropped until it has read them.
inline constexpr std::size_t kMaxQueuedAddresses = 8;

using AddressQueue = AsyncQueue<asio::ip::udp::endpoint>;

// What sessions share with the server: the UDP socket and the token registry.
class AudioSessionHub {
 public:
  std::shared_ptr<asio::ip::udp::socket> udp_socket();
  void set_udp_socket(std::shared_ptr<asio::ip::udp::socket> socket);

  // A fresh token: random, not 0, not registered.
  std::uint32_t new_token();
  // A session whose registrations may come only from `peer`, the address of its connection.
  void register_session(std::uint32_t token, const asio::ip::address& peer,
                        std::shared_ptr<AddressQueue> addresses);
  void unregister_session(std::uint32_t token);
  // Hands a registration's source address to its session; false (nothing to acknowledge) for
  // an unknown token, a source on another address than the session's connection, a session
  // that no longer listens or one with kMaxQueuedAddresses still unread.
  bool route(std::uint32_t token, const asio::ip::udp::endpoint& source);

  // A place for one more session of this peer address; false at kMaxAudioSessions, or at
  // kMaxAudioSessionsPerAddress for that address. Given back with end_session(address).
  bool begin_session(const asio::ip::address& peer);
  void end_session(const asio::ip::address& peer);
  unsigned sessions();

  // Accepts that failed (out of descriptors, or a connection gone before it was taken); the
  // listener goes on after each.
  void count_failed_accept() { failed_accepts_.fetch_add(1); }
  unsigned failed_accepts() { return failed_accepts_.load(); }

  // How long a device may take none of its stream before its session ends (a test that stops
  // a device's reads on purpose gives it longer).
  std::chrono::milliseconds write_deadline() const { return write_deadline_.load(); }
  void set_write_deadline(std::chrono::milliseconds limit) { write_deadline_.store(limit); }

 private:
  // A device that takes none of its stream for this long is gone or never listened: its
  // session ends and its place goes to another device. Seconds of buffering hide any stall of
  // a device that still listens (the level control reacts to slow sends long before).
  std::atomic<std::chrono::milliseconds> write_deadline_{std::chrono::seconds(5)};
  std::mutex udp_lock_;
  std::shared_ptr<asio::ip::udp::socket> udp_;
  std::mutex registry_lock_;
  struct Registered {
    asio::ip::address peer;
    std::shared_ptr<AddressQueue> addresses;
  };
  std::unordered_map<std::uint32_t, Registered> registry_;
  std::mutex sessions_lock_;
  unsigned sessions_ = 0;
  std::map<asio::ip::address, unsigned> sessions_by_address_;
  std::atomic<unsigned> failed_accepts_{0};
};

// True when any object in the value has `buttonKind` "relay", however deep.
bool layout_has_relay_button(const Json& value);

class AudioServer {
 public:
  // Port 0 takes free ports (tests); the program's server uses kAudioPort.
  explicit AudioServer(std::uint16_t port);
  ~AudioServer();
  AudioServer(const AudioServer&) = delete;
  AudioServer& operator=(const AudioServer&) = delete;

  // Starts or stops the server to match the layout; the keyed "native.audioBind" error when
  // the TCP port cannot be bound.
  Task<Status> sync(const Json& layout);
  bool running();
  // The bound ports while running (0 when there is no UDP socket).
  std::uint16_t tcp_port();
  std::uint16_t udp_port();
  const std::shared_ptr<AudioSessionHub>& hub() const { return hub_; }

  struct Listener;

 private:
  Task<Status> start();
  Task<void> stop();

  std::uint16_t port_;
  std::shared_ptr<AudioSessionHub> hub_ = std::make_shared<AudioSessionHub>();
  AsyncMutex syncing_;  // one start or stop at a time
  std::mutex slot_lock_;
  std::shared_ptr<Listener> slot_;
};

// The program's server on port 8091.
AudioServer& audio_server();

}  // namespace ostrel
