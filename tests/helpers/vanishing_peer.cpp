// Run inside a private network namespace (`unshare -n`): a device server and one greeted
// device, then the loopback goes down as if the device's network had vanished (no FIN, no
// reset, nothing answers). Prints the seconds until the server dropped the device; exits 1
// when it was still listed after 100 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

int main() {
  if (std::system("ip link set lo up") != 0)
    return 2;
  ostrel::testing::ServerFixture server;
  ostrel::testing::WsTestClient device(server.port());
  if (!device.read_type("hello"))
    return 2;
  const std::string conn = device.conn();
  if (!ostrel::testing::eventually([&] { return ostrel::testing::is_registered(conn); }))
    return 2;
  if (std::system("ip link set lo down") != 0)
    return 2;
  const auto vanished = std::chrono::steady_clock::now();
  const bool dropped = ostrel::testing::eventually(
      [&] { return !ostrel::testing::is_registered(conn); }, std::chrono::seconds(100));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - vanished)
          .count();
  std::printf("%lld\n", static_cast<long long>(seconds));
  return dropped ? 0 : 1;
}
