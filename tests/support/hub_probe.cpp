#include "support/hub_probe.hpp"

#include <gtest/gtest.h>

#include "device/device_server_link.hpp"

namespace ostrel::testing {

HubProbe::HubProbe()
    : sender_(BroadcastSender::create(kBroadcastCapacity)), receiver_(sender_.subscribe()) {
  link_device_server();
  block_on(install_broadcast_sender(sender_));
}

std::vector<std::string> HubProbe::take() {
  std::vector<std::string> texts;
  while (auto item = receiver_.try_recv()) {
    EXPECT_EQ(item->kind, BroadcastItem::Kind::text);
    if (item->kind != BroadcastItem::Kind::text)
      break;
    texts.push_back(*item->text);
  }
  return texts;
}

}  // namespace ostrel::testing
