// Which upgrade requests the device port refuses, by their Origin and Host headers.

#include <gtest/gtest.h>

#include <optional>

#include "device/handshake_origin.hpp"

namespace ostrel {
namespace {

TEST(HandshakeOrigin, ThisComputersNamesAddressesAndItsOwnPagesPass) {
  const auto names = own_host_names("Studio-PC.local");
  using Header = std::optional<std::string_view>;
  struct Case {
    Header origin;
    Header host;
    bool refused;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "192.168.1.20:8089", false},
      {std::nullopt, "[fe80::1]:8089", false},
      {std::nullopt, "studio-pc:8089", false},
      {std::nullopt, "STUDIO-PC.local.", false},
      {std::nullopt, "localhost", false},
      {std::nullopt, "studio-pc.evil.example", true},
      {std::nullopt, "localhost.evil.example:8089", true},
      {"ostrel://localhost", "evil.example", true},
      {"ostrel://localhost", "192.168.1.20:8089", false},
      {"http://192.168.1.20:5173", "192.168.1.20:8089", false},
      {"http://studio-pc.local", "studio-pc.local:8089", false},
      {"http://192.168.1.21", "192.168.1.20:8089", true},
      {"https://evil.example", "192.168.1.20:8089", true},
      {"null", "192.168.1.20:8089", true},
      {"http://192.168.1.20", std::nullopt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refuse_upgrade(c.origin, c.host, names).has_value(), c.refused)
        << c.origin.value_or("-") << " " << c.host.value_or("-");
  }
}

}  // namespace
}  // namespace ostrel
