// Registration datagrams are routed to sessions by token, a bounded number per session.
#include <gtest/gtest.h>

#include "audio/audio_server.hpp"

namespace ostrel {
namespace {

TEST(AudioSessionHub, RegistrationsWaitingForASessionAreBounded) {
  AudioSessionHub hub;
  auto addresses = AddressQueue::create();
  const std::uint32_t token = hub.new_token();
  const asio::ip::udp::endpoint source(asio::ip::address_v4::loopback(), 5000);
  hub.register_session(token, source.address(), addresses);
  std::size_t routed = 0;
  for (int i = 0; i < 10000; ++i)
    routed += hub.route(token, source) ? 1 : 0;
  EXPECT_EQ(routed, kMaxQueuedAddresses);
  // Once the session has read one, the next registration is taken again.
  ASSERT_TRUE(block_on(addresses->pop()));
  EXPECT_TRUE(hub.route(token, source));
  EXPECT_FALSE(hub.route(token + 1, source));
  hub.unregister_session(token);
  EXPECT_FALSE(hub.route(token, source));
}

}  // namespace
}  // namespace ostrel
