// Device requests that reach the volume and the sound store, over a real WebSocket session.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "support/fake_programs.hpp"
#include "support/pulse_server.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::WsTestClient;

// Sends requests as WebSocket clients of a running server and checks their effects outside the
// socket as well as the replies. The volume test sets a level on a private PulseAudio server and
// expects two connected clients to receive the same text when one of them asks. The upload test
// saves a layout first, then sends one upload at a time and follows each to its outcome: an error
// toast for the sender, or a recorded `sound-imported` event with a path in the sounds folder. The
// cases share one server and one folder, so the closing checks depend on their order.
TEST(DeviceRequests, GetMasterVolumeTellsEveryDevice) {
  testing::PrivatePulseServer pulse;
  pulse.pactl({"set-sink-volume", "@DEFAULT_SINK@", "30%"});
  testing::ServerFixture server;
  WsTestClient asking(server.port());
  WsTestClient other(server.port());
  other.sync();

  asking.send(R"({"type":"get_master_volume"})");
  // The digits are 0.3 held as a 32-bit float and printed as a double, so a volume carried as a
  // double would print 0.3 and fail the comparison.
  const std::string expected =
      R"({"type":"master_volume","payload":{"volume":0.30000001192092896}})";
  EXPECT_EQ(asking.read_type("master_volume"), expected);
  EXPECT_EQ(other.read_type("master_volume"), expected);
}

// A device may give a saved sound button a sound, never another kind of button a file it sent
// (the page writes the stored path into every button with the id), and the stored file keeps
// a sound extension whatever name the device gives it.
TEST(DeviceRequests, SoundUploadsReachSavedSoundButtonsOnlyAndKeepASoundExtension) {
  testing::ServerFixture server;
  testing::FakePrograms fakes;
  fakes.add("gst-play-1.0");
  // The id `twice` names a sound button on one board and an app button on the other, so a lookup
  // that stops at the first match would wrongly accept it. `ghost`, used below, is in neither
  // board.
  const Json layout = Json::parse(R"({"boards":[
      {"id":"b1","pages":[{"id":"p1","buttons":[
        {"id":"launch","actionType":"app","appPath":"/usr/bin/true"},
        {"id":"run","actionType":"command","commandValue":"echo hi"},
        {"id":"keys","actionType":"shortcut","shortcutValue":"Ctrl+C"},
        {"id":"snd","actionType":"sound","appPath":"/tmp/ding.wav"},
        {"id":"twice","actionType":"sound"}]}]},
      {"id":"b2","pages":[{"id":"p2","buttons":[
        {"id":"twice","actionType":"app","appPath":"/usr/bin/true"}]}]}]})");
  ASSERT_TRUE(block_on(save_layout(*server.app(), layout)));
  WsTestClient device(server.port());

  const std::string not_sound = "native.soundUploadNotSoundButton|";
  const std::string unsupported = "Unsupported sound file type";
  struct Case {
    std::string id;
    std::string name;
    std::string error;      // the toast's text; empty when the upload is stored
    std::string extension;  // of the stored file
  };
  // Names with an embedded NUL are built with an explicit length, since a plain literal would end
  // at the NUL: `x.sh\0.flac` is 10 bytes. The last accepted case must stay the `.aac` one, which
  // the check of the remaining file relies on.
  const std::vector<Case> cases = {
      {"launch", "song.mp3", not_sound, ""},
      {"run", "song.mp3", not_sound, ""},
      {"keys", "song.mp3", not_sound, ""},
      {"twice", "song.mp3", not_sound, ""},
      {"ghost", "song.mp3", "native.soundButtonNotSaved|", ""},
      {"snd", "song.mp3", "", "mp3"},
      {"snd", "Voice Memo.M4A", "", "m4a"},
      {"snd", "../../.config/autostart/x.wav", "", "wav"},
      {"snd", "x.sh.ogg", "", "ogg"},
      {"snd", std::string("x.sh\0.flac", 10), "", "flac"},
      {"snd", std::string(5000, 'a') + ".aac", "", "aac"},
      {"snd", "x.desktop", unsupported, ""},
      {"snd", "x.sh", unsupported, ""},
      {"snd", "x.mp3.sh", unsupported, ""},
      {"snd", std::string("x.mp3\0.sh", 9), unsupported, ""},
      {"snd", std::string("x.mp3\0", 6), unsupported, ""},
      {"snd", "x.mp3/..", unsupported, ""},
      {"snd", "..", unsupported, ""},
      {"snd", ".mp3", unsupported, ""},
      {"snd", "noextension", unsupported, ""},
      {"snd", "x." + std::string(300, 'm'), unsupported, ""},
      {"snd", "", unsupported, ""},
  };
  const auto sounds = server.config().config_dir() / "sounds";
  std::size_t stored = 0;
  for (const auto& c : cases) {
    const Json upload{{"type", "sound_upload"},
                      {"payload", {{"buttonId", c.id}, {"name", c.name}, {"data", "UklGRg=="}}}};
    device.send(to_compact_json(upload));
    // Writing the name as JSON makes a NUL visible in a failure message, and the cut at 60
    // characters keeps the 5000-letter name short.
    const std::string what = c.id + " " + to_compact_json(Json(c.name)).substr(0, 60);
    if (!c.error.empty()) {
      const Json toast{{"buttonId", c.id}, {"error", c.error}, {"kind", "error"}};
      EXPECT_EQ(device.read_type("toast"),
                R"({"type":"toast","payload":)" + to_compact_json(toast) + "}")
          << what;
      continue;
    }
    ++stored;
    // The wait is for an exact count, so an event from an earlier refused upload would overshoot
    // it and fail here. It must pass before `back()` can be taken as this upload's event.
    ASSERT_TRUE(testing::eventually([&] {
      return server.app()->events_named("sound-imported").size() == stored;
    })) << what;
    const auto imported = parse_json(server.app()->events_named("sound-imported").back().payload);
    ASSERT_TRUE(imported) << what;
    EXPECT_EQ((*imported)["buttonId"], "snd") << what;
    const std::filesystem::path path = (*imported)["path"].get<std::string>();
    // This catches a name such as `../../.config/autostart/x.wav` steering the file out of the
    // folder.
    EXPECT_EQ(path.parent_path(), sounds) << what;
    EXPECT_TRUE(
        std::regex_match(path.filename().string(), std::regex("snd-[0-9]+\\." + c.extension)))
        << what << ": " << path;
  }
  EXPECT_EQ(server.app()->events_named("sound-imported").size(), stored)
      << "a refused upload told the page";
  // Each stored upload replaced the one before: only the last is left.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(sounds))
    left.push_back(entry.path().filename().string());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.front().starts_with("snd-") && left.front().ends_with(".aac")) << left.front();
  // Six cases are accepted, so the fake player must have been called six times, once per stored
  // upload.
  EXPECT_EQ(fakes.wait_for_calls("gst-play-1.0", stored).size(), stored);
}

}  // namespace
}  // namespace ostrel
