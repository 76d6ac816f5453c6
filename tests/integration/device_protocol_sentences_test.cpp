// What docs/device-protocol.md says in words rather than by an example (who gets a message,
// what a request is answered with, which header field governs), each sentence against the
// program: the document must say it, and a real device server, audio port and devices must
// do what it says. A private PulseAudio gives a volume to read and a sound to capture.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "actions/action_operations.hpp"
#include "actions/button_runner.hpp"
#include "actions/shortcut_parser.hpp"
#include "actions/system_volume.hpp"
#include "audio/audio_capture.hpp"
#include "audio/audio_messages.hpp"
#include "audio/audio_server.hpp"
#include "audio/audio_tasks.hpp"
#include "audio/now_playing.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "device/broadcast_hub.hpp"
#include "support/audio_device.hpp"
#include "support/cancellable_task.hpp"
#include "support/loopback_connect.hpp"
#include "support/pulse_server.hpp"
#include "support/raw_ws_client.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::WsTestClient;

// The document with each run of white space, line breaks included, made one blank: a
// sentence reads the same wherever its lines break.
std::string flowing_document() {
  // Extraction with `>>` drops leading white space, so "a\n  b" comes out as "a b ". The sentences
  // searched for must therefore have single blanks between words. A file that cannot be opened
  // gives an empty text, which the test asserts against before it searches.
  std::ifstream file(OSTREL_DEVICE_PROTOCOL_DOC);
  std::stringstream words;
  for (std::string word; file >> word;)
    words << word << ' ';
  return words.str();
}

// The type of a message text, {"type":"…",…}.
std::string type_of(const std::string& text) {
  const auto parsed = parse_json(text);
  // A text that is not JSON, is not an object or has no `type` gives an empty string, which
  // matches no message type the caller looks for.
  return parsed && parsed->is_object() ? parsed->value("type", "") : "";
}

// A player that always shows the same song.
class OneSong : public NowPlayingSource {
 public:
  std::optional<MediaInfo> read() override {
    return MediaInfo{"Song", "Artist", "Album", true, std::nullopt};
  }
};

// The keys pressed instead of synthesised: there is no display here.
struct PressedKeys {
  // Guards `names`: the key handlers add to it while the test body polls it.
  std::mutex lock;
  std::vector<std::string> names;
  void add(std::string name) {
    std::lock_guard guard(lock);
    names.push_back(std::move(name));
  }
  // Hands out a copy, so a caller can search it without holding the lock while more keys arrive.
  std::vector<std::string> taken() {
    std::lock_guard guard(lock);
    return names;
  }
  void clear() {
    std::lock_guard guard(lock);
    names.clear();
  }
};

// Runs a device server and an audio port on a private sound server. Volume changes go through the
// real functions, while media keys are only recorded. The action operations are shared by the
// whole process, so the destructor puts the default ones back.
class DeviceProtocolSentences : public ::testing::Test {
 protected:
  DeviceProtocolSentences() {
    pulse.add_default_sink("ostrel_sentences");  // 48 kHz, so Opus is offered
    pulse.pactl({"set-sink-volume", "@DEFAULT_SINK@", "25%"});
    // The buttons the tests press must be in the saved layout, with the same ids and actions. The
    // slider's `{value}` is where a press carries its number, such as the 40 sent below.
    const Json layout = Json::parse(R"({"boards":[{"id":"b","pages":[{"id":"p","buttons":[
        {"id":"slider","buttonKind":"slider","actionType":"media","mediaAction":"set_volume",
         "commandValue":"{value}"},
        {"id":"louder","actionType":"media","mediaAction":"volume_up"},
        {"id":"speaker","buttonKind":"relay","actionType":"page"}]}]}]})");
    EXPECT_TRUE(block_on(save_layout(*server.app(), layout)));
    EXPECT_TRUE(block_on(audio.sync(layout)));

    ActionOperations& ops = action_operations();
    // Setting and announcing the volume stay real, so a slider press changes the private sink and
    // produces a true `master_volume`.
    ops.set_system_volume = [](float level) { return set_system_volume(level); };
    ops.broadcast_master_volume = [](float level) { return broadcast_master_volume(level); };
    // The prefix tells the two ways to a key apart: "press:" for a button, "control:" for a
    // `media_control` message. The handler captures its own shared pointer, not the fixture.
    ops.press_media_key = [keys = keys](AppHandle&, const std::string& name) -> Task<Status> {
      keys->add("press:" + name);
      co_return Status{};
    };
    // The destructor does not take this handler back, so its share in `keys` keeps the record
    // alive for as long as the handler exists.
    register_audio_messages([keys = keys](AppHandle&, const std::string& name) -> Task<Status> {
      keys->add("control:" + name);
      co_return Status{};
    });
    auto app = server.app();
    // The device server passes a press on as a `trigger-macro` event; this listener hands it to
    // the button runner, without which no press here would act.
    app->listen("trigger-macro",
                [app](const std::string& payload) { handle_trigger_macro(app, payload); });
  }

  ~DeviceProtocolSentences() override {
    action_operations() = ActionOperations{};
    block_on(audio.sync(Json::object()));
    // Every stream leaves the capture before the sound server goes.
    testing::eventually([] { return capture_subscriber_count().load() == 0; });
  }

  // What a device got before a layout broadcast now: broadcasts reach each device in the order
  // they were sent, so these were sent before it (its own answers may come in between).
  static std::vector<std::string> texts_before_a_broadcast(WsTestClient& device) {
    // Compared as a whole text, so it must equal what the broadcast writes, down to key order and
    // the lack of blanks.
    const std::string marker = R"({"type":"sync_layout","payload":{"marker":true}})";
    // A layout is used as the marker because it also reaches a device in standby, where other
    // broadcasts are held back.
    block_on(broadcast_message("sync_layout", {{"marker", true}}));
    std::vector<std::string> texts;
    // Ends at the marker, or when `read()` gives no text.
    for (auto text = device.read(); text && *text != marker; text = device.read())
      texts.push_back(*text);
    return texts;
  }

  // Member order matters: the sound server is built before the device server and the audio port
  // and destroyed after them.
  std::shared_ptr<PressedKeys> keys = std::make_shared<PressedKeys>();
  testing::PrivatePulseServer pulse;
  testing::ServerFixture server;
  AudioServer audio{0};
};

TEST_F(DeviceProtocolSentences, EachIsWhatTheCompanionDoes) {
  struct Sentence {
    std::string text;  // as the document says it
    // A failed ASSERT inside leaves only this function, so the remaining sentences are still
    // checked.
    std::function<void()> holds;
  };
  const std::vector<Sentence> sentences = {
      {"The `Host` header is required (an upgrade without one is answered `400 Bad Request`)",
       [&] {
         testing::RawWsClient device(server.port());
         EXPECT_EQ(device.upgrade({{"Host", ""}}), 400);
       }},
      {"The request head must end within 16 KiB (a longer one is answered `431`)",
       [&] {
         const UniqueFd socket = testing::connect_loopback(server.port());
         ASSERT_TRUE(socket.valid());
         timeval patience{60, 0};  // only ends a failing test
         ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
         // The filler alone is 16384 bytes and the two lines before it add 54, so the head is
         // 16438 bytes long. No blank line ends it, so the answer cannot come from a completed
         // request.
         const std::string head = "GET /blob/0123456789abcdef HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                  std::string(16 * 1024, 'x');
         // MSG_NOSIGNAL turns a connection closed early into a failed send instead of a signal
         // that would end the test program.
         ASSERT_EQ(::send(socket.get(), head.data(), head.size(), MSG_NOSIGNAL),
                   static_cast<ssize_t>(head.size()));
         std::string answer;
         char chunk[512];
         // The status line may arrive in pieces. Reading stops at its CR LF because nothing after
         // it is judged; a closed connection or a timeout fails the assertion.
         while (answer.find("\r\n") == std::string::npos) {
           const ssize_t count = ::recv(socket.get(), chunk, sizeof chunk, 0);
           ASSERT_GT(count, 0) << answer;
           answer.append(chunk, static_cast<std::size_t>(count));
         }
         EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer;
       }},
      {"a device in standby gets no answer to `get_master_volume`",
       [&] {
         WsTestClient awake(server.port());
         WsTestClient resting(server.port());
         awake.sync();
         resting.send(R"({"type":"client_info","payload":{"protocol":5,"standby":true}})");
         // Standby must have taken effect before the volume is asked for, or the answer could
         // still go to this device.
         resting.sync();
         resting.send(R"({"type":"get_master_volume"})");
         // The resting device asks, yet the awake one gets the level. This proves the request was
         // handled and its broadcast sent before the marker, so an empty list means it was
         // withheld and not merely late.
         EXPECT_TRUE(awake.read_type("master_volume"));
         EXPECT_EQ(texts_before_a_broadcast(resting), std::vector<std::string>{});
       }},
      {"`master_volume` also follows a button that sets the volume (`\"mediaAction\": "
       "\"set_volume\"`, a volume slider), with the level it set. The volume keys (`volume_up`, "
       "`volume_down`, `mute`) send no `master_volume`",
       [&] {
         WsTestClient device(server.port());
         device.sync();
         device.send(R"({"type":"press","payload":{"id":"louder","actionType":"media",
             "mediaAction":"volume_up"}})");
         // Waiting for the key puts the volume_up press before the slider press. Had it sent a
         // `master_volume`, that would be the first one read below and its level would not match.
         ASSERT_TRUE(testing::eventually([&] { return !keys->taken().empty(); }));
         device.send(R"({"type":"press","payload":{"id":"slider","actionType":"media",
             "mediaAction":"set_volume","commandValue":"40"}})");
         // 40 percent becomes the float 0.4, which written out as a double is 0.4000000059604645.
         EXPECT_EQ(device.read_type("master_volume"),
                   R"({"type":"master_volume","payload":{"volume":0.4000000059604645}})");
       }},
      {"`now_playing` and `pc_volume` come only then, and then to every device not in standby, "
       "whether it listens or not",
       [&] {
         WsTestClient watching(server.port());
         watching.sync();
         OneSong song;
         // `song` is declared before the tasks so that it outlives the publisher that reads it.
         const testing::CancellableTask volume_loop(run_pc_volume_loop());
         const testing::CancellableTask publisher(publish_now_playing(song, 1500ms));
         testing::AudioDevice listening(audio.tcp_port());
         listening.send_hello(0, testing::kPcm, 255);
         // The header shows that the audio port has accepted the listener; the watching device
         // itself never opens an audio connection.
         ASSERT_TRUE(listening.read_header_v2());
         std::set<std::string> seen;
         // A set, so repeats of one type do not count as the other, and further message types are
         // passed over.
         while (seen.size() < 2) {
           const auto text = watching.read();
           ASSERT_TRUE(text) << "seen: " << seen.size();
           const std::string type = type_of(*text);
           if (type == "now_playing" || type == "pc_volume")
             seen.insert(type);
         }
       }},
      {"`media_control` `{\"action\": \"play_pause\" | \"next\" | \"prev\" | \"volume_up\" | "
       "\"volume_down\" | \"mute\"}` presses that media key",
       [&] {
         const std::vector<std::string> names = {"play_pause", "next",        "prev",
                                                 "volume_up",  "volume_down", "mute"};
         WsTestClient device(server.port());
         for (const auto& name : names)
           device.send(R"({"type":"media_control","payload":{"action":")" + name + "\"}}");
         ASSERT_TRUE(testing::eventually([&] { return keys->taken().size() == names.size(); }));
         // Looks each name up without regard to order; the count awaited above already rules out
         // extra keys.
         for (const auto& name : names) {
           const auto taken = keys->taken();
           EXPECT_NE(std::find(taken.begin(), taken.end(), "control:" + name), taken.end()) << name;
           // The handler here only records names, so this separately checks that the shortcut
           // parser knows each one.
           EXPECT_TRUE(find_media_key(name)) << name;
         }
       }},
      {"The header's channel count governs: set up the decoder and the player from it. At level "
       "3 the encoder codes one channel and the config frame says 1, yet every packet still "
       "decodes to the header's channels.",
       [&] {
         testing::AudioDevice device(audio.tcp_port());
         device.send_hello(0, testing::kOpus, 3);
         const auto header = device.read_header_v2();
         ASSERT_TRUE(header);
         EXPECT_EQ(header->channels, 2);
         // The config frame must be the first frame after the header, since its type is asserted
         // without skipping others.
         const auto config = device.read_frame();
         ASSERT_EQ(config.type, 2);
         EXPECT_EQ(config.payload[0], 3) << "level";
         EXPECT_EQ(config.payload[1], 1) << "channels coded";
         const unsigned frame_ms = config.payload[2];
         // Built from the header's two channels although the config frame says one; that mismatch
         // is the point of the sentence.
         testing::OpusStreamDecoder decoder(header->rate, header->channels);
         const auto frame = device.read_frame_of(1);
         // Samples are counted across channels: at 48000 Hz a 20 ms frame would give 48 * 20 * 2 =
         // 1920, where a mono result would give 960.
         EXPECT_EQ(decoder.decode(frame.audio()).size(),
                   std::size_t{header->rate} / 1000 * frame_ms * header->channels);
       }},
  };

  const std::string document = flowing_document();
  ASSERT_FALSE(document.empty()) << OSTREL_DEVICE_PROTOCOL_DOC;
  for (const auto& sentence : sentences) {
    SCOPED_TRACE(sentence.text);
    // Does not stop the run, so a reworded sentence still has its behaviour checked.
    EXPECT_NE(document.find(sentence.text), std::string::npos) << "the document does not say it";
    sentence.holds();
    keys->clear();  // each sentence's keys are its own
  }
}

}  // namespace
}  // namespace ostrel
