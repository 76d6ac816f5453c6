#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/layout_store.hpp"
#include "device/board_requests.hpp"
#include "device/ws_message.hpp"
#include "support/hub_probe.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

class BoardRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    Json layout = Json::parse(R"({
      "activeBoardId": "one",
      "boards": [
        {"id": "one", "name": "One", "rows": 2, "cols": 2, "accentColor": "#000000",
         "pages": [{"id": "p", "buttons": [{"id": "a"}]}]},
        {"id": "two", "name": "Two", "rows": 4, "cols": 5, "custom": {"k": 1},
         "pages": [{"id": "q", "buttons": [{"id": "b"}]}]}
      ]})");
    stored = normalize_layout(layout);
    ASSERT_TRUE(block_on(save_layout(*app, stored)).has_value());
    before = config.read("layout.json");
  }

  testing::TempConfig config;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  testing::HubProbe hub;
  Json stored;
  std::string before;
};

TEST_F(BoardRequests, SwitchSavesThenAnnouncesToThePageTheTrayAndEveryDevice) {
  ASSERT_TRUE(block_on(switch_board(app, "two")).has_value());
  auto saved = load_layout(*app);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["activeBoardId"], "two");
  EXPECT_EQ((*saved)["rows"], 4);
  EXPECT_EQ((*saved)["buttons"], Json::parse(R"([{"id":"b"}])"));
  EXPECT_EQ((*saved)["boards"][1]["custom"], Json::parse(R"({"k":1})"));

  auto events = app->events_named("board-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"("two")");
  EXPECT_EQ(app->tray_refreshes(), 1);
  EXPECT_EQ(hub.take(), std::vector<std::string>{ws_message_text("sync_layout", *saved)});
}

TEST_F(BoardRequests, SwitchToTheActiveOrAnUnknownBoardChangesNothing) {
  ASSERT_TRUE(block_on(switch_board(app, "one")).has_value());
  auto unknown = block_on(switch_board(app, "nine"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "native.boardNotFound|nine");
  EXPECT_EQ(config.read("layout.json"), before);
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(app->tray_refreshes(), 0);
  EXPECT_TRUE(hub.take().empty());
}

TEST_F(BoardRequests, SwitchOnAnUnreadableFileFindsNoBoard) {
  config.write("layout.json", "{broken");
  ASSERT_FALSE(load_layout(*app).has_value());  // the companion reads the file again
  auto result = block_on(switch_board(app, "one"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "native.boardNotFound|one");
  EXPECT_EQ(config.read("layout.json"), "{broken");
}

TEST_F(BoardRequests, DeviceSetBoardFailureIsAnErrorToastForAllDevices) {
  block_on(handle_set_board(app, "nine"));
  EXPECT_EQ(
      hub.take(),
      std::vector<std::string>{
          R"({"type":"toast","payload":{"error":"native.boardNotFound|nine","kind":"error"}})"});
}

TEST_F(BoardRequests, AccentIsStoredAsSentMirroredAnnouncedAndBroadcast) {
  block_on(handle_set_accent(app, std::string("#1a2B3c")));
  auto saved = load_layout(*app);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["boards"][0]["accentColor"], "#1a2B3c");
  EXPECT_EQ((*saved)["accentColor"], "#1a2B3c");
  EXPECT_FALSE((*saved)["boards"][1].contains("accentColor"));
  auto events = app->events_named("accent-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"("#1a2B3c")");
  EXPECT_EQ(app->tray_refreshes(), 0);
  EXPECT_EQ(hub.take(), std::vector<std::string>{ws_message_text("sync_layout", *saved)});

  block_on(handle_set_accent(app, std::nullopt));
  saved = load_layout(*app);
  EXPECT_TRUE((*saved)["boards"][0]["accentColor"].is_null());
  EXPECT_TRUE((*saved)["accentColor"].is_null());
  EXPECT_EQ(app->events_named("accent-changed").back().payload, R"("")");
  EXPECT_EQ(hub.take().size(), 1u);
}

TEST_F(BoardRequests, InvalidAccentIsAnErrorToastAndTheFileIsUntouched) {
  for (const char* color : {"#12345", "#1234567", "123456#", "1234567", "#12G456", "", "#ＡＢＣ"}) {
    block_on(handle_set_accent(app, std::string(color)));
    EXPECT_EQ(
        hub.take(),
        std::vector<std::string>{ws_message_text(
            "toast", {{"error", std::string("native.invalidColor|") + color}, {"kind", "error"}})})
        << color;
  }
  EXPECT_EQ(config.read("layout.json"), before);
  EXPECT_TRUE(app->events().empty());
}

// A device sees a layout only once it is on disk: when the save fails, the devices get the
// save's error and nothing else, and the page and the tray hear of no change.
TEST_F(BoardRequests, FailedSaveIsAnErrorToastAndNoLayoutGoesOut) {
  struct Case {
    const char* name;
    std::function<void()> request;
  };
  const Case cases[] = {
      {"set_accent", [&] { block_on(handle_set_accent(app, std::string("#abcdef"))); }},
      {"set_board", [&] { block_on(handle_set_board(app, "two")); }},
  };
  // The staging file's place is taken by a directory.
  std::filesystem::create_directories(config.file("layout.json.tmp"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.request();
    EXPECT_EQ(hub.take(),
              std::vector<std::string>{ws_message_text(
                  "toast", {{"error", "Failed staging layout file: Is a directory (os error 21)"},
                            {"kind", "error"}})});
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(app->tray_refreshes(), 0);
    EXPECT_EQ(config.read("layout.json"), before);
    EXPECT_EQ(current_layout(*app), stored) << "the unsaved change is not the current layout";
  }
}

// Another program's edit of "layout.json" is what the next board switch or accent change
// starts from, whether it replaced the file or rewrote it in place with the same size.
TEST_F(BoardRequests, ChangesStartFromTheFileAnotherProgramEdited) {
  const std::string edited = R"({"activeBoardId": "one", "boards": [
    {"id": "one", "name": "Edited", "pages": [{"id": "p", "buttons": [{"id": "a"}]}]},
    {"id": "three", "name": "Three", "pages": [{"id": "r", "buttons": [{"id": "c"}]}]}]})";
  const auto file = config.file("layout.json");
  const std::function<void()> edits[] = {
      [&] {
        config.write("staged.json", edited);
        std::filesystem::rename(config.file("staged.json"), file);
      },
      [&] {
        // Same file, same size; only its times tell.
        ASSERT_LT(edited.size(), before.size());
        const auto times = std::filesystem::last_write_time(file);
        config.write("layout.json", edited + std::string(before.size() - edited.size(), ' '));
        ASSERT_EQ(std::filesystem::file_size(file), before.size());
        std::filesystem::last_write_time(file, times + std::chrono::seconds(1));
      },
  };
  for (std::size_t way = 0; way < std::size(edits); ++way) {
    SCOPED_TRACE(way == 0 ? "replaced" : "rewritten in place");
    ASSERT_TRUE(block_on(save_layout(*app, stored)).has_value());
    before = config.read("layout.json");
    edits[way]();

    auto switched = block_on(switch_board(app, "three"));
    ASSERT_TRUE(switched.has_value()) << switched.error();
    block_on(handle_set_accent(app, std::string("#123456")));
    const Json saved = Json::parse(config.read("layout.json"));
    EXPECT_EQ(saved["activeBoardId"], "three");
    ASSERT_EQ(saved["boards"].size(), 2u);
    EXPECT_EQ(saved["boards"][0]["name"], "Edited");
    EXPECT_EQ(saved["boards"][1]["accentColor"], "#123456");
    EXPECT_EQ(current_layout(*app), saved);
    hub.take();
  }
}

TEST_F(BoardRequests, ConcurrentChangesAllLand) {
  // Each read-modify-write starts from what the previous one saved.
  std::vector<std::future<void>> pending;
  pending.push_back(asio::co_spawn(Runtime::instance().executor(),
                                   handle_set_accent(app, std::string("#111111")),
                                   asio::use_future));
  pending.push_back(asio::co_spawn(Runtime::instance().executor(), handle_set_board(app, "two"),
                                   asio::use_future));
  for (auto& p : pending)
    p.get();
  auto saved = load_layout(*app);
  EXPECT_EQ((*saved)["activeBoardId"], "two");
  // The accent went to whichever board was active when its turn came.
  const bool on_one = (*saved)["boards"][0]["accentColor"] == "#111111";
  const bool on_two = (*saved)["boards"][1].value("accentColor", Json()) == "#111111";
  EXPECT_TRUE(on_one != on_two);
}

}  // namespace
}  // namespace ostrel
