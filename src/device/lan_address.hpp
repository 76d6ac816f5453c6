#pragma once
// The one IPv4 address under which devices on the local network most likely reach this
// computer (pairing code, tray, page), and a watcher that tells the page and the tray when it
// changes.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "device/network_changes.hpp"

struct ifaddrs;

namespace ostrel {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// Dotted decimal: "192.168.1.20".
std::string to_string(const Ipv4Address& address);

// One IPv4 address of a running network interface.
struct LanCandidate {
  std::string interface_name;
  Ipv4Address address;
  bool point_to_point = false;
  friend bool operator==(const LanCandidate&, const LanCandidate&) = default;
};

// Unspecified, broadcast, multicast, link-local and loopback addresses.
bool is_unusable_lan_address(const Ipv4Address& address);
// Bridges, VM and container adapters, tunnels and VPNs, by name (any letter case).
bool is_virtual_interface_name(std::string_view name);
// 0 for an unusable address; 1-3 by private range (192.168/16 highest); +10 for an ordinary
// (not point-to-point, not virtual) interface.
std::uint8_t score_lan_candidate(const LanCandidate& candidate);

// The address the default-route probe found when an ordinary interface carries it, else the
// best-scoring candidate (the later one on a tie); none when nothing usable is left.
std::optional<Ipv4Address> choose_lan_ip(std::span<const LanCandidate> candidates,
                                         std::optional<Ipv4Address> probe);

// The IPv4 addresses of running interfaces in `list`, in list order.
std::vector<LanCandidate> lan_candidates_from(const ifaddrs* list);
// The same from the system's interface list; empty when it cannot be read.
std::vector<LanCandidate> read_lan_candidates();
// The local address the kernel picks for the default route (a connected UDP socket, which
// sends nothing); none when there is no route or the socket fails.
std::optional<Ipv4Address> probe_default_route_address();

// Blocking (reads the interface list, opens a socket); never fails, the worst case is none.
std::optional<Ipv4Address> detect_lan_ip();

// Endless task: looks at the address at once and again at each of the system's network
// notices (every 3 s where it gives none); on a change of the address, logs it, emits
// "lan-ip-changed" (the address text, or null) and refreshes the tray. Spawned once at
// start-up.
Task<void> watch_lan_ip(AppRef app);

// The watcher's last address. Its lock is held only for the compare-and-store.
class LanWatchState {
 public:
  // Stores `current` and tells whether it differs from the address stored before.
  bool exchange(const std::optional<Ipv4Address>& current);

 private:
  std::mutex lock_;
  std::optional<Ipv4Address> last_;
};

// Notices closer together than this are looked at together.
inline constexpr std::chrono::seconds kShortestLanLookGap{1};

struct LanWatchSettings {
  std::function<std::optional<Ipv4Address>()> detect = detect_lan_ip;
  // When the network may have changed; without it the watcher looks every `interval`.
  std::shared_ptr<NetworkChanges> changes;
  std::chrono::steady_clock::duration interval = std::chrono::seconds(3);
  // Endless when unset; a test stops after a number of passes.
  std::optional<std::size_t> passes;
};

// The watcher with its state and timing given; `state` must outlive the task.
Task<void> watch_lan_ip(AppRef app, LanWatchState& state, LanWatchSettings settings);

}  // namespace ostrel
