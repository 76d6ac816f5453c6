// The device server driven by real WebSocket clients over loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "core/layout_store.hpp"
#include "core/server_config.hpp"
#include "device/broadcast_hub.hpp"
#include "device/client_registry.hpp"
#include "device/computer_name.hpp"
#include "device/devices_going_away.hpp"
#include "device/ws_listener_status.hpp"
#include "device/ws_message.hpp"
#include "device/ws_server.hpp"
#include "support/child_process.hpp"
#include "support/raw_ws_client.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::WsTestClient;

class DeviceServer : public ::testing::Test {
 protected:
  testing::ServerFixture server;
  void broadcast(std::string type, Json payload) {
    block_on(broadcast_message(std::move(type), std::move(payload)));
  }
};

TEST_F(DeviceServer, GreetsWithHelloThenTheStoredLayout) {
  WsTestClient client(server.port());
  Json hello = Json::object();
  hello["minClientProtocol"] = 1;
  hello["name"] = computer_name();
  hello["os"] = "linux";
  hello["protocol"] = 5;
  hello["version"] = "26.11.2622";
  EXPECT_EQ(client.read(), ws_message_text("hello", hello));
  EXPECT_EQ(client.read(), ws_message_text("sync_layout", normalize_layout(default_layout())));

  client.send(R"({"type":"ping"})");
  EXPECT_EQ(client.read(), R"({"type":"pong","payload":null})");
  client.send(R"({"type":"ping","payload":null})");
  EXPECT_EQ(client.read(), R"({"type":"pong","payload":null})");
  client.send(R"(["ping",null])");
  EXPECT_EQ(client.read(), R"({"type":"pong","payload":null})");
}

TEST_F(DeviceServer, UnreadableTextsAreIgnoredAndTheSessionGoesOn) {
  WsTestClient client(server.port());
  for (const char* text :
       {"not json", R"({"type":5})", R"({"payload":{}})", R"([1])",
        R"({"type":"ping","type":"ping"})", R"({"type":"nope"})", R"({"type":"ping"} x)"}) {
    client.send(text);
  }
  client.sync();
  EXPECT_TRUE(server.app()->events_named("trigger-macro").empty());
}

// A press without a payload too: its listener says why it drops what it cannot read.
TEST_F(DeviceServer, PressIsPassedOnUncheckedAsTriggerMacro) {
  WsTestClient client(server.port());
  client.send(R"({"type":"press","payload":{"zeta":1,"id":"b1","anything":[true]}})");
  client.send(R"({"type":"press"})");
  client.sync();
  auto presses = server.app()->events_named("trigger-macro");
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].payload, R"({"anything":[true],"id":"b1","zeta":1})");
  EXPECT_EQ(presses[1].payload, "null");
}

TEST_F(DeviceServer, StandbyDevicesGetOnlyLayoutBroadcasts) {
  WsTestClient awake(server.port());
  WsTestClient resting(server.port());
  // Both sessions must be subscribed before the broadcasts start.
  awake.sync();
  resting.send(R"({"type":"client_info","payload":{"protocol":5,"standby":true}})");
  resting.sync();
  broadcast("toast", {{"error", "x"}, {"kind", "info"}});
  broadcast("metric_update", {{"cpu_percent", 1}, {"ram_percent", 2}});
  broadcast("sync_layout", {{"rows", 1}});
  broadcast("now_playing", Json::object());
  // Broadcasts reach a device in the order they were sent, so what the resting device gets
  // before this last layout came from the four above. (A pong would not mark that point: it
  // is written apart from broadcasts.)
  const std::string last_layout = R"({"type":"sync_layout","payload":{"rows":2}})";
  broadcast("sync_layout", {{"rows", 2}});

  EXPECT_TRUE(awake.read_type("toast"));
  EXPECT_TRUE(awake.read_type("metric_update"));
  EXPECT_TRUE(awake.read_type("now_playing"));
  EXPECT_EQ(awake.read_type("sync_layout"), last_layout);

  // The first layout is there unless the newer one replaced it before it was written out.
  std::vector<std::string> seen;
  while (auto text = resting.read()) {
    if (*text == last_layout)
      break;
    seen.push_back(*text);
  }
  EXPECT_LE(seen.size(), 1u);
  for (const auto& text : seen)
    EXPECT_EQ(text, R"({"type":"sync_layout","payload":{"rows":1}})");
}

TEST_F(DeviceServer, ADeviceThatStopsReadingGetsTheLayoutThenTheNewestAndSlowsNobody) {
  WsTestClient stalled(server.port(), 4096);
  WsTestClient reader(server.port());
  stalled.sync();
  reader.sync();
  const std::string filler(20000, 'f');
  constexpr int kSent = 1200;
  // Sent in bursts the hub holds whole, each read back before the next: the healthy device
  // never lags, and the run takes a few round trips instead of one per message (a loaded
  // machine would otherwise hold the stalled write past its send deadline).
  constexpr int kBurst = static_cast<int>(kBroadcastCapacity / 4);
  for (int first = 0; first < kSent; first += kBurst) {
    for (int i = first; i < std::min(first + kBurst, kSent); ++i)
      broadcast("metric_update", {{"n", i}, {"filler", filler}});
    // The healthy device keeps up with everything, in order.
    for (int i = first; i < std::min(first + kBurst, kSent); ++i) {
      auto text = reader.read_type("metric_update");
      ASSERT_TRUE(text.has_value()) << i;
      ASSERT_EQ(Json::parse(*text)["payload"]["n"], i);
    }
  }

  int resyncs = 0;
  int last = -1;
  bool increasing = true;
  int received = 0;
  while (auto text = stalled.read()) {
    auto message = Json::parse(*text);
    if (message["type"] == "sync_layout") {
      ++resyncs;
    } else if (message["type"] == "metric_update") {
      const int n = message["payload"]["n"];
      increasing = increasing && n > last;
      last = n;
      ++received;
    }
    if (last == kSent - 1)
      break;
  }
  EXPECT_EQ(resyncs, 1);
  EXPECT_TRUE(increasing);
  EXPECT_EQ(last, kSent - 1);
  EXPECT_LT(received, kSent);
}

TEST_F(DeviceServer, KickSendsKickedThenCloseAndTheEntryGoes) {
  WsTestClient client(server.port());
  client.sync();
  const std::string conn = client.conn();
  ASSERT_TRUE(client_registry().disconnect_client(conn));
  EXPECT_EQ(client.read_type("kicked"), R"({"type":"kicked","payload":null})");
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_TRUE(testing::eventually([&] {
    for (const auto& entry : client_registry().get_clients()) {
      if (entry["conn"] == conn)
        return false;
    }
    return true;
  }));
  EXPECT_FALSE(client_registry().disconnect_client(conn));
}

// The status of the close frame the server sends next, past any text before it; empty when
// the connection ended without one.
std::optional<std::string> close_status(testing::RawWsClient& device) {
  for (auto frame = device.read_frame(); frame; frame = device.read_frame()) {
    if (frame->opcode == 0x8)
      return frame->payload.substr(0, 2);
  }
  return std::nullopt;
}

bool registered(const std::string& conn) {
  for (const auto& entry : client_registry().get_clients()) {
    if (entry["conn"] == conn)
      return true;
  }
  return false;
}

// When the program ends, each device is told so with a close frame (1001, going away): those
// connected, and one that connects while the program winds down. A connection that never
// finishes its upgrade holds the wind-down no longer than its bound.
TEST_F(DeviceServer, DevicesAreClosedAsGoingAwayWhenTheProgramEnds) {
  const std::string going_away("\x03\xe9", 2);
  struct Welcome {
    ~Welcome() { client_registry().welcome_again(); }
  } welcome;
  testing::RawWsClient connected(server.port());
  ASSERT_EQ(connected.upgrade(), 101);
  ASSERT_TRUE(connected.read_type("hello"));
  testing::RawWsClient silent(server.port());  // connects and sends nothing
  ASSERT_TRUE(testing::eventually([&] { return registered(silent.conn()); }));

  block_on(close_devices_going_away(std::chrono::milliseconds(1000)));
  EXPECT_TRUE(registered(silent.conn())) << "the wait ended before its bound";
  EXPECT_EQ(close_status(connected), going_away);

  testing::RawWsClient late(server.port());
  ASSERT_EQ(late.upgrade(), 101);
  EXPECT_EQ(close_status(late), going_away);

  // A restart that failed: devices are kept again.
  client_registry().welcome_again();
  WsTestClient after(server.port());
  after.sync();
  EXPECT_TRUE(registered(after.conn()));
}

// A device that closes (as every WebSocket library does on an ordinary disconnect) is answered
// with a close frame of its status, so its library reports a clean close instead of 1006; one
// in standby as well.
TEST_F(DeviceServer, ADevicesCloseIsAnsweredSoItsLibrarySeesACleanClose) {
  for (const char* mode : {"normal", "standby"}) {
    testing::ChildOptions options;
    options.argv = {OSTREL_PYTHON3, OSTREL_CLOSING_DEVICE_PY, std::to_string(server.port()), mode};
    testing::ChildProcess device(std::move(options));
    const auto outcome = device.read_line(std::chrono::seconds(120));
    ASSERT_TRUE(outcome) << mode << ": the device printed nothing";
    EXPECT_EQ(Json::parse(*outcome), Json::parse(R"({"code":1000,"received":1000})")) << mode;
    EXPECT_EQ(device.wait(), 0) << mode;
  }
  bool seen_in_standby = false;
  for (const auto& event : server.app()->events_named("clients-changed")) {
    for (const auto& entry : Json::parse(event.payload))
      seen_in_standby = seen_in_standby || entry.value("standby", false);
  }
  EXPECT_TRUE(seen_in_standby);
}

TEST_F(DeviceServer, ClientListFollowsConnectInfoAndDisconnect) {
  const auto clients_events = [&] { return server.app()->events_named("clients-changed"); };
  auto first = std::make_unique<WsTestClient>(server.port());
  first->sync();
  WsTestClient second(server.port());
  second.sync();
  const std::string first_conn = first->conn();
  first->send(
      R"({"type":"client_info","payload":{"protocol":5,"name":"  Pixel  ","platform":"android"}})");
  first->sync();

  auto listed = client_registry().get_clients();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["conn"], first_conn);
  EXPECT_EQ(listed[0]["ip"], "127.0.0.1");
  EXPECT_EQ(listed[0]["name"], "Pixel");
  EXPECT_EQ(listed[1]["conn"], second.conn());
  EXPECT_EQ(Json::parse(clients_events().back().payload), listed);

  const auto counts = server.app()->events_named("client-count-changed");
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts.back().payload, R"({"count":2})");

  // The entry goes before its event is sent: wait for the event that lists one device.
  first.reset();
  EXPECT_TRUE(testing::eventually([&] {
    const auto events = clients_events();
    return Json::parse(events.back().payload).size() == 1u;
  }));
  EXPECT_EQ(Json::parse(clients_events().back().payload), client_registry().get_clients());
  EXPECT_TRUE(testing::eventually([&] {
    return server.app()->events_named("client-count-changed").back().payload == R"({"count":1})";
  }));
}

TEST_F(DeviceServer, VersionNoticesForOldApps) {
  const std::string too_old = ws_message_text(
      "toast",
      {{"error", "App trên thiết bị này đã quá cũ so với Companion. Hãy cập nhật app Ostrel."},
       {"kind", "error"}});
  const std::string older = ws_message_text(
      "toast", {{"error",
                 "App trên thiết bị này cũ hơn Companion, một số tính năng mới sẽ không chạy. "
                 "Hãy cập nhật app Ostrel."},
                {"kind", "info"}});
  const auto notices_after = [](WsTestClient& client, const std::string& info) {
    client.send(info);
    client.send(R"({"type":"ping"})");
    std::vector<std::string> toasts;
    while (auto text = client.read()) {
      if (text->find("\"pong\"") != std::string::npos)
        break;
      if (text->rfind(R"({"type":"toast")", 0) == 0)
        toasts.push_back(*text);
    }
    return toasts;
  };
  // The addresses warned are kept for the life of the process, which other tests' devices share:
  // these come from an address of this test's own, made of its server's port.
  const auto own_address = [&](int net) {
    return "127." + std::to_string(net) + "." + std::to_string(server.port() / 256) + "." +
           std::to_string(server.port() % 256);
  };
  const std::string address = own_address(1);
  WsTestClient first(server.port(), std::nullopt, address);
  WsTestClient second(server.port(), std::nullopt, address);
  const std::string v0_standby =
      R"({"type":"client_info","payload":{"protocol":0,"standby":true}})";
  const std::string v3 = R"({"type":"client_info","payload":{"protocol":3}})";
  const std::string v3_standby =
      R"({"type":"client_info","payload":{"protocol":3,"standby":true}})";

  EXPECT_EQ(notices_after(first, v0_standby), std::vector<std::string>{too_old});
  EXPECT_EQ(notices_after(first, v0_standby), std::vector<std::string>{too_old});
  EXPECT_TRUE(notices_after(first, v3_standby).empty());
  EXPECT_EQ(notices_after(first, v3), std::vector<std::string>{older});
  EXPECT_TRUE(notices_after(first, v3).empty());
  EXPECT_TRUE(notices_after(second, v3).empty()) << "once per IP address, not per connection";
  EXPECT_TRUE(
      notices_after(second, R"({"type":"client_info","payload":{"protocol":"3"}})").empty());

  // Every field may be left out, so no payload reads as an empty one: protocol 1, out of
  // standby. Each form comes from an address of its own, told once.
  const std::vector<std::pair<std::string, std::string>> empty_forms = {
      {own_address(2), R"({"type":"client_info"})"},
      {own_address(3), R"({"type":"client_info","payload":null})"},
      {own_address(4), R"(["client_info",null])"},
      {own_address(5), R"({"type":"client_info","payload":{}})"},
  };
  for (const auto& [from, info] : empty_forms) {
    WsTestClient device(server.port(), std::nullopt, from);
    EXPECT_TRUE(notices_after(device, v3_standby).empty()) << info;
    EXPECT_EQ(notices_after(device, info), std::vector<std::string>{older}) << info;
    const auto clients = client_registry().get_clients();
    const auto entry = std::find_if(clients.begin(), clients.end(),
                                    [&](const Json& c) { return c["conn"] == device.conn(); });
    ASSERT_NE(entry, clients.end()) << info;
    EXPECT_EQ((*entry)["standby"], false) << info;
  }
}

TEST_F(DeviceServer, BoardAndAccentRequests) {
  Json layout =
      normalize_layout(Json::parse(R"({"boards":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})"));
  ASSERT_TRUE(block_on(save_layout(*server.app(), layout)).has_value());
  const std::string before = server.config().read("layout.json");
  WsTestClient client(server.port());
  client.sync();

  client.send(R"({"type":"set_board","payload":{"boardId":"zz"}})");
  EXPECT_EQ(client.read_type("toast"),
            R"({"type":"toast","payload":{"error":"native.boardNotFound|zz","kind":"error"}})");
  client.send(R"({"type":"set_accent","payload":{"color":"#12G456"}})");
  EXPECT_EQ(client.read_type("toast"),
            R"({"type":"toast","payload":{"error":"native.invalidColor|#12G456","kind":"error"}})");
  EXPECT_EQ(server.config().read("layout.json"), before);

  client.send(R"({"type":"set_board","payload":{"boardId":"b"}})");
  auto switched = client.read_type("sync_layout");
  ASSERT_TRUE(switched);
  EXPECT_EQ(Json::parse(*switched)["payload"]["activeBoardId"], "b");
  client.send(R"({"type":"set_accent","payload":{"color":"#AbCdEf"}})");
  auto accented = client.read_type("sync_layout");
  ASSERT_TRUE(accented);
  EXPECT_EQ(Json::parse(*accented)["payload"]["accentColor"], "#AbCdEf");
  EXPECT_EQ((*load_layout(*server.app()))["boards"][1]["accentColor"], "#AbCdEf");
}

TEST(DeviceServerBind, APortInUseIsReportedAndBroadcastsAreDropped) {
  testing::TempConfig config;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0));
  const auto port = taken.local_endpoint().port();
  ASSERT_TRUE(block_on(write_server_config(config.config_dir(), ServerConfig{port, false, 8090}))
                  .has_value());
  auto app = std::make_shared<testing::RecordingApp>();

  ::testing::internal::CaptureStderr();
  block_on(run_ws_server(app));  // ends after the failed bind
  const std::string log = ::testing::internal::GetCapturedStderr();

  const std::string message = "Failed to bind WebSocket TCP port " + std::to_string(port) +
                              ": Address already in use (os error 98)";
  EXPECT_EQ(log, "[ws] " + message + "\n");
  auto errors = app->events_named("server-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload,
            R"({"port":)" + std::to_string(port) + R"(,"error":)" + Json(message).dump() + "}");
  auto status = read_ws_listener_status();
  EXPECT_FALSE(status.ready);
  EXPECT_FALSE(status.running_port);
  ASSERT_TRUE(status.bind_error);
  EXPECT_EQ(status.bind_error->port, port);
  EXPECT_EQ(status.bind_error->error, message);
}

// Raw TCP for the connection triage.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  }
  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  std::string read_all() {
    std::string answer;
    boost::system::error_code ec;
    char chunk[4096];
    for (;;) {
      auto n = socket_.read_some(boost::asio::buffer(chunk), ec);
      if (ec)
        break;
      answer.append(chunk, n);
    }
    return answer;
  }
  // What arrives until `marker` has been seen (or the connection ends).
  std::string read_until(std::string_view marker) {
    std::string answer;
    boost::system::error_code ec;
    char chunk[4096];
    while (answer.find(marker) == std::string::npos) {
      auto n = socket_.read_some(boost::asio::buffer(chunk), ec);
      if (ec)
        break;
      answer.append(chunk, n);
    }
    return answer;
  }
  std::string conn() const {
    auto local = socket_.local_endpoint();
    return "127.0.0.1:" + std::to_string(local.port());
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

TEST_F(DeviceServer, ABlobRequestSentInPiecesWithinTwoSecondsGoesToTheBlobEndpoint) {
  RawConnection connection(server.port());
  connection.send("GET /bl");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  connection.send("ob/0123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = connection.read_all();
  EXPECT_EQ(answer,
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 31\r\n"
            "Connection: close\r\n\r\n{\"error\":\"native.clipExpired|\"}");
  EXPECT_FALSE(testing::is_registered(connection.conn()));
}

// The request is read at once when it is all there; the rest of one that is not is waited for.
TEST_F(DeviceServer, AnUpgradeRequestSentInPiecesIsStillAccepted) {
  RawConnection connection(server.port());
  connection.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  ASSERT_TRUE(testing::eventually([&] { return testing::is_registered(connection.conn()); },
                                  std::chrono::seconds(10)));
  connection.send(
      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const std::string answer = connection.read_until("\"type\":\"hello\"");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << answer;
  EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos)
      << answer;
}

TEST_F(DeviceServer, ASilentConnectionBecomesADeviceAfterTwoSeconds) {
  RawConnection connection(server.port());
  const auto conn = connection.conn();
  EXPECT_TRUE(testing::eventually([&] { return testing::is_registered(conn); }));
}

}  // namespace
}  // namespace ostrel
