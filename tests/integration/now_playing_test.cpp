// Now playing end to end: stand-in MPRIS players on a private session bus, the companion's
// publisher reading them over D-Bus, and a device on the real WebSocket port receiving
// `now_playing` with the cover, while audio is captured from a private PulseAudio.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>

#include "actions/media_keys.hpp"
#include "audio/audio_capture.hpp"
#include "audio/audio_messages.hpp"
#include "audio/now_playing.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "platform/gtk/gtk_services.hpp"
#include "platform/image_codec.hpp"
#include "platform/linux/mpris_reader.hpp"
#include "support/cancellable_task.hpp"
#include "support/child_process.hpp"
#include "support/desktop_session.hpp"
#include "support/fake_mpris_player.hpp"
#include "support/pulse_server.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_config.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::CancellableTask;
using testing::FakeMprisPlayer;
using testing::FakeTrack;

// Bounds that only end a failing test; a loaded machine may need most of them.
constexpr auto kWait = 30s;

std::string png_file(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80)};
  auto png = encode_png(image);
  if (!png)
    throw std::runtime_error(png.error());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return "file://" + path.string();
}

class NowPlayingTest : public ::testing::Test {
 protected:
  NowPlayingTest() {
    install_image_codec(pixbuf_codec());
    cover_url_ = png_file(server_.config().root() / "cover.png", 600, 400);
  }

  ~NowPlayingTest() override {
    // The device and the publisher go before the capture they listen to.
    device_.reset();
    publisher_.reset();
    if (lease_)
      release_capture(*lease_);
  }

  // The player "fake" on the private bus, playing `track`.
  FakeMprisPlayer& play(const FakeTrack& track) {
    player_.emplace(bus_.address(), "fake");
    player_->set_track(track);
    player_->set_status("Playing");
    return *player_;
  }

  // The publisher reads the bus, a device connects and starts listening (the capture starts
  // and asks for a full publish); the first `now_playing` the device gets that shows `title`.
  // A player too busy to answer the publisher's first look is shown once it has answered one.
  Json listen(const std::string& title) {
    reader_.emplace(bus_.address());
    publisher_.emplace(publish_now_playing(*reader_, 1500ms));
    device_.emplace(server_.port());
    device_->sync();
    auto subscription = subscribe_capture();
    if (!subscription)
      throw std::runtime_error("no capture: " + subscription.error());
    lease_ = subscription->lease;
    const Json first = next_now_playing();
    if (first["title"] == title)
      return first;
    return now_playing_until([&](const Json& state) { return state["title"] == title; });
  }

  Json next_now_playing() {
    auto text = device_->read_type("now_playing", kWait);
    if (!text)
      throw std::runtime_error("no now_playing message");
    return Json::parse(*text)["payload"];
  }

  // The first `now_playing` from now on that `wanted` accepts (unchanged states are repeated,
  // so a bound on messages alone would not end a failing test).
  Json now_playing_until(const std::function<bool(const Json&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      Json payload = next_now_playing();
      if (wanted(payload))
        return payload;
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("no such now_playing message: last " + payload.dump());
    }
  }

  testing::PrivateSessionBus bus_;
  testing::PrivatePulseServer pulse_;
  testing::ServerFixture server_;
  std::string cover_url_;
  std::optional<std::uint64_t> lease_;
  std::optional<FakeMprisPlayer> player_;
  std::optional<MprisReader> reader_;
  std::optional<CancellableTask> publisher_;
  std::optional<testing::WsTestClient> device_;
};

TEST_F(NowPlayingTest, ADeviceSeesThePlayingPlayerWithItsCoverScaledDown) {
  FakeMprisPlayer stopped(bus_.address(), "aaa");  // listed first, but stopped
  stopped.set_track({"Other song", "Other", "", ""});
  stopped.set_status("Stopped");
  FakeMprisPlayer& player = play({"Song A", "Artist", "Album", cover_url_});
  const Json first = listen("Song A");
  EXPECT_EQ(first["artist"], "Artist");
  EXPECT_EQ(first["album"], "Album");
  EXPECT_EQ(first["playing"], true);
  ASSERT_TRUE(first.contains("artwork"));
  const auto cover = decode_base64(first["artwork"].get<std::string>());
  ASSERT_TRUE(cover);
  EXPECT_EQ(first["artworkId"], artwork_id(*cover));
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(cover->data()), cover->size());
  EXPECT_EQ(detect_image_format(bytes), ImageFormat::jpeg);
  auto image = decode_image(bytes);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 512u);
  EXPECT_EQ(image->height, 341u);  // 400 x 512 / 600, rounded

  // Asked again with nothing changed: at once, with the cover.
  device_->send(R"({"type":"get_now_playing"})");
  const Json asked = next_now_playing();
  EXPECT_EQ(asked["artwork"], first["artwork"]);

  // A pause goes out on the next poll with the same cover id and without the cover (a paused
  // player still comes before a stopped one).
  player.set_status("Paused");
  const Json paused_state = next_now_playing();
  EXPECT_EQ(paused_state["title"], "Song A");
  EXPECT_EQ(paused_state["playing"], false);
  EXPECT_EQ(paused_state["artworkId"], first["artworkId"]);
  EXPECT_FALSE(paused_state.contains("artwork"));
}

// Play/pause, next and previous from a device go over D-Bus to the player that now playing
// shows; the media key is pressed for the other actions, and for these only when no player
// is on the bus.
TEST_F(NowPlayingTest, MediaControlReachesTheShownPlayerAndPressesTheKeyOnlyWithoutOne) {
  std::optional<FakeMprisPlayer> stopped(std::in_place, bus_.address(), "aaa");  // listed first
  stopped->set_track({"Other", "", "", ""});
  FakeMprisPlayer& player = play({"Song A", "Artist", "Album", ""});
  player.set_next_track({"Song B", "Artist", "Album", cover_url_});
  std::mutex lock;
  std::vector<std::string> pressed;
  const auto pressed_keys = [&] {
    std::lock_guard guard(lock);
    return pressed;
  };
  register_audio_messages([&](AppHandle&, const std::string& action) {
    return send_media_key(*reader_, action, [&, action]() -> Task<Status> {
      std::lock_guard guard(lock);
      pressed.push_back(action);
      co_return Status{};
    });
  });
  const Json first = listen("Song A");
  EXPECT_EQ(first["playing"], true);

  device_->send(R"({"type":"media_control","payload":{"action":"play_pause"}})");
  Json after = now_playing_until([](const Json& state) { return state["playing"] == false; });
  EXPECT_EQ(after["title"], "Song A");
  EXPECT_EQ(player.play_pause_calls(), 1);

  device_->send(R"({"type":"media_control","payload":{"action":"next"}})");
  device_->send(R"({"type":"media_control","payload":{}})");  // no action: ignored
  after = now_playing_until([](const Json& state) { return state["title"] != "Song A"; });
  EXPECT_EQ(after["title"], "Song B");
  EXPECT_TRUE(after.contains("artwork"));  // a new cover goes out in full

  device_->send(R"({"type":"media_control","payload":{"action":"prev"}})");
  device_->send(R"({"type":"media_control","payload":{"action":"volume_up"}})");
  ASSERT_TRUE(testing::eventually([&] { return player.previous_calls() == 1; }));
  ASSERT_TRUE(testing::eventually([&] { return pressed_keys().size() == 1; }));
  EXPECT_EQ(pressed_keys(), std::vector<std::string>{"volume_up"});
  EXPECT_EQ(player.next_calls(), 1);
  EXPECT_EQ(stopped->play_pause_calls() + stopped->next_calls() + stopped->previous_calls(), 0);

  // No player left on the bus: the key is what remains.
  stopped.reset();
  player_.reset();
  device_->send(R"({"type":"media_control","payload":{"action":"play_pause"}})");
  ASSERT_TRUE(testing::eventually([&] { return pressed_keys().size() == 2; }));
  EXPECT_EQ(pressed_keys().back(), "play_pause");
}

// mpv with its MPRIS plugin, playing a tone into a private PulseAudio and seen on a private
// session bus: play/pause from the companion pauses it and plays it again, with no key
// pressed; `playerctl` tells what mpv says its status is.
TEST(MediaKeysToPlayers, PlayPauseReachesMpv) {
  if (!std::filesystem::exists("/usr/lib/mpv-mpris/mpris.so") ||
      testing::run_command(
          {"sh", "-c", "command -v mpv && command -v playerctl && command -v sox"}) != 0)
    GTEST_SKIP() << "needs mpv, mpv-mpris, playerctl and sox";
  testing::TempConfig config;
  testing::PrivateSessionBus bus;
  testing::PrivatePulseServer pulse;
  const auto tone = config.root() / "tone.wav";
  ASSERT_EQ(testing::run_command({"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth",
                                  "5", "sine", "440"}),
            0);
  testing::ChildProcess mpv({.argv = {"mpv", "--no-video", "--no-terminal", "--loop-file=inf",
                                      "--ao=pulse", tone.string()},
                             .environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                             .discard_output = true,
                             .grace_before_kill = 5s});
  const auto status = [&] {
    std::string output;
    testing::run_command(
        {"env", "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "playerctl", "--player=mpv", "status"},
        &output);
    return output.substr(0, output.find('\n'));
  };
  const auto status_becomes = [&](const std::string& wanted) {
    return testing::eventually([&] { return status() == wanted; }, kWait, 50ms);
  };
  ASSERT_TRUE(status_becomes("Playing")) << status();

  MprisReader reader(bus.address());
  int keys = 0;
  const auto press_key = [&]() -> Task<Status> {
    ++keys;
    co_return Status{};
  };
  for (const char* wanted : {"Paused", "Playing"}) {
    auto sent = block_on(send_media_key(reader, "play_pause", press_key));
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_TRUE(status_becomes(wanted)) << status();
  }
  EXPECT_EQ(keys, 0);
}

// What now playing shows after a look at the players: "Playing Song B", or "nothing".
std::string shown_by(NowPlayingSource& players) {
  auto info = players.read();
  return info ? std::string(info->playing ? "Playing " : "Paused ") + info->title : "nothing";
}

// Whether a look comes to show `wanted`. A look shows a player as it last answered when it is
// too busy to answer in time (and not at all before its first answer): on a loaded machine
// what a player says now may take a few looks to show.
bool comes_to_show(NowPlayingSource& players, const std::string& wanted) {
  return testing::eventually([&] { return shown_by(players) == wanted; }, kWait, 20ms);
}

// A player that is busy for longer than a look waits for its answer is taken as it last
// answered: now playing keeps showing it, and once it answers again it has not started playing
// anew, so the keys stay with the player now playing shows.
TEST(BusyPlayers, AreTakenAsTheyLastAnsweredAndTheKeysGoWhereNowPlayingShows) {
  testing::PrivateSessionBus bus;
  const auto player = [&](const std::string& name, const std::string& title, const char* status) {
    auto made = std::make_unique<FakeMprisPlayer>(bus.address(), name);
    made->set_track({title, "Artist", "Album", ""});
    made->set_status(status);
    return made;
  };
  auto a = player("aaa", "Song A", "Paused");
  auto b = player("bbb", "Song B", "Playing");
  MprisReader reader(bus.address());
  ASSERT_TRUE(comes_to_show(reader, "Playing Song B")) << shown_by(reader);

  b->stop_answering();
  EXPECT_EQ(shown_by(reader), "Playing Song B");
  auto c = player("ccc", "Song C", "Playing");
  ASSERT_TRUE(comes_to_show(reader, "Playing Song C")) << shown_by(reader);
  b->answer_again();

  int keys = 0;
  auto sent = block_on(send_media_key(reader, "play_pause", [&keys]() -> Task<Status> {
    ++keys;
    co_return Status{};
  }));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(c->play_pause_calls(), 1);
  EXPECT_EQ(a->play_pause_calls() + b->play_pause_calls(), 0);
  EXPECT_TRUE(comes_to_show(reader, "Paused Song C")) << shown_by(reader);
  EXPECT_EQ(keys, 0);
}

// A player that starts after now playing last looked is shown at the next look; a key pressed
// meanwhile goes to the player the device shows, as the device's user meant.
TEST(BusyPlayers, AKeyBeforeTheNextLookGoesToThePlayerShownNotOneThatStartedSince) {
  testing::PrivateSessionBus bus;
  FakeMprisPlayer shown_player(bus.address(), "aaa");
  shown_player.set_track({"Song A", "Artist", "Album", ""});
  shown_player.set_status("Playing");
  MprisReader reader(bus.address());
  ASSERT_TRUE(comes_to_show(reader, "Playing Song A")) << shown_by(reader);

  FakeMprisPlayer started(bus.address(), "bbb");
  started.set_track({"Song B", "Artist", "Album", ""});
  started.set_status("Playing");
  auto sent = block_on(send_media_key(reader, "play_pause", []() -> Task<Status> {
    co_return fail("no key is pressed while players are there");
  }));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(shown_player.play_pause_calls(), 1);
  EXPECT_EQ(started.play_pause_calls(), 0);
  EXPECT_TRUE(comes_to_show(reader, "Playing Song B")) << shown_by(reader);
}

// Two or three mpv players with the MPRIS plugin on a private session bus, each asked over
// D-Bus what it says of itself.
class MpvPlayers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/lib/mpv-mpris/mpris.so") ||
        testing::run_command({"sh", "-c", "command -v mpv && command -v sox"}) != 0)
      GTEST_SKIP() << "needs mpv, mpv-mpris and sox";
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(connection_, nullptr) << error->message;
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  void TearDown() override {
    players_.clear();
    if (connection_)
      g_object_unref(connection_);
  }

  // Starts mpv on tones named `files` (made here), paused or playing; the bus name it took
  // once it says it is in that state.
  std::string start(const std::vector<std::string>& files, bool paused) {
    const auto before = names();
    std::vector<std::string> argv = {"mpv", "--no-video", "--no-terminal", "--ao=null",
                                     "--loop-file=inf"};
    if (paused)
      argv.push_back("--pause");
    for (const auto& file : files) {
      const auto path = config_.root() / file;
      if (!std::filesystem::exists(path))
        testing::run_command(
            {"sox", "-n", "-r", "48000", "-c", "2", path.string(), "synth", "5", "sine", "440"});
      argv.push_back(path.string());
    }
    players_.push_back(std::make_unique<testing::ChildProcess>(
        testing::ChildOptions{.argv = argv,
                              .environment = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}},
                              .discard_output = true,
                              .grace_before_kill = 5s}));
    std::string name;
    const bool appeared = testing::eventually(
        [&] {
          for (const auto& now : names()) {
            if (std::find(before.begin(), before.end(), now) == before.end())
              name = now;
          }
          return !name.empty();
        },
        kWait, 20ms);
    if (!appeared || !becomes(name, paused ? "Paused" : "Playing", files.front()))
      throw std::runtime_error("mpv did not come up on the bus");
    return name;
  }

  std::vector<std::string> names() {
    std::vector<std::string> found;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
      return found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const gchar* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (std::string_view(name).starts_with("org.mpris.MediaPlayer2."))
        found.emplace_back(name);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return found;
  }

  // "Playing a1.wav": the player's PlaybackStatus and title as it answers now.
  std::string says(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, name.c_str(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
        "GetAll", g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
      return "no answer";
    GVariant* properties = g_variant_get_child_value(reply, 0);
    const gchar* status = "";
    g_variant_lookup(properties, "PlaybackStatus", "&s", &status);
    std::string said = status;
    if (GVariant* metadata =
            g_variant_lookup_value(properties, "Metadata", G_VARIANT_TYPE("a{sv}"))) {
      const gchar* title = "";
      g_variant_lookup(metadata, "xesam:title", "&s", &title);
      said += std::string(" ") + title;
      g_variant_unref(metadata);
    }
    g_variant_unref(properties);
    g_variant_unref(reply);
    return said;
  }

  // Waits until the player says it is in `status` on `title`.
  bool becomes(const std::string& name, const std::string& status, const std::string& title) {
    return testing::eventually([&] { return says(name) == status + " " + title; }, kWait, 20ms);
  }

  std::string shown() { return shown_by(reader_); }

  void press(const char* action) {
    auto sent = block_on(send_media_key(reader_, action, [this]() -> Task<Status> {
      ++keys_;
      co_return Status{};
    }));
    ASSERT_TRUE(sent.has_value()) << sent.error();
  }

  testing::TempConfig config_;
  testing::PrivateSessionBus bus_;
  GDBusConnection* connection_ = nullptr;
  std::vector<std::unique_ptr<testing::ChildProcess>> players_;
  MprisReader reader_{bus_.address()};
  int keys_ = 0;
};

// A paused player listed first and a playing one: play/pause pauses the playing one, and the
// keys stay with it (next, play/pause again) while the other stays paused; a third player
// that starts playing takes them over; one that goes away gives them back.
TEST_F(MpvPlayers, MediaKeysStayWithThePlayerTheyPausedUntilAnotherStarts) {
  const std::string a = start({"a1.wav", "a2.wav"}, true);
  const std::string b = start({"b1.wav", "b2.wav"}, false);
  ASSERT_LT(a, b) << "the paused player must come first by bus name";
  ASSERT_TRUE(comes_to_show(reader_, "Playing b1.wav")) << shown();

  press("play_pause");
  ASSERT_TRUE(becomes(b, "Paused", "b1.wav")) << says(b);
  EXPECT_TRUE(comes_to_show(reader_, "Paused b1.wav")) << shown();

  press("next");
  ASSERT_TRUE(becomes(b, "Paused", "b2.wav")) << says(b);
  press("play_pause");
  ASSERT_TRUE(becomes(b, "Playing", "b2.wav")) << says(b);
  EXPECT_EQ(says(a), "Paused a1.wav");
  EXPECT_TRUE(comes_to_show(reader_, "Playing b2.wav")) << shown();

  const std::string c = start({"c.wav"}, false);
  ASSERT_TRUE(comes_to_show(reader_, "Playing c.wav")) << shown();
  press("play_pause");
  ASSERT_TRUE(becomes(c, "Paused", "c.wav")) << says(c);
  EXPECT_EQ(says(b), "Playing b2.wav");
  EXPECT_TRUE(comes_to_show(reader_, "Paused c.wav")) << shown();

  // c goes: the playing player is shown again, and the keys reach it.
  players_.back()->terminate(5s);
  ASSERT_TRUE(testing::eventually([&] { return names().size() == 2; }, kWait, 20ms));
  EXPECT_TRUE(comes_to_show(reader_, "Playing b2.wav")) << shown();
  press("play_pause");
  ASSERT_TRUE(becomes(b, "Paused", "b2.wav")) << says(b);
  EXPECT_EQ(says(a), "Paused a1.wav");
  EXPECT_EQ(keys_, 0);
}

}  // namespace
}  // namespace ostrel
