// Floods of many connections from one host or a few that each stay within the bounds of one
// session: messages begun and left unfinished or trickling in, and replies asked for and never
// read. What all sessions hold together is bounded too; the sessions past it are ended and
// another device is served. The server's bounds are set small here, so a few connections
// reach them.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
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

std::unique_ptr<RawWsClient> device_past_greeting(std::uint16_t port, int receive_buffer = 0,
                                                  const std::string& from = "127.0.0.1") {
  auto device = std::make_unique<RawWsClient>(port, from);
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

// A bound of 2 MiB on unfinished messages, and nothing else that ends them.
DeviceServerOptions only_the_shared_bound() {
  DeviceServerOptions options;
  options.unfinished_message_bytes = 2 * 1024 * kKiB;
  options.message_stall_limit = 10min;
  options.message_pace_grace = 10min;
  return options;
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
  testing::ServerFixture server(only_the_shared_bound());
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

struct HoldingHosts {
  const char* name;
  int hosts;  // the connections are spread over this many addresses
};

const HoldingHosts kHoldingHosts[] = {{"OneHost", 1}, {"EightHosts", 8}};

void PrintTo(const HoldingHosts& item, std::ostream* out) {
  *out << item.name;
}

class HeldBound : public ::testing::TestWithParam<HoldingHosts> {};

TEST_P(HeldBound, WhileConnectionsOfOtherHostsHoldItAllAnotherHostsLargeMessagePasses) {
  // The holders might as well go on sending a byte now and then.
  testing::ServerFixture server(only_the_shared_bound());

  // Each sends all but 64 bytes of a 128 KiB message: no more than 15 of the 24 fit.
  std::vector<std::unique_ptr<RawWsClient>> holders;
  for (int i = 0; i < 24; ++i) {
    const std::string from = "127.0.0." + std::to_string(1 + i % GetParam().hosts);
    holders.push_back(device_past_greeting(server.port(), 0, from));
    holders.back()->send_frame(0x1, text_of(128 * kKiB - 64, 'h'), true, 128 * kKiB);
  }
  std::vector<Ending> endings;
  ASSERT_TRUE(until_ended(holders, endings, 9));
  const auto ended = [&endings] {
    return std::count_if(endings.begin(), endings.end(),
                         [](const Ending& ending) { return ending.status.has_value(); });
  };
  const auto ended_before = static_cast<std::size_t>(ended());

  // A phone's message of a tenth of the bound, from a host of its own, and a small one.
  auto phone = device_past_greeting(server.port(), 0, "127.0.0.100");
  phone->send_text(R"({"type":"ping","payload":")" + text_of(200 * kKiB, 'p') + "\"}");
  EXPECT_TRUE(phone->read_type("pong", 30s));
  phone->send_text(R"({"type":"ping"})");
  EXPECT_TRUE(phone->read_type("pong", 30s));
  // Holders made room for it, and were told why.
  ASSERT_TRUE(until_ended(holders, endings, ended_before + 1));
  for (const auto& ending : endings) {
    if (ending.status)
      EXPECT_EQ(*ending.status, 1009);
  }
}

INSTANTIATE_TEST_SUITE_P(SharedBounds, HeldBound, ::testing::ValuesIn(kHoldingHosts),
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

TEST(SlowMessages, AMessageTricklingInBelowThePaceEndsItsSessionWhileOneAFewTimesFasterPasses) {
  DeviceServerOptions options;
  options.message_min_bytes_per_second = 64 * kKiB;
  options.message_pace_grace = 1s;
  testing::ServerFixture server(options);

  // All but 64 bytes of 128 KiB at once, then a byte every 200 ms, well within the stall
  // limit: 128 KiB keep the average at the pace for 2 s, the trickle adds nothing that counts.
  std::vector<std::unique_ptr<RawWsClient>> trickling;
  trickling.push_back(device_past_greeting(server.port()));
  trickling[0]->send_frame(0x2, text_of(128 * kKiB - 64, 't'), true, 128 * kKiB);
  // A phone on a slow link: a message of 512 KiB in pieces at 256 KiB/s, each on its schedule
  // so that a late one is made up for.
  auto phone = device_past_greeting(server.port());
  const std::string message = R"({"type":"ping","payload":")" + text_of(512 * kKiB, 'p') + "\"}";
  const std::size_t piece = 16 * kKiB;
  const auto every_piece = 1000ms / 16;
  const auto start = std::chrono::steady_clock::now();
  std::vector<Ending> endings(1);
  std::size_t trickled = 0;
  for (std::size_t sent = 0; sent < message.size(); sent += piece) {
    std::this_thread::sleep_until(start + static_cast<long>(sent / piece) * every_piece);
    const bool last = sent + piece >= message.size();
    phone->send_frame(sent == 0 ? 0x1 : 0x0, message.substr(sent, piece), last);
    if (!endings[0].status && trickled < 64 && sent % (64 * kKiB) == 0) {
      trickling[0]->send_bytes("t");
      ++trickled;
    }
  }
  EXPECT_TRUE(phone->read_type("pong", 30s));
  // The trickle goes on until its session is ended, or its message is whole.
  ASSERT_TRUE(testing::eventually(
      [&] {
        if (poll_ending(*trickling[0], endings[0]))
          return true;
        if (trickled < 64) {
          trickling[0]->send_bytes("t");
          ++trickled;
        }
        std::this_thread::sleep_for(200ms);
        return false;
      },
      60s));
  EXPECT_EQ(endings[0].status, std::optional<std::uint16_t>(1008));
}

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
