#include "device/lan_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstring>
#include <exception>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/process_wide.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace ostrel {

namespace {

constexpr std::array<std::string_view, 12> kVirtualPrefixes = {
    "bridge", "vmnet", "vboxnet", "docker", "br-", "veth",
    "virbr",  "utun",  "tun",     "tap",    "wg",  "zt"};
constexpr std::array<std::string_view, 7> kVirtualSubstrings = {
    "vethernet", "virtual", "vmware", "hyper-v", "tailscale", "wsl", "loopback"};

bool is_ordinary(const LanCandidate& candidate) {
  return !candidate.point_to_point && !is_virtual_interface_name(candidate.interface_name);
}

std::uint8_t private_range_rank(const Ipv4Address& address) {
  const auto& o = address.octets;
  if (o[0] == 192 && o[1] == 168)
    return 3;
  if (o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31))
    return 2;
  return 1;
}

// Network byte order in, octets out.
Ipv4Address from_sockaddr(const sockaddr_in& address) {
  Ipv4Address result;
  std::memcpy(result.octets.data(), &address.sin_addr.s_addr, 4);
  return result;
}

sockaddr_in to_sockaddr(const Ipv4Address& address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  std::memcpy(&result.sin_addr.s_addr, address.octets.data(), 4);
  return result;
}

std::optional<Ipv4Address> detect_or_none(
    const std::function<std::optional<Ipv4Address>()>& detect) {
  try {
    return detect();
  } catch (...) {
    return std::nullopt;
  }
}

std::string address_text(const std::optional<Ipv4Address>& address) {
  return address ? to_string(*address) : "none";
}

void announce(AppHandle& app, const std::optional<Ipv4Address>& address) {
  write_log("info", "net", "lan ip -> " + address_text(address));
  (void)app.emit("lan-ip-changed", address ? to_compact_json(Json(to_string(*address))) : "null");
  (void)app.refresh_tray();
}

}  // namespace

std::string to_string(const Ipv4Address& address) {
  const auto& o = address.octets;
  return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." +
         std::to_string(o[3]);
}

bool is_unusable_lan_address(const Ipv4Address& address) {
  const auto& o = address.octets;
  const bool unspecified = o == std::array<std::uint8_t, 4>{0, 0, 0, 0};
  const bool broadcast = o == std::array<std::uint8_t, 4>{255, 255, 255, 255};
  const bool multicast = o[0] >= 224 && o[0] <= 239;
  const bool link_local = o[0] == 169 && o[1] == 254;
  const bool loopback = o[0] == 127;
  return unspecified || broadcast || multicast || link_local || loopback;
}

bool is_virtual_interface_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  const std::string_view view = lower;
  return std::any_of(kVirtualPrefixes.begin(), kVirtualPrefixes.end(),
                     [view](std::string_view prefix) { return view.starts_with(prefix); }) ||
         std::any_of(kVirtualSubstrings.begin(), kVirtualSubstrings.end(),
                     [view](std::string_view part) { return view.find(part) != view.npos; });
}

std::uint8_t score_lan_candidate(const LanCandidate& candidate) {
  if (is_unusable_lan_address(candidate.address))
    return 0;
  const std::uint8_t bonus = is_ordinary(candidate) ? 10 : 0;
  return static_cast<std::uint8_t>(private_range_rank(candidate.address) + bonus);
}

std::optional<Ipv4Address> choose_lan_ip(std::span<const LanCandidate> candidates,
                                         std::optional<Ipv4Address> probe) {
  if (probe && !is_unusable_lan_address(*probe)) {
    if (candidates.empty())
      return probe;
    auto carrier = std::find_if(candidates.begin(), candidates.end(),
                                [&](const LanCandidate& c) { return c.address == *probe; });
    if (carrier != candidates.end() && is_ordinary(*carrier))
      return probe;
  }
  std::optional<Ipv4Address> best;
  std::uint8_t best_score = 0;
  for (const auto& candidate : candidates) {
    const std::uint8_t score = score_lan_candidate(candidate);
    // ">=" so that the later of equal scores wins.
    if (score > 0 && score >= best_score) {
      best = candidate.address;
      best_score = score;
    }
  }
  return best;
}

std::vector<LanCandidate> lan_candidates_from(const ifaddrs* list) {
  std::vector<LanCandidate> candidates;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
      continue;
    if ((entry->ifa_flags & IFF_RUNNING) == 0)
      continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    candidates.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "", from_sockaddr(address),
                          (entry->ifa_flags & IFF_POINTOPOINT) != 0});
  }
  return candidates;
}

std::vector<LanCandidate> read_lan_candidates() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return {};
  auto candidates = lan_candidates_from(list);
  ::freeifaddrs(list);
  return candidates;
}

std::optional<Ipv4Address> probe_default_route_address() {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0)
    return std::nullopt;
  const sockaddr_in any = to_sockaddr(Ipv4Address{}, 0);
  // A documentation address (TEST-NET-1): connecting a UDP socket only picks the route.
  const sockaddr_in target = to_sockaddr(Ipv4Address{{192, 0, 2, 1}}, 1);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
      ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
    return std::nullopt;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.ss_family != AF_INET)
    return std::nullopt;
  sockaddr_in local_v4{};
  std::memcpy(&local_v4, &local, sizeof local_v4);
  return from_sockaddr(local_v4);
}

std::optional<Ipv4Address> detect_lan_ip() {
  const auto candidates = read_lan_candidates();
  return choose_lan_ip(candidates, probe_default_route_address());
}

bool LanWatchState::exchange(const std::optional<Ipv4Address>& current) {
  std::lock_guard guard(lock_);
  const bool changed = current != last_;
  last_ = current;
  return changed;
}

Task<void> watch_lan_ip(AppRef app) {
  static ProcessWide<LanWatchState> state;
  LanWatchSettings settings;
  settings.changes = open_network_changes(co_await asio::this_coro::executor);
  co_await watch_lan_ip(std::move(app), state.get(), std::move(settings));
}

Task<void> watch_lan_ip(AppRef app, LanWatchState& state, LanWatchSettings settings) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto last_look = std::chrono::steady_clock::now();
  for (std::size_t pass = 0; !settings.passes || pass < *settings.passes; ++pass) {
    if (pass > 0 && settings.changes) {
      co_await settings.changes->next();
      // A stream of notices (a flapping link, a busy routing daemon) costs one look a second.
      timer.expires_at(last_look + kShortestLanLookGap);
      co_await timer.async_wait(asio::use_awaitable);
    } else if (pass > 0) {
      timer.expires_after(settings.interval);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // The scan and the socket probe block; keep them off the runtime's workers.
    last_look = std::chrono::steady_clock::now();
    const auto current =
        co_await run_blocking([&detect = settings.detect] { return detect_or_none(detect); });
    if (state.exchange(current))
      announce(*app, current);
  }
}

}  // namespace ostrel
