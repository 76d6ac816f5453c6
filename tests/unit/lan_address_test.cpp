#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "device/computer_name.hpp"
#include "device/lan_address.hpp"
#include "device/network_changes.hpp"
#include "support/recording_app.hpp"

namespace ostrel {

void PrintTo(const Ipv4Address& address, std::ostream* out) {
  *out << to_string(address);
}

namespace {

Ipv4Address ip(const char* dotted) {
  in_addr raw{};
  if (::inet_pton(AF_INET, dotted, &raw) != 1)
    throw std::invalid_argument(dotted);
  Ipv4Address address;
  std::memcpy(address.octets.data(), &raw, 4);
  return address;
}

LanCandidate iface(const char* name, const char* address, bool point_to_point = false) {
  return {name, ip(address), point_to_point};
}

// ---- scoring ------------------------------------------------------------------------------

TEST(LanScore, RanksByPrivateRangeAndOrdinaryInterface) {
  struct Case {
    LanCandidate candidate;
    int score;
  };
  const Case cases[] = {
      {iface("en0", "192.168.1.20"), 13},
      {iface("eth0", "10.0.0.5"), 12},
      {iface("eth0", "172.16.0.1"), 12},
      {iface("eth0", "172.31.255.254"), 12},
      {iface("eth0", "172.15.0.1"), 11},
      {iface("eth0", "172.32.0.1"), 11},
      {iface("eth0", "192.169.0.1"), 11},
      {iface("eth0", "203.0.113.7"), 11},
      {iface("eth0", "240.0.0.1"), 11},      // reserved, but not in an unusable range
      {iface("eth0", "223.255.255.1"), 11},  // just below multicast
      {iface("eth0", "169.253.0.1"), 11},    // just beside link-local
      {iface("ppp0", "192.168.1.20", true), 3},
      {iface("utun3", "10.8.0.2"), 2},
      {iface("Bridge100", "192.168.2.1"), 3},
      {iface("tap0", "8.8.8.8"), 1},
      {iface("eth0", "0.0.0.0"), 0},
      {iface("eth0", "255.255.255.255"), 0},
      {iface("eth0", "224.0.0.251"), 0},
      {iface("eth0", "239.255.255.250"), 0},
      {iface("eth0", "169.254.10.20"), 0},
      {iface("lo", "127.0.0.1"), 0},
      {iface("eth0", "127.5.6.7"), 0},
      {iface("utun0", "127.0.0.1", true), 0},  // no bonus arithmetic on unusable addresses
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_lan_candidate(c.candidate), c.score)
        << c.candidate.interface_name << " " << to_string(c.candidate.address)
        << (c.candidate.point_to_point ? " p2p" : "");
  }
}

TEST(LanScore, VirtualInterfaceNames) {
  const char* virtual_names[] = {"bridge0",
                                 "Bridge100",
                                 "vmnet8",
                                 "vboxnet0",
                                 "docker0",
                                 "br-1a2b3c",
                                 "veth12ab",
                                 "virbr0",
                                 "utun3",
                                 "tun0",
                                 "tap1",
                                 "wg0",
                                 "zt7nnig26",
                                 "vEthernet (WSL)",
                                 "Hyper-V Virtual Ethernet",
                                 "VMware Network Adapter VMnet1",
                                 "tailscale0",
                                 "eth0-wsl",
                                 "Loopback Pseudo-Interface 1",
                                 "TUNNEL",
                                 "my-virtual-nic"};
  const char* ordinary_names[] = {"en0",   "eth0",     "wlan0",    "enp3s0", "wlp2s0",
                                  "br0",   "mybridge", "mytun0",   "lo",     "ens33",
                                  "bond0", "",         "eth0.100", "ppp0"};
  for (const char* name : virtual_names)
    EXPECT_TRUE(is_virtual_interface_name(name)) << name;
  for (const char* name : ordinary_names)
    EXPECT_FALSE(is_virtual_interface_name(name)) << name;
}

// ---- choice -------------------------------------------------------------------------------

TEST(LanChoice, ProbeAndRanking) {
  struct Case {
    const char* what;
    std::vector<LanCandidate> candidates;
    std::optional<Ipv4Address> probe;
    std::optional<Ipv4Address> expected;
  };
  const std::optional<Ipv4Address> none;
  const Case cases[] = {
      {"default route through a VPN: its interface is virtual, the ranking decides",
       {iface("en0", "192.168.1.20"), iface("utun3", "10.8.0.2", true)},
       ip("10.8.0.2"),
       ip("192.168.1.20")},
      {"default route via ordinary Ethernet wins over a better-ranked Wi-Fi",
       {iface("eth0", "10.0.0.5"), iface("wlan0", "192.168.1.20")},
       ip("10.0.0.5"),
       ip("10.0.0.5")},
      {"probe address on no running interface: the ranking decides",
       {iface("eth0", "10.0.0.5"), iface("wlan0", "192.168.1.20")},
       ip("192.168.7.7"),
       ip("192.168.1.20")},
      {"probe address on no running interface and nothing usable listed",
       {iface("lo", "127.0.0.1")},
       ip("192.168.7.7"),
       none},
      {"probe on a point-to-point interface with an ordinary name",
       {iface("ppp0", "10.64.0.1", true), iface("wlan0", "172.20.0.4")},
       ip("10.64.0.1"),
       ip("172.20.0.4")},
      {"only the first interface carrying the probe address counts",
       {iface("tun0", "10.0.0.9"), iface("eth0", "10.0.0.9"), iface("wlan0", "192.168.1.4")},
       ip("10.0.0.9"),
       ip("192.168.1.4")},
      {"unusable probe address: the ranking decides",
       {iface("lo", "127.0.0.1"), iface("eth0", "10.1.1.1")},
       ip("127.0.0.1"),
       ip("10.1.1.1")},
      {"no usable probe: equal scores, the later interface wins",
       {iface("en0", "192.168.1.20"), iface("en1", "192.168.2.30")},
       none,
       ip("192.168.2.30")},
      {"an ordinary interface outranks a virtual one whatever the ranges",
       {iface("wlan0", "100.64.3.3"), iface("virbr0", "192.168.122.1")},
       none,
       ip("100.64.3.3")},
      {"only virtual interfaces: still an address, by range",
       {iface("virbr0", "192.168.122.1"), iface("docker0", "172.17.0.1")},
       none,
       ip("192.168.122.1")},
      {"only loopback and link-local: none",
       {iface("lo", "127.0.0.1"), iface("eth0", "169.254.3.4")},
       ip("169.254.3.4"),
       none},
      {"no interfaces, usable probe", {}, ip("192.0.2.2"), ip("192.0.2.2")},
      {"no interfaces, unusable probe", {}, ip("0.0.0.0"), none},
      {"no interfaces, no probe", {}, none, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_lan_ip(c.candidates, c.probe), c.expected) << c.what;
}

// ---- reading the interface list -----------------------------------------------------------

TEST(LanCandidates, TakesIpv4AddressesOfRunningInterfacesInListOrder) {
  auto v4 = [](const char* dotted) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, dotted, &address.sin_addr);
    return address;
  };
  sockaddr_in wifi = v4("192.168.1.20");
  sockaddr_in vpn = v4("10.8.0.2");
  sockaddr_in down = v4("192.168.9.9");
  sockaddr_in bridge = v4("172.17.0.1");
  sockaddr_in6 wifi6{};
  wifi6.sin6_family = AF_INET6;
  std::string names[] = {"wlan0", "wlan0", "utun3", "eth1", "docker0", "ghost"};
  const unsigned up = IFF_UP | IFF_RUNNING;
  struct Entry {
    void* address;
    unsigned flags;
  };
  const Entry entries[] = {{&wifi6, up},    {&wifi, up},   {&vpn, up | IFF_POINTOPOINT},
                           {&down, IFF_UP}, {&bridge, up}, {nullptr, up}};
  std::vector<ifaddrs> list(std::size(entries));
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].ifa_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    list[i].ifa_name = names[i].data();
    list[i].ifa_flags = entries[i].flags;
    list[i].ifa_addr = static_cast<sockaddr*>(entries[i].address);
  }

  const std::vector<LanCandidate> expected = {iface("wlan0", "192.168.1.20"),
                                              iface("utun3", "10.8.0.2", true),
                                              iface("docker0", "172.17.0.1")};
  EXPECT_EQ(lan_candidates_from(list.data()), expected);
  EXPECT_TRUE(lan_candidates_from(nullptr).empty());
}

TEST(LanCandidates, SystemLoopbackReadsAs127001) {
  const auto candidates = read_lan_candidates();
  auto loopback = std::find_if(candidates.begin(), candidates.end(),
                               [](const LanCandidate& c) { return c.interface_name == "lo"; });
  if (loopback == candidates.end())
    GTEST_SKIP() << "no running loopback interface here";
  EXPECT_EQ(loopback->address, ip("127.0.0.1"));
  EXPECT_FALSE(loopback->point_to_point);
}

TEST(LanCandidates, SystemProbeAddressBelongsToARunningInterface) {
  const auto probe = probe_default_route_address();
  if (!probe)
    GTEST_SKIP() << "no default route here";
  const auto candidates = read_lan_candidates();
  EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(), [&](const LanCandidate& c) {
    return c.address == *probe;
  })) << to_string(*probe);
}

// ---- watcher ------------------------------------------------------------------------------

std::vector<std::string> net_log_lines(const std::string& captured) {
  std::vector<std::string> lines;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[net] "))
      lines.push_back(line);
  }
  return lines;
}

TEST(LanWatch, AnnouncesEachChangeOnceWithLogEventAndTrayRefresh) {
  using Detect = std::function<std::optional<Ipv4Address>()>;
  auto none = [] { return std::optional<Ipv4Address>(); };
  auto address = [](const char* dotted) { return [a = ip(dotted)] { return std::optional(a); }; };
  const std::vector<Detect> passes = {
      none,                     // first pass, nothing found: silent
      address("192.168.1.20"),  // found
      address("192.168.1.20"),  // unchanged: silent
      address("10.0.0.5"),      // changed
      []() -> std::optional<Ipv4Address> { throw std::runtime_error("scan failed"); },  // lost
      none,  // still none: silent
  };
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ran_on_runtime_worker{false};
  LanWatchSettings settings;
  settings.detect = [&] {
    if (Runtime::instance().io().get_executor().running_in_this_thread())
      ran_on_runtime_worker = true;
    return passes.at(next++)();
  };
  settings.interval = std::chrono::milliseconds(1);
  settings.passes = passes.size();
  auto app = std::make_shared<testing::RecordingApp>();
  LanWatchState state;

  ::testing::internal::CaptureStderr();
  block_on(watch_lan_ip(app, state, settings));
  const std::string captured = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(next.load(), passes.size());
  EXPECT_FALSE(ran_on_runtime_worker.load());
  EXPECT_EQ(net_log_lines(captured),
            (std::vector<std::string>{"[net] lan ip -> 192.168.1.20", "[net] lan ip -> 10.0.0.5",
                                      "[net] lan ip -> none"}));
  std::vector<std::string> payloads;
  for (const auto& event : app->events_named("lan-ip-changed"))
    payloads.push_back(event.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"\"192.168.1.20\"", "\"10.0.0.5\"", "null"}));
  EXPECT_EQ(app->events().size(), payloads.size());
  EXPECT_EQ(app->tray_refreshes(), 3);
}

// In a network namespace of the test's own, so the computer's network is never touched.
class PrivateNetwork {
 public:
  PrivateNetwork() {
    std::thread([this] {
      if (::unshare(CLONE_NEWNET) != 0) {
        failure_ = std::string("unshare: ") + std::strerror(errno);
        return;
      }
      namespace_.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
      changes_ = open_network_changes(Runtime::instance().executor());
      if (!changes_)
        failure_ = "no notices from the system";
    }).join();
  }
  // Empty when the namespace and its notices are ready.
  const std::string& failure() const { return failure_; }
  NetworkChanges& changes() { return *changes_; }

  // Brings the namespace's loopback interface up: a link, its addresses and routes change.
  bool bring_loopback_up() {
    bool done = false;
    std::thread([&] {
      if (::setns(namespace_.get(), CLONE_NEWNET) != 0)
        return;
      UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      ifreq request{};
      std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
      if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0)
        return;
      request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
      done = ::ioctl(socket.get(), SIOCSIFFLAGS, &request) == 0;
    }).join();
    return done;
  }

 private:
  std::string failure_;
  UniqueFd namespace_;
  std::unique_ptr<NetworkChanges> changes_;
};

TEST(NetworkChanges, AnInterfaceComingUpIsNoticed) {
  PrivateNetwork network;
  ASSERT_EQ(network.failure(), "");
  auto noticed =
      asio::co_spawn(Runtime::instance().executor(), network.changes().next(), asio::use_future);
  ASSERT_TRUE(network.bring_loopback_up());
  // The bound only ends a failing test.
  ASSERT_EQ(noticed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  noticed.get();
}

// ---- computer name ------------------------------------------------------------------------

TEST(ComputerName, UserNameIsDecodedLossilyAndTrimmed) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const Case cases[] = {
      {"  Studio Mac \n", "Studio Mac"},
      {" \t\r\n\x0b\x0c", ""},
      {"\xc2\xa0Name\xe3\x80\x80", "Name"},      // no-break and ideographic spaces
      {"\xc2\x85Name\xe2\x80\xa8", "Name"},      // next line, line separator
      {"Name\xe2\x80\x8b", "Name\xe2\x80\x8b"},  // zero-width space is not white space
      {"a\xff!", "a\xef\xbf\xbd!"},
      {"\x85", "\xef\xbf\xbd"},      // a lone continuation byte
      {"\xe2\x82", "\xef\xbf\xbd"},  // a cut sequence is one replacement
      {"\xe2\x82x", "\xef\xbf\xbdx"},
      {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong "/"
      {"\xf0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"Caf\xc3\xa9 \xf0\x9f\x98\x80", "Caf\xc3\xa9 \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_user_computer_name(c.raw), c.expected) << ::testing::PrintToString(c.raw);
}

TEST(ComputerName, KernelHostNameLosesTrailingDotLocal) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const Case cases[] = {
      {"mac.local", "mac"},
      {"mac.local.local", "mac"},
      {".local", ""},
      {"mac.LOCAL", "mac.LOCAL"},
      {"my.local.lan", "my.local.lan"},
      {std::string("build\0junk.local", 16), "build"},
      {"caf\xc3\xa9.local", "caf\xc3\xa9"},
      {"bad\xff", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_kernel_host_name(c.raw), c.expected) << ::testing::PrintToString(c.raw);
}

TEST(ComputerName, FallsBackFromUserNameToKernelHostNameToEmpty) {
  using Source = std::function<std::optional<std::string>()>;
  auto gives = [](std::optional<std::string> text) { return [text] { return text; }; };
  struct Case {
    Source user_name;
    Source kernel;
    std::string expected;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {gives(" Studio Mac\n"), gives("mac.local"), "Studio Mac"},
      {gives(" \n"), gives("mac.local"), "mac"},
      {gives(none), gives("mac.local"), "mac"},
      {gives("\xff"), gives("mac.local"), "\xef\xbf\xbd"},
      {gives(none), gives("\xff"), ""},
      {gives(none), gives(none), ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compute_computer_name({c.user_name, c.kernel}), c.expected) << c.expected;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-name-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text, bool executable = false) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    if (executable)
      std::filesystem::permissions(path_ / name, std::filesystem::perms::owner_all);
  }

 private:
  std::filesystem::path path_;
};

class PathOverride {
 public:
  explicit PathOverride(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("PATH"))
      saved_ = old;
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(ComputerName, ScutilAnswerOrKernelHostName) {
  struct Case {
    const char* what;
    std::optional<std::string> script_body;  // none: no scutil on PATH
    std::string expected;
  };
  const Case cases[] = {
      {"trimmed answer, stderr ignored",
       "[ \"$#:$1:$2\" = '2:--get:ComputerName' ] || exit 9\n"
       "printf '  Studio Mac \\n'; echo noise >&2",
       "Studio Mac"},
      {"failing with output", "printf 'Studio'; exit 1", "mac"},
      {"blank answer", "printf ' \\t\\n'", "mac"},
      {"no answer", "exit 0", "mac"},
      {"answer not UTF-8", "printf 'Caf\\351'", "Caf\xef\xbf\xbd"},
      {"missing", std::nullopt, "mac"},
  };
  for (const auto& c : cases) {
    TempDir bin;
    if (c.script_body)
      bin.write("scutil", "#!/bin/sh\n" + *c.script_body + "\n", true);
    PathOverride path(bin.path());
    const ComputerNameSources sources{scutil_computer_name,
                                      [] { return std::optional<std::string>("mac.local"); }};
    EXPECT_EQ(compute_computer_name(sources), c.expected) << c.what;
  }
}

TEST(ComputerName, PrettyHostNameFromMachineInfo) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Anna's Laptop\"\n", "Anna's Laptop"},
      {"PRETTY_HOSTNAME='Build \"box\"'", "Build \"box\""},
      {"PRETTY_HOSTNAME=Plain\\ Name  \n", "Plain Name"},
      {"PRETTY_HOSTNAME=\"a \\\"q\\\" \\\\ \\n\"", "a \"q\" \\ \\n"},
      {"  PRETTY_HOSTNAME = \"Spaced\"\r\n", "Spaced"},
      {"PRETTY_HOSTNAME=first\nICON_NAME=computer\nPRETTY_HOSTNAME=second\n", "second"},
      {"PRETTY_HOSTNAME=", ""},
      {"# PRETTY_HOSTNAME=commented\nCHASSIS=laptop\nPRETTY_HOSTNAME_OLD=x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_pretty_host_name(c.text), c.expected) << c.text;

  TempDir dir;
  dir.write("machine-info", "CHASSIS=desktop\nPRETTY_HOSTNAME=\"Work Station\"\n");
  EXPECT_EQ(read_pretty_host_name(dir.path() / "machine-info"), "Work Station");
  EXPECT_EQ(read_pretty_host_name(dir.path() / "absent"), std::nullopt);
}

TEST(ComputerName, ComputedOnceFromThisSystemsSources) {
  const std::string& first = computer_name();
  EXPECT_EQ(first, compute_computer_name(system_computer_name_sources()));
  EXPECT_EQ(&computer_name(), &first);
}

}  // namespace
}  // namespace ostrel
