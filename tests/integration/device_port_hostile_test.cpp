// The device port under what any host of the LAN (or a web page) can send it: frames as they
// are on the wire, hostile texts, foreign pages, peers that never finish or vanish.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "core/layout_store.hpp"
#include "device/broadcast_hub.hpp"
#include "device/client_registry.hpp"
#include "device/ws_message.hpp"
#include "support/raw_ws_client.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::RawFrame;
using testing::RawWsClient;
using testing::WsTestClient;

constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kBinary = 0x2;
constexpr std::uint8_t kClose = 0x8;
// A close frame's payload for status 1009 (message too big), without a reason.
const std::string kTooBigStatus("\x03\xf1", 2);

// A raw device past its greeting.
std::unique_ptr<RawWsClient> greeted_raw_device(std::uint16_t port) {
  auto device = std::make_unique<RawWsClient>(port);
  EXPECT_EQ(device->upgrade(), 101);
  EXPECT_TRUE(device->read_type("hello"));
  EXPECT_TRUE(device->read_type("sync_layout"));
  return device;
}

// Every frame until the server ends the connection; nothing when it never does (the bound
// only ends a failing test).
std::optional<std::vector<RawFrame>> frames_until_end(RawWsClient& device) {
  std::vector<RawFrame> frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto frame = device.read_frame(std::chrono::seconds(1))) {
      frames.push_back(std::move(*frame));
    } else if (device.ended(std::chrono::milliseconds(10))) {
      return frames;
    }
  }
  return std::nullopt;
}

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

class DevicePort : public ::testing::Test {
 protected:
  testing::ServerFixture server;
};

TEST_F(DevicePort, EveryMessageGoesOutAsOneFrameHoweverLong) {
  RawWsClient device(server.port());
  ASSERT_EQ(device.upgrade(), 101);
  Json payload = Json::object();
  payload["s"] = std::string(100'000, 'x');
  // hello, the layout (over 4 KiB) and the broadcast, each whole in one final text frame. The
  // session subscribes to broadcasts before it greets, so the broadcast goes once hello is in.
  for (const char* type : {"hello", "sync_layout", "big"}) {
    auto frame = device.read_frame();
    if (std::string_view(type) == "hello")
      block_on(broadcast_message("big", payload));
    ASSERT_TRUE(frame) << type;
    EXPECT_TRUE(frame->final) << type;
    EXPECT_EQ(frame->opcode, kText) << type;
    EXPECT_TRUE(frame->payload.starts_with(std::string("{\"type\":\"") + type)) << type;
  }
}

// Broadcasts sent together are written together: each must still be a frame of its own
// whose length takes the shortest form (which the strict client checks) on both sides of
// every length boundary, in order.
TEST_F(DevicePort, BroadcastsSentTogetherArriveAsWholeFramesAtEveryLengthBoundary) {
  auto raw = greeted_raw_device(server.port());
  WsTestClient strict(server.port());
  strict.sync();
  std::vector<std::pair<std::string, Json>> sent;
  const std::size_t envelope = ws_message_text("s", Json(std::string())).size();
  for (std::size_t size : {125, 126, 127, 65535, 65536, 65537, 125})
    sent.emplace_back("s", Json(std::string(size - envelope, 'p')));
  for (int i = 0; i < 200; ++i)
    sent.emplace_back("n", Json(i));
  block_on([&]() -> Task<void> {
    for (const auto& [type, payload] : sent)
      co_await broadcast_message(type, payload);
  }());
  for (const auto& [type, payload] : sent) {
    const std::string expected = ws_message_text(type, payload);
    auto frame = raw->read_frame();
    ASSERT_TRUE(frame) << expected.size();
    EXPECT_TRUE(frame->final);
    EXPECT_EQ(frame->opcode, kText);
    ASSERT_EQ(frame->payload, expected);
    ASSERT_EQ(strict.read(), expected);
  }
}

TEST_F(DevicePort, AFrameOfSixteenMebibytesIsReadAndOneByteMoreIsNot) {
  auto device = greeted_raw_device(server.port());
  const std::string head = R"({"type":"ping","payload":")";
  const std::size_t limit = 16 * 1024 * 1024;
  std::string text = head + std::string(limit - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(text.size(), limit);
  device->send_text(text);
  // Reading, checking and answering 16 MiB takes a loaded machine long: the bound only ends
  // a failing test.
  EXPECT_TRUE(device->read_type("pong", std::chrono::seconds(180)));

  // One more byte, announced by the header alone: refused before any of it is read, with
  // the close status that says why (1009, message too big).
  device->send_frame(kText, "", true, limit + 1);
  auto frames = frames_until_end(*device);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(frames->front().opcode, kClose);
  EXPECT_EQ(frames->front().payload, kTooBigStatus);
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_registered(device->conn()); }));
}

// A broken frame ends the session without a word; one past the size limits is answered with
// a close frame saying so (1009) before the session ends, as soon as its header is in.
TEST_F(DevicePort, ABadFrameEndsTheSessionAndOnlyOneTooBigIsToldWhy) {
  struct Case {
    const char* name;
    std::function<void(RawWsClient&)> send;
    bool too_big;
  };
  const Case cases[] = {
      {"invalid UTF-8", [](RawWsClient& d) { d.send_text("{\"type\":\"\xc3\x28\"}"); }, false},
      {"frame above 16 MiB", [](RawWsClient& d) { d.send_frame(kText, "", true, 20u << 20); },
       true},
      {"frame announcing 2^63 bytes",
       [](RawWsClient& d) { d.send_frame(kText, "", true, std::uint64_t{1} << 63); }, true},
      {"message above 16 MiB in two frames",
       [](RawWsClient& d) {
         d.send_frame(kText, "{}", false);
         d.send_frame(0x0, "", true, 16u << 20);
       },
       true},
      {"continuation first", [](RawWsClient& d) { d.send_frame(0x0, "{}"); }, false},
      {"unmasked", [](RawWsClient& d) { d.send_bytes(std::string("\x81\x02{}", 4)); }, false},
  };
  for (const Case& c : cases) {
    auto device = greeted_raw_device(server.port());
    c.send(*device);
    auto frames = frames_until_end(*device);
    ASSERT_TRUE(frames) << c.name;
    std::vector<std::string> closes;
    for (const auto& frame : *frames) {
      if (frame.opcode == kClose)
        closes.push_back(frame.payload);
    }
    EXPECT_EQ(closes,
              c.too_big ? std::vector<std::string>{kTooBigStatus} : std::vector<std::string>{})
        << c.name;
    EXPECT_TRUE(testing::eventually([&] { return !testing::is_registered(device->conn()); }))
        << c.name;
  }
}

TEST_F(DevicePort, AKickSendsKickedAndACloseFrameWithoutWaitingForTheAnswer) {
  auto device = greeted_raw_device(server.port());
  ASSERT_TRUE(client_registry().disconnect_client(device->conn()));
  EXPECT_TRUE(device->read_type("kicked"));
  auto close = device->read_frame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, kClose);
  EXPECT_EQ(close->payload, "");
  // The device never answers the close frame; the session ends all the same.
  EXPECT_TRUE(device->ended());
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_registered(device->conn()); }));
}

// A device's close frame is answered with a close frame of its status (1000 when it gave
// none; none for a status an endpoint may not send, or a payload that holds no status), and
// then the connection ends.
TEST_F(DevicePort, ADevicesCloseIsAnsweredWithItsStatusThenTheConnectionEnds) {
  const auto status = [](std::uint16_t code) {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  };
  struct Case {
    std::string sent;
    std::string answered;
  };
  const Case cases[] = {
      {"", status(1000)},
      {status(1000), status(1000)},
      {status(1001) + "gone to sleep", status(1001)},
      {status(1011), status(1011)},
      {status(3000), status(3000)},
      {status(4999), status(4999)},
      // Never sent on the wire, reserved, or outside every range.
      {status(1005), ""},
      {status(1006), ""},
      {status(1015), ""},
      {status(1004), ""},
      {status(2999), ""},
      {status(999), ""},
      {status(5000), ""},
      {std::string(1, '\x03'), ""},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.sent);
    auto device = greeted_raw_device(server.port());
    device->send_frame(kClose, c.sent);
    auto frames = frames_until_end(*device);
    ASSERT_TRUE(frames) << name;
    ASSERT_EQ(frames->size(), 1u) << name;
    EXPECT_EQ(frames->front().opcode, kClose) << name;
    EXPECT_EQ(frames->front().payload, c.answered) << name;
    EXPECT_TRUE(testing::eventually([&] { return !testing::is_registered(device->conn()); }))
        << name;
  }
}

// A device that closes while a broadcast to it is stuck half written (it stopped reading)
// cannot be answered: it is let go within the short bound of a close, not the long one of a
// send.
TEST_F(DevicePort, ADeviceThatClosesAndNeverReadsIsLetGoWithinTheBoundOfAClose) {
  auto device = std::make_unique<RawWsClient>(server.port());
  const int receive_buffer = 4096;
  ::setsockopt(device->fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  ASSERT_EQ(device->upgrade(), 101);
  ASSERT_TRUE(device->read_type("hello"));
  ASSERT_TRUE(device->read_type("sync_layout"));
  // Far more than the two sockets' buffers hold: once its first bytes are in, the write of
  // this frame waits for the device.
  block_on(broadcast_message("big", Json(std::string(4 << 20, 'b'))));
  ASSERT_TRUE(testing::eventually([&] {
    int queued = 0;
    return ::ioctl(device->fd(), FIONREAD, &queued) == 0 && queued > 0;
  }));
  device->send_frame(kClose, std::string("\x03\xe8", 2));
  // The bound of a send is 60 s; this wait ends well before it.
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_registered(device->conn()); },
                                  std::chrono::seconds(30)));
}

TEST_F(DevicePort, HostileTextsLeaveTheServerAndOtherDevicesUnharmed) {
  ASSERT_TRUE(block_on(save_layout(*server.app(), normalize_layout(default_layout()))));
  const std::string stored = server.config().read("layout.json");

  // Many small objects: 200,001 values, far more than any device message holds, and 9,001,
  // which is still read.
  const auto wide = [](int objects) {
    std::string text = R"({"type":"nope","payload":[)";
    for (int i = 0; i < objects; ++i)
      text += i ? R"(,{"a":1})" : R"({"a":1})";
    return text + "]}";
  };
  struct Case {
    const char* name;
    std::uint8_t opcode;
    std::string frame;
    int copies;
    bool ends_session;
  };
  const std::vector<Case> cases = {
      {"200 levels", kText, R"({"type":"nope","payload":)" + nested(200) + "}", 1, false},
      {"100k levels", kText, R"({"type":"nope","payload":)" + nested(100'000) + "}", 1, false},
      {"press 100k levels", kText, R"({"type":"press","payload":)" + nested(100'000) + "}", 1,
       false},
      {"800 KB of small objects", kText, wide(100'000), 8, true},
      {"36 KB of small objects", kText, wide(4'500), 1, false},
      {"20 MiB string", kText, R"({"type":"nope","payload":")" + std::string(20 << 20, 's') + "\"}",
       1, true},
      {"invalid UTF-8", kText, "{\"type\":\"ping\",\"payload\":\"\xff\"}", 1, true},
      {"binary", kBinary, std::string(1 << 20, '\0'), 1, false},
      {"huge numbers", kText,
       R"({"type":"client_info","payload":{"protocol":1e999,"standby":123456789012345678901234567890}})",
       1, false},
      {"huge integer", kText,
       R"({"type":"client_info","payload":{"protocol":123456789012345678901234567890}})", 1, false},
      {"duplicate keys", kText,
       R"({"type":"set_board","type":"set_board","payload":{"boardId":"x"}})", 1, false},
  };
  struct Sent {
    const Case* what;
    std::unique_ptr<RawWsClient> device;
  };
  std::vector<Sent> sent;
  for (const Case& c : cases) {
    for (int i = 0; i < c.copies; ++i)
      sent.push_back({&c, greeted_raw_device(server.port())});
  }
  for (auto& s : sent)
    s.device->send_frame(s.what->opcode, s.what->frame);

  // A device that comes now is greeted while those are handled.
  const auto arrived = std::chrono::steady_clock::now();
  WsTestClient fresh(server.port());
  EXPECT_TRUE(fresh.read_type("hello"));
  RecordProperty("fresh_hello_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - arrived)
                                      .count()));

  for (auto& s : sent) {
    if (s.what->ends_session) {
      EXPECT_TRUE(frames_until_end(*s.device)) << s.what->name;
    } else {
      s.device->send_text(R"({"type":"ping"})");
      EXPECT_TRUE(s.device->read_type("pong")) << s.what->name;
    }
  }
  fresh.send(R"({"type":"ping"})");
  EXPECT_TRUE(fresh.read_type("pong"));
  EXPECT_EQ(server.config().read("layout.json"), stored);
}

TEST_F(DevicePort, ForeignPagesAndRebindingHostNamesAreRefused) {
  const std::string own = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"native device, no Origin", {}, 101},
      {"the desktop page", {{"Origin", "ostrel://localhost"}}, 101},
      {"a foreign page", {{"Origin", "http://evil.example"}}, 403},
      {"a page of this host", {{"Origin", "http://" + own}}, 101},
      {"an opaque origin", {{"Origin", "null"}}, 403},
      {"localhost by name", {{"Host", "LocalHost:8089"}}, 101},
      {"a rebinding name", {{"Host", "evil.example:8089"}}, 403},
      {"a rebinding name with its page",
       {{"Host", "evil.example"}, {"Origin", "http://evil.example"}},
       403},
  };
  for (const Case& c : cases) {
    RawWsClient device(server.port());
    EXPECT_EQ(device.upgrade(c.headers), c.status) << c.name;
    if (c.status == 101)
      EXPECT_TRUE(device.read_type("hello")) << c.name;
    else
      EXPECT_TRUE(device.ended()) << c.name;
  }
}

TEST_F(DevicePort, RequestsThatNeverFinishAreDroppedAfterTheDeadline) {
  RawWsClient unfinished(server.port());
  unfinished.send_bytes("GET / HTTP/1.1\r\nHost: x\r\n");
  RawWsClient chunked(server.port());
  chunked.send_bytes(
      "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  RawWsClient blob(server.port());
  blob.send_bytes("GET /blob/0123456789abcdef HTTP/1.1\r\nHost: x\r\n");
  EXPECT_TRUE(testing::eventually([&] { return testing::is_registered(unfinished.conn()); }));
  EXPECT_TRUE(testing::eventually([&] { return testing::is_registered(chunked.conn()); }));
  for (RawWsClient* device : {&unfinished, &chunked, &blob})
    EXPECT_TRUE(device->ended(std::chrono::seconds(60)));
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_registered(unfinished.conn()); }));
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_registered(chunked.conn()); }));
}

// Standard error goes to a file while it lives, so a test can wait for a log line. The file
// stays open for reading: looking needs no new descriptor.
class CapturedLog {
 public:
  CapturedLog()
      : path_(std::filesystem::temp_directory_path() /
              ("ostrel-log-" + std::to_string(::getpid()))) {
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    reader_ = ::open(path_.c_str(), O_RDONLY);
  }
  ~CapturedLog() {
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(reader_);
    std::filesystem::remove(path_);
  }
  bool contains(const std::string& text) {
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(reader_, chunk, sizeof chunk)) > 0)
      seen_.append(chunk, static_cast<std::size_t>(n));
    return seen_.find(text) != std::string::npos;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
  int reader_ = -1;
  std::string seen_;
};

TEST_F(DevicePort, TheListenerKeepsAcceptingAfterRunningOutOfDescriptors) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++open_now;
  CapturedLog log;
  // Room for a few more descriptors only: the server runs out while idle devices of another
  // process (with its own limit) keep connecting.
  rlimit tight = original;
  tight.rlim_cur = open_now + 40;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  int connected[2];
  ASSERT_EQ(::pipe(connected), 0);
  const pid_t devices = ::fork();
  if (devices == 0) {
    ::setrlimit(RLIMIT_NOFILE, &original);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 100; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    (void)::write(connected[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(devices, 0);
  char byte = 0;
  EXPECT_EQ(::read(connected[0], &byte, 1), 1);
  EXPECT_TRUE(
      testing::eventually([&] { return log.contains("accept failed"); }, std::chrono::seconds(30)));
  ::kill(devices, SIGKILL);
  ::waitpid(devices, nullptr, 0);
  ::close(connected[0]);
  ::close(connected[1]);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  WsTestClient fresh(server.port());
  EXPECT_TRUE(fresh.read_type("hello"));
}

TEST(DevicePortLiveness, ADeviceWhoseNetworkVanishedIsDroppedWithinAboutAMinute) {
  FILE* helper = ::popen("unshare -n " OSTREL_VANISHING_PEER_BIN " 2>/dev/null", "r");
  ASSERT_NE(helper, nullptr);
  char line[64] = {};
  const bool printed = std::fgets(line, sizeof line, helper) != nullptr;
  const int status = ::pclose(helper);
  ASSERT_TRUE(printed);
  EXPECT_EQ(status, 0) << "still listed after " << line;
  EXPECT_LE(std::atoi(line), 90);
}

}  // namespace
}  // namespace ostrel
