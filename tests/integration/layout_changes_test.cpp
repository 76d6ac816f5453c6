// Board and accent changes sent by real devices over loopback: how often a burst is saved and
// sent, and what a device hears while "layout.json" cannot be read.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "device/ws_message.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::WsTestClient;

class LayoutChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    const Json layout = normalize_layout(Json::parse(
        R"({"boards":[{"id":"a","name":"A","pages":[{"id":"p","buttons":[{"id":"x"}]}]},
                      {"id":"b","name":"B"}]})"));
    ASSERT_TRUE(block_on(save_layout(*server.app(), layout)).has_value());
    stored = server.config().read("layout.json");
  }

  testing::ServerFixture server;
  std::string stored;
};

std::string accent_of(const std::string& sync_layout) {
  const Json payload = Json::parse(sync_layout)["payload"];
  return payload["accentColor"].is_string() ? payload["accentColor"].get<std::string>() : "";
}

// Reads layouts until one carries the colour; how many came, none when it never did.
std::optional<int> layouts_until(WsTestClient& device, const std::string& colour) {
  for (int layouts = 1;; ++layouts) {
    auto layout = device.read_type("sync_layout");
    if (!layout)
      return std::nullopt;
    if (accent_of(*layout) == colour)
      return layouts;
  }
}

// Only the newest accent matters: the changes that arrive while one is saved and sent are
// merged, so a burst costs a few saves and layouts, and each device ends with the last one.
TEST_F(LayoutChanges, ABurstOfAccentsIsSavedAndSentAFewTimesAndTheLastWins) {
  constexpr int kBurst = 300;
  WsTestClient sender(server.port());
  WsTestClient listener(server.port());
  sender.sync();
  listener.sync();
  std::string last;
  for (int i = 1; i <= kBurst; ++i) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", i);
    last = colour;
    sender.send(R"({"type":"set_accent","payload":{"color":")" + last + "\"}}");
  }
  const auto heard = layouts_until(listener, last);
  ASSERT_TRUE(heard.has_value());
  EXPECT_LT(*heard, kBurst / 10);
  EXPECT_TRUE(layouts_until(sender, last).has_value());
  const Json saved = Json::parse(server.config().read("layout.json"));
  EXPECT_EQ(saved["accentColor"], last);
  EXPECT_EQ(saved["boards"][0]["accentColor"], last);
}

// Another program writing "layout.json" in place leaves it half written for a while: a
// device's change then is refused to that device, and the file keeps its bytes.
TEST_F(LayoutChanges, WhileTheFileIsHalfWrittenADevicesChangesAreRefusedAndWriteNothing) {
  WsTestClient device(server.port());
  device.sync();
  const std::string half = stored.substr(0, stored.size() / 2);
  server.config().write("layout.json", half);
  device.send(R"({"type":"set_accent","payload":{"color":"#abcdef"}})");
  device.send(R"({"type":"set_board","payload":{"boardId":"b"}})");
  const std::string refusal = ws_message_text(
      "toast",
      {{"error", "native.layoutUnreadableChange|" + server.config().file("layout.json").string()},
       {"kind", "error"}});
  for (const char* request : {"set_accent", "set_board"}) {
    SCOPED_TRACE(request);
    // A change that went through would send the layout instead.
    std::optional<std::string> answer;
    while ((answer = device.read()) && !answer->starts_with(R"({"type":"toast")") &&
           !answer->starts_with(R"({"type":"sync_layout")")) {
    }
    EXPECT_EQ(answer, refusal);
  }
  EXPECT_EQ(server.config().read("layout.json"), half);
}

// The layout a device is sent when it connects, as the companion sends every layout.
std::string sync_layout_of(const Json& document) {
  return ws_message_text("sync_layout", normalize_layout(document));
}

// A device that connects while the file is half written is sent the last layout the companion
// saved or read, not the built-in default: it keeps drawing the user's boards.
TEST_F(LayoutChanges, ADeviceThatConnectsWhileTheFileIsHalfWrittenGetsTheLastLayoutSavedOrRead) {
  const std::string saved = sync_layout_of(Json::parse(stored));
  const std::string half = stored.substr(0, stored.size() / 2);
  server.config().write("layout.json", half);
  EXPECT_EQ(WsTestClient(server.port()).read_type("sync_layout"), saved) << "after a save";

  // Another program's older one-board file, read whole when a device connects.
  const std::string other = R"({"rows":2,"cols":2,"buttons":[{"id":"y","label":"Y"}]})";
  server.config().write("layout.json", other);
  EXPECT_EQ(WsTestClient(server.port()).read_type("sync_layout"),
            sync_layout_of(Json::parse(other)));
  server.config().write("layout.json", other.substr(0, other.size() / 2));
  EXPECT_EQ(WsTestClient(server.port()).read_type("sync_layout"),
            sync_layout_of(Json::parse(other)))
      << "after a read";
}

// With no layout read or saved yet, it is the default in the same form: with its board.
TEST(LayoutUnreadableFromTheStart, ADeviceGetsTheDefaultWithItsBoard) {
  testing::ServerFixture server;
  server.config().write("layout.json", R"({"activeBoardId":"a","boards":[{"id":"a","na)");
  EXPECT_EQ(WsTestClient(server.port()).read_type("sync_layout"), sync_layout_of(default_layout()));
}

}  // namespace
}  // namespace ostrel
