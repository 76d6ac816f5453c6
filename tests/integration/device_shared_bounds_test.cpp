// Floods of many connections from one host that each stay within the bounds of one session:
// messages begun and left unfinished, and replies asked for and never read. What all sessions
// hold together is bounded too; the sessions past it are ended and another device is served.
// The server's bounds are set small here, so a few connections reach them.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/device_server_options.hpp"
#include "support/raw_ws_client.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::RawWsClient;
using testing::WsTestClient;

constexpr std::size_t kKiB = 1024;

std::unique_ptr<RawWsClient> device_past_greeting(std::uint16_t port, int receive_buffer = 0) {
  auto device = std::make_unique<RawWsClient>(port);
  if (receive_buffer > 0)
    ::setsockopt(device->fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  EXPECT_EQ(device->upgrade(), 101);
  EXPECT_TRUE(device->read_type("hello"));
  EXPECT_TRUE(device->read_type("sync_layout"));
  return device;
}

// How a device's connection ended, once it has: the status of the server's close frame, or 0
// when it ended without one.
struct Ending {
  std::optional<std::uint16_t> status;
};

// Takes what the server sent so far without waiting for more; true once the connection ended.
bool poll_ending(RawWsClient& device, Ending& ending) {
  const auto take_frames = [&] {
    while (auto frame = device.read_frame(10ms)) {
      if (frame->opcode == 0x8 && frame->payload.size() >= 2)
        ending.status =
            static_cast<std::uint16_t>((static_cast<std::uint8_t>(frame->payload[0]) << 8) |
                                       static_cast<std::uint8_t>(frame->payload[1]));
    }
  };
  take_frames();
  if (!ending.status && device.ended(10ms)) {
    take_frames();  // what came just before the end
    if (!ending.status)
      ending.status = 0;
  }
  return ending.status.has_value();
}

// Waits until at least `count` of the devices have ended; their endings are filled in.
bool until_ended(std::vector<std::unique_ptr<RawWsClient>>& devices, std::vector<Ending>& endings,
                 std::size_t count) {
  endings.resize(devices.size());
  return testing::eventually(
      [&] {
        std::size_t ended = 0;
        for (std::size_t i = 0; i < devices.size(); ++i)
          ended += endings[i].status || poll_ending(*devices[i], endings[i]) ? 1 : 0;
        return ended >= count;
      },
      60s);
}

std::string text_of(std::size_t size, char fill) {
  return std::string(size, fill);
}

struct UnfinishedCase {
  const char* name;
  // Sends most of a message of 1 MiB and stops.
  void (*begin)(RawWsClient& device);
};

const UnfinishedCase kUnfinished[] = {
    {"OneFrame",
     [](RawWsClient& device) {
       // The header announces 1 MiB; 400 KiB of it follow.
       device.send_frame(0x1, text_of(400 * kKiB, 'a'), true, 1024 * kKiB);
     }},
    {"Fragments",
     [](RawWsClient& device) {
       device.send_frame(0x1, text_of(100 * kKiB, 'b'), false);
       for (int i = 0; i < 3; ++i)
         device.send_frame(0x0, text_of(100 * kKiB, 'b'), false);
     }},
};

void PrintTo(const UnfinishedCase& item, std::ostream* out) {
  *out << item.name;
}

class UnfinishedMessages : public ::testing::TestWithParam<UnfinishedCase> {};

TEST_P(UnfinishedMessages, PastTheBoundOfAllSessionsTheNewestAreEndedAndTheirBytesComeBack) {
  DeviceServerOptions options;
  options.unfinished_message_bytes = 2 * 1024 * kKiB;
  options.message_stall_limit = 10min;  // only the shared bound ends sessions here
  testing::ServerFixture server(options);
  WsTestClient other(server.port());
  other.sync();

  // Eight devices each hold 400 KiB of a message: no more than five fit in 2 MiB.
  std::vector<std::unique_ptr<RawWsClient>> flooders;
  for (int i = 0; i < 8; ++i) {
    flooders.push_back(device_past_greeting(server.port()));
    GetParam().begin(*flooders.back());
  }
  std::vector<Ending> endings;
  ASSERT_TRUE(until_ended(flooders, endings, 3));
  for (const auto& ending : endings) {
    if (ending.status)
      EXPECT_EQ(*ending.status, 1009) << "told why: too big for now";
  }
  // Another device is served meanwhile.
  other.send(R"({"type":"ping"})");
  EXPECT_TRUE(other.read_type("pong", 30s));

  // Once the flooders are gone, what they held is free again: a message of 1.5 MiB is taken
  // whole, which it would not be if an ended session had kept its share.
  std::vector<std::string> conns;
  for (const auto& flooder : flooders)
    conns.push_back(flooder->conn());
  flooders.clear();
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& conn : conns) {
      if (testing::is_registered(conn))
        return false;
    }
    return true;
  }));
  auto sender = device_past_greeting(server.port());
  sender->send_text(R"({"type":"ping","payload":")" + text_of(1536 * kKiB, 'c') + "\"}");
  EXPECT_TRUE(sender->read_type("pong", 30s));
}

INSTANTIATE_TEST_SUITE_P(SharedBounds, UnfinishedMessages, ::testing::ValuesIn(kUnfinished),
                         [](const auto& info) { return std::string(info.param.name); });

struct StalledCase {
  const char* name;
  void (*begin)(RawWsClient& device);
};

const StalledCase kStalled[] = {
    {"HalfAHeader", [](RawWsClient& device) { device.send_bytes(std::string("\x81", 1)); }},
    {"PartOfAFrame",
     [](RawWsClient& device) {
       device.send_frame(0x1, text_of(64 * kKiB, 'd'), true, 128 * kKiB);
     }},
    {"FragmentsWithoutTheLast",
     [](RawWsClient& device) {
       device.send_frame(0x1, text_of(16 * kKiB, 'e'), false);
       device.send_frame(0x0, text_of(16 * kKiB, 'e'), false);
     }},
};

void PrintTo(const StalledCase& item, std::ostream* out) {
  *out << item.name;
}

class StalledMessages : public ::testing::TestWithParam<StalledCase> {};

TEST_P(StalledMessages, AMessageThatStopsArrivingEndsItsSessionWhileAnIdleDeviceStays) {
  DeviceServerOptions options;
  options.message_stall_limit = 1s;
  testing::ServerFixture server(options);
  // Idle between whole messages: no message of its own is unfinished.
  auto idle = device_past_greeting(server.port());
  std::vector<std::unique_ptr<RawWsClient>> stalled;
  stalled.push_back(device_past_greeting(server.port()));
  GetParam().begin(*stalled.back());

  std::vector<Ending> endings;
  ASSERT_TRUE(until_ended(stalled, endings, 1));
  EXPECT_EQ(endings[0].status, std::optional<std::uint16_t>(1008));
  // The idle device has waited longer than the limit as well, and is still served.
  idle->send_text(R"({"type":"ping"})");
  EXPECT_TRUE(idle->read_type("pong", 30s));
}

INSTANTIATE_TEST_SUITE_P(SharedBounds, StalledMessages, ::testing::ValuesIn(kStalled),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QueuedReplies, DevicesThatNeverReadAreEndedPastTheBoundOfAllSessionsAndAReaderIsServed) {
  DeviceServerOptions options;
  options.queued_reply_bytes = 1024 * kKiB;
  testing::ServerFixture server(options);
  WsTestClient other(server.port());
  other.sync();

  // Each asks for 3 MiB of replies (each echoes a `reqId` of 1,000 characters), within the
  // bound of one session, and reads none of them.
  const std::string offer =
      R"({"type":"clip_offer","payload":{"size":0,"reqId":")" + text_of(1000, 'r') + "\"}}";
  std::vector<std::unique_ptr<RawWsClient>> flooders;
  for (int i = 0; i < 4; ++i)
    flooders.push_back(device_past_greeting(server.port(), 4096));
  for (int round = 0; round < 3000; ++round) {
    for (auto& flooder : flooders)
      flooder->send_text(offer);
  }
  // Any one of them alone passes the shared bound, which ends each in turn.
  std::vector<Ending> endings;
  EXPECT_TRUE(until_ended(flooders, endings, flooders.size()));

  // The reading device's own replies were never in the way.
  other.send(R"({"type":"clip_offer","payload":{"size":0,"reqId":"mine"}})");
  auto ready = other.read_type("clip_ready", 30s);
  ASSERT_TRUE(ready);
  EXPECT_NE(ready->find(R"("reqId":"mine")"), std::string::npos) << *ready;
}

TEST(QueuedReplies, ARequestIdPastTheBoundIsRefusedWithAKeyedErrorInsteadOfEchoed) {
  testing::ServerFixture server;
  WsTestClient device(server.port());
  device.sync();
  const std::string long_id = "\"" + text_of(1025, 'i') + "\"";
  const std::string long_array = "[\"" + text_of(600, 'a') + "\",\"" + text_of(600, 'b') + "\"]";
  const struct {
    const char* request;
    const char* reply;
    std::string req_id;
  } cases[] = {
      {"clip_get", "clip_data", long_id},
      {"clip_set", "clip_ack", long_id},
      {"clip_offer", "clip_ready", long_array},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.request);
    device.send(std::string(R"({"type":")") + item.request +
                R"(","payload":{"text":"t","size":1,"reqId":)" + item.req_id + "}}");
    const auto reply = device.read_type(item.reply, 30s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply,
              std::string(R"({"type":")") + item.reply +
                  R"(","payload":{"error":"native.clipRequestIdTooLong|1024","reqId":null}})");
  }
  // An id at the bound is still echoed.
  const std::string at_bound = text_of(1024, 'k');
  device.send(R"({"type":"clip_offer","payload":{"size":0,"reqId":")" + at_bound + "\"}}");
  const auto reply = device.read_type("clip_ready", 30s);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(at_bound), std::string::npos);
}

}  // namespace
}  // namespace ostrel
