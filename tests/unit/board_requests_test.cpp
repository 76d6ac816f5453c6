#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "core/layout_store.hpp"
#include "device/board_requests.hpp"
#include "device/session_outbox.hpp"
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

  // A device's request, once applied.
  void set_accent(std::optional<std::string> color) {
    block_on(handle_set_accent(app, std::move(color)));
    block_on(layout_changes_applied());
  }
  void set_board(std::string board_id) {
    block_on(handle_set_board(app, std::move(board_id)));
    block_on(layout_changes_applied());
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

// While "layout.json" cannot be read (another program is half way through writing it), a
// change would start from the default layout and write it over the user's boards: each one is
// refused instead, to the device that asked or to the awaiting caller, and nothing is written.
TEST_F(BoardRequests, ChangesWhileTheFileCannotBeReadAreRefusedAndWriteNothing) {
  const std::string refusal =
      "native.layoutUnreadableChange|" + config.file("layout.json").string();
  struct Case {
    const char* name;
    std::function<void(const SessionOutbox& device)> request;
  };
  const Case requests[] = {
      {"device set_accent",
       [&](const SessionOutbox& device) {
         block_on(handle_set_accent(app, std::string("#abcdef"), device));
       }},
      {"device set_board",
       [&](const SessionOutbox& device) { block_on(handle_set_board(app, "two", device)); }},
      {"device accent reset",
       [&](const SessionOutbox& device) {
         block_on(handle_set_accent(app, std::nullopt, device));
       }},
  };
  for (const std::string& broken : {before.substr(0, before.size() / 2), std::string("{broken")}) {
    config.write("layout.json", broken);
    for (const auto& c : requests) {
      SCOPED_TRACE(std::string(c.name) + " on " + broken.substr(0, 20));
      auto device = SessionOutboxQueue::create();
      c.request(device);
      block_on(layout_changes_applied());
      EXPECT_EQ(block_on(device->pop()),
                ws_message_text("toast", {{"error", refusal}, {"kind", "error"}}));
      EXPECT_EQ(config.read("layout.json"), broken);
      EXPECT_TRUE(hub.take().empty()) << "no other device hears of it";
    }
    auto switched = block_on(switch_board(app, "two"));
    ASSERT_FALSE(switched.has_value());
    EXPECT_EQ(switched.error(), refusal);
    EXPECT_EQ(config.read("layout.json"), broken);
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(app->tray_refreshes(), 0);
  }
  // Once the file reads again, changes start from it.
  config.write("layout.json", before);
  set_board("two");
  EXPECT_EQ(Json::parse(config.read("layout.json"))["activeBoardId"], "two");
}

// The toast quotes the start of the id alone: a device's id of megabytes would otherwise go
// to every device.
TEST_F(BoardRequests, DeviceSetBoardFailureIsAnErrorToastForAllDevices) {
  const std::string ids[] = {"nine", std::string(500, 'n'), std::string(4 << 20, 'n')};
  for (const auto& id : ids) {
    set_board(id);
    EXPECT_EQ(
        hub.take(),
        std::vector<std::string>{ws_message_text(
            "toast", {{"error", "native.boardNotFound|" + id.substr(0, 128)}, {"kind", "error"}})})
        << id.size();
  }
  EXPECT_EQ(config.read("layout.json"), before);
}

TEST_F(BoardRequests, AccentIsStoredAsSentMirroredAnnouncedAndBroadcast) {
  set_accent("#1a2B3c");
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

  set_accent(std::nullopt);
  saved = load_layout(*app);
  EXPECT_TRUE((*saved)["boards"][0]["accentColor"].is_null());
  EXPECT_TRUE((*saved)["accentColor"].is_null());
  EXPECT_EQ(app->events_named("accent-changed").back().payload, R"("")");
  EXPECT_EQ(hub.take().size(), 1u);
}

TEST_F(BoardRequests, InvalidAccentIsAnErrorToastAndTheFileIsUntouched) {
  for (const char* color : {"#12345", "#1234567", "123456#", "1234567", "#12G456", "", "#ＡＢＣ"}) {
    set_accent(color);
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
      {"set_accent", [&] { set_accent("#abcdef"); }},
      {"set_board", [&] { set_board("two"); }},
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
    set_accent("#123456");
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
  block_on(layout_changes_applied());
  auto saved = load_layout(*app);
  EXPECT_EQ((*saved)["activeBoardId"], "two");
  // The accent went to whichever board was active when its turn came.
  const bool on_one = (*saved)["boards"][0]["accentColor"] == "#111111";
  const bool on_two = (*saved)["boards"][1].value("accentColor", Json()) == "#111111";
  EXPECT_TRUE(on_one != on_two);
}

// Changes asked together are applied in the order asked, whether they are saved one by one
// or together: each accent lands on the board that was active when it was asked.
TEST_F(BoardRequests, ChangesAskedTogetherApplyInTheOrderAsked) {
  using Change = std::pair<const char*, std::optional<std::string>>;  // "accent" or "board"
  struct Case {
    const char* name;
    std::vector<Change> changes;
    const char* active;
    Json accent_one;
    Json accent_two;
    std::vector<std::string> events;  // a run of accent events counts as its last
  };
  const Case cases[] = {
      {"accent, switch, accent",
       {{"accent", "#111111"}, {"board", "two"}, {"accent", "#222222"}},
       "two",
       "#111111",
       "#222222",
       {R"(accent-changed "#111111")", R"(board-changed "two")", R"(accent-changed "#222222")"}},
      {"accents in a row",
       {{"accent", "#111111"}, {"accent", "#222222"}, {"accent", "#333333"}},
       "one",
       "#333333",
       nullptr,
       {R"(accent-changed "#333333")"}},
      {"there and back, then an accent",
       {{"board", "two"}, {"board", "one"}, {"accent", "#444444"}},
       "one",
       "#444444",
       nullptr,
       {R"(board-changed "two")", R"(board-changed "one")", R"(accent-changed "#444444")"}},
      {"an unknown board between accents",
       {{"accent", "#555555"}, {"board", "nine"}, {"accent", std::nullopt}},
       "one",
       nullptr,
       nullptr,
       {R"(accent-changed "")"}},
      {"the same switch twice, then a reset",
       {{"accent", "#666666"}, {"board", "two"}, {"board", "two"}, {"accent", std::nullopt}},
       "two",
       "#666666",
       nullptr,
       {R"(accent-changed "#666666")", R"(board-changed "two")", R"(accent-changed "")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config.write("layout.json", before);
    ASSERT_TRUE(load_layout(*app).has_value());
    app->forget_events();
    for (const auto& [kind, value] : c.changes) {
      if (std::string_view(kind) == "accent")
        block_on(handle_set_accent(app, value));
      else
        block_on(handle_set_board(app, *value));
    }
    block_on(layout_changes_applied());
    const Json saved = Json::parse(config.read("layout.json"));
    EXPECT_EQ(saved["activeBoardId"], c.active);
    EXPECT_EQ(saved["boards"][0]["accentColor"], c.accent_one);
    EXPECT_EQ(saved["boards"][1].value("accentColor", Json()), c.accent_two);
    std::vector<std::string> events;
    for (const auto& event : app->events()) {
      std::string line = event.name + " " + event.payload;
      if (!events.empty() && event.name == "accent-changed" &&
          events.back().starts_with("accent-changed")) {
        events.back() = std::move(line);
      } else {
        events.push_back(std::move(line));
      }
    }
    EXPECT_EQ(events, c.events);
    const auto sent = hub.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), ws_message_text("sync_layout", saved));
  }
}

// A burst of accents costs a few saves and layouts, not one each, and the last one asked is
// what the file, the page and the devices end with.
TEST_F(BoardRequests, ABurstOfAccentsIsSavedAFewTimesAndTheLastWins) {
  constexpr int kBurst = 200;
  std::string last;
  for (int i = 1; i <= kBurst; ++i) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", i);
    last = colour;
    block_on(handle_set_accent(app, last));
  }
  block_on(layout_changes_applied());
  const Json saved = Json::parse(config.read("layout.json"));
  EXPECT_EQ(saved["accentColor"], last);
  const auto events = app->events_named("accent-changed");
  ASSERT_FALSE(events.empty());
  EXPECT_LT(events.size(), kBurst / 4u);
  EXPECT_EQ(events.back().payload, "\"" + last + "\"");
  const auto sent = hub.take();
  ASSERT_FALSE(sent.empty());
  EXPECT_LT(sent.size(), kBurst / 4u);
  EXPECT_EQ(sent.back(), ws_message_text("sync_layout", saved));
}

}  // namespace
}  // namespace ostrel
