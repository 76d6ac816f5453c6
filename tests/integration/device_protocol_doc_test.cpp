// The examples of docs/device-protocol.md, run against the program: the saved layout through
// the layout store to a device, WebSocket messages and blob requests against a real device
// server, press records against the rule that decides whether a press runs, audio port bytes
// against the codec of that port.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "actions/press_trust.hpp"
#include "audio/audio_wire.hpp"
#include "core/button_config.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "device/message_routing.hpp"
#include "support/loopback_connect.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::WsTestClient;

// A fenced block after an example marker: "```json device" is lang "json", role "device".
struct Block {
  std::string lang;
  std::string role;
  std::string text;
};

struct Example {
  std::string name;
  std::vector<Block> blocks;
};

std::string read_document() {
  std::ifstream file(OSTREL_DEVICE_PROTOCOL_DOC);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Every marker with the blocks that follow it, only blank lines between them. A marker
// without blocks, a block without a role or an unclosed block fails the test.
std::vector<Example> parse_examples(const std::string& document) {
  constexpr std::string_view kMarker = "<!-- example: ";
  const auto lines = lines_of(document);
  std::vector<Example> examples;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    if (!line.starts_with(kMarker))
      continue;
    const auto end = line.find(" -->");
    EXPECT_NE(end, std::string::npos) << line;
    Example example{line.substr(kMarker.size(), end - kMarker.size()), {}};
    std::size_t next = at + 1;
    for (;;) {
      while (next < lines.size() && lines[next].empty())
        ++next;
      if (next == lines.size() || !lines[next].starts_with("```"))
        break;
      std::istringstream info(lines[next].substr(3));
      Block block;
      info >> block.lang >> block.role;
      EXPECT_FALSE(block.role.empty()) << example.name << ": a block without a role";
      ++next;
      while (next < lines.size() && lines[next] != "```")
        block.text += lines[next++] + "\n";
      EXPECT_LT(next, lines.size()) << example.name << ": a block that never ends";
      ++next;
      example.blocks.push_back(std::move(block));
    }
    EXPECT_FALSE(example.blocks.empty()) << example.name << ": a marker without blocks";
    examples.push_back(std::move(example));
    at = next - 1;
  }
  return examples;
}

Json json_of(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed)
    ADD_FAILURE() << "not JSON: " << text;
  return parsed ? *parsed : Json();
}

// Whether `actual` is what the document shows: "<any>" takes any value, a text ending in
// "<any>" any text that starts with the rest; objects need the same keys.
bool matches(const Json& shown, const Json& actual) {
  constexpr std::string_view kAny = "<any>";
  if (shown.is_string()) {
    const auto& text = shown.get_ref<const std::string&>();
    if (text == kAny)
      return true;
    if (text.ends_with(kAny)) {
      const std::string prefix = text.substr(0, text.size() - kAny.size());
      return actual.is_string() && actual.get_ref<const std::string&>().starts_with(prefix);
    }
  }
  if (shown.is_object()) {
    if (!actual.is_object() || shown.size() != actual.size())
      return false;
    for (const auto& [key, value] : shown.items()) {
      auto found = actual.find(key);
      if (found == actual.end() || !matches(value, *found))
        return false;
    }
    return true;
  }
  if (shown.is_array()) {
    if (!actual.is_array() || shown.size() != actual.size())
      return false;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (!matches(shown[i], actual[i]))
        return false;
    }
    return true;
  }
  return shown == actual;
}

std::vector<std::uint8_t> bytes_of_hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  for (std::string pair; in >> pair;)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

// One HTTP exchange on its own connection: the request's lines end in CR LF; everything the
// companion sends until it closes.
std::string http_exchange(std::uint16_t port, const std::string& request_text) {
  std::string request;
  for (const auto& line : lines_of(request_text))
    request += line + "\r\n";
  UniqueFd socket = testing::connect_loopback(port);
  if (!socket.valid()) {
    ADD_FAILURE() << "no connection";
    return {};
  }
  // Only ends a failing test: the companion answers and closes.
  timeval patience{60, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ADD_FAILURE() << "request not sent";
    return {};
  }
  std::string answer;
  char chunk[4096];
  for (ssize_t count; (count = ::recv(socket.get(), chunk, sizeof chunk, 0)) > 0;)
    answer.append(chunk, static_cast<std::size_t>(count));
  return answer;
}

// The status line, every header the document shows (with its value or "<any>"), and the body
// as JSON.
void expect_http_answer(const std::string& shown_text, const std::string& answer,
                        const std::string& example) {
  const auto shown = lines_of(shown_text);
  ASSERT_FALSE(shown.empty()) << example;
  const auto head_end = answer.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << example << ": " << answer;
  std::string head = answer.substr(0, head_end);
  for (auto cr = head.find('\r'); cr != std::string::npos; cr = head.find('\r'))
    head.erase(cr, 1);
  const auto actual = lines_of(head);
  EXPECT_EQ(actual.front(), shown.front()) << example;
  std::size_t at = 1;
  for (; at < shown.size() && !shown[at].empty(); ++at) {
    const auto colon = shown[at].find(": ");
    const std::string name = shown[at].substr(0, colon + 2);
    const std::string value = shown[at].substr(colon + 2);
    bool found = false;
    for (const auto& line : actual) {
      if (line.starts_with(name))
        found = value == "<any>" || line.substr(name.size()) == value;
    }
    EXPECT_TRUE(found) << example << ": " << shown[at] << " in\n" << head;
  }
  std::string body;
  for (++at; at < shown.size(); ++at)
    body += shown[at];
  const std::string actual_body = answer.substr(head_end + 4);
  EXPECT_TRUE(matches(json_of(body), json_of(actual_body)))
      << example << ": " << body << " vs " << actual_body;
}

class DeviceProtocolDocument : public ::testing::Test {
 protected:
  testing::ServerFixture server;

  void save(const Json& layout) { ASSERT_TRUE(block_on(save_layout(*server.app(), layout))); }

  // Sends the device's blocks and checks the companion's, in order, on one WebSocket session;
  // HTTP requests go on connections of their own. A device message followed by no answer
  // must be followed by nothing: a ping sent after it is answered first.
  void run_session(const Example& example) {
    WsTestClient device(server.port());
    const bool greeting_shown = example.blocks.front().role == "companion";
    if (!greeting_shown) {
      ASSERT_TRUE(device.read_type("hello"));
      ASSERT_TRUE(device.read_type("sync_layout"));
    }
    std::string offered_url;
    bool awaits_answer = false;
    for (const Block& block : example.blocks) {
      if (block.lang == "json" && block.role == "device") {
        if (awaits_answer)
          expect_nothing_more(device, example.name);
        device.send(block.text);
        awaits_answer = true;
      } else if (block.lang == "json" && block.role == "companion") {
        auto text = device.read();
        ASSERT_TRUE(text) << example.name << ": no answer for " << block.text;
        const Json actual = json_of(*text);
        EXPECT_TRUE(matches(json_of(block.text), actual)) << example.name << ":\n"
                                                          << block.text << " vs\n"
                                                          << *text;
        if (actual.contains("payload") && actual["payload"].is_object() &&
            actual["payload"].contains("url"))
          offered_url = actual["payload"]["url"].get<std::string>();
        awaits_answer = false;
      } else if (block.lang == "http" && block.role == "device") {
        std::string request = block.text;
        if (const auto at = request.find("<url>"); at != std::string::npos)
          request.replace(at, 5, offered_url);
        const std::string answer = http_exchange(server.port(), request);
        awaits_answer = false;
        last_http_answer_ = answer;
      } else if (block.lang == "http" && block.role == "companion") {
        expect_http_answer(block.text, last_http_answer_, example.name);
      } else {
        ADD_FAILURE() << example.name << ": a " << block.lang << " " << block.role << " block";
      }
    }
    if (awaits_answer)
      expect_nothing_more(device, example.name);
  }

  // A device that connects gets the saved layout in `sync_layout` as it was saved: the
  // companion keeps every key the window wrote and only rewrites the copies of the active board.
  void expect_sent_as_saved(const Json& layout) {
    WsTestClient device(server.port());
    ASSERT_TRUE(device.read_type("hello"));
    const auto sync = device.read_type("sync_layout");
    ASSERT_TRUE(sync);
    const Json sent = json_of(*sync)["payload"];
    EXPECT_TRUE(sent == layout) << "what differs: " << Json::diff(layout, sent).dump();
  }

  static void expect_nothing_more(WsTestClient& device, const std::string& name) {
    device.send(R"({"type":"ping"})");
    EXPECT_EQ(device.read(), R"({"type":"pong","payload":null})") << name;
  }

  std::string last_http_answer_;
};

// The same record with every action text in it changed, its steps' included.
Json with_actions_changed(Json record) {
  auto change = [](Json& action) {
    for (const char* key : {"shortcutValue", "mediaAction", "appPath", "commandValue", "linkUrl",
                            "boardId", "textValue"}) {
      if (auto found = action.find(key); found != action.end() && found->is_string())
        *found = found->get<std::string>() + " --changed";
    }
  };
  change(record);
  if (auto steps = record.find("steps"); steps != record.end() && steps->is_array()) {
    for (auto& step : *steps)
      change(step);
  }
  return record;
}

bool press_runs(const Json& record, const Json& saved, const std::string& name) {
  auto pressed = button_config_from_json(record);
  if (!pressed) {
    ADD_FAILURE() << name << ": " << pressed.error();
    return false;
  }
  return press_is_configured(*pressed, normalize_layout(saved));
}

// A press example's record against the saved layout of the document; a press that runs no
// longer runs once what it would run is changed.
void expect_press(const Example& example, const Json& saved, bool runs) {
  ASSERT_EQ(example.blocks.size(), 1u) << example.name;
  const Json message = json_of(example.blocks[0].text);
  ASSERT_EQ(message.value("type", ""), "press") << example.name;
  EXPECT_EQ(press_runs(message["payload"], saved, example.name), runs) << example.name;
  if (runs) {
    EXPECT_FALSE(press_runs(with_actions_changed(message["payload"]), saved, example.name))
        << example.name << " changed";
  }
}

// An audio port example: the device's bytes, read as the companion reads them, and the
// companion's answer, as the companion writes it.
using WireCheck = std::function<void(ByteView device, ByteView companion)>;

template <std::size_t N>
std::vector<std::uint8_t> vector_of(const std::array<std::uint8_t, N>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST_F(DeviceProtocolDocument, EveryExampleIsWhatTheCompanionDoes) {
  enum class Run { layout, session, press_runs, press_dropped, wire };
  const std::map<std::string, WireCheck> wire_checks = {
      {"audio-hello",
       [](ByteView device, ByteView) {
         auto hello = decode_client_hello(device);
         ASSERT_TRUE(hello);
         EXPECT_TRUE(hello->wants_udp && hello->offers_opus && hello->offers_pcm);
         EXPECT_EQ(starting_level(hello->level), 1);
       }},
      {"audio-tcp-only",
       [](ByteView device, ByteView companion) {
         const auto parsed = parse_device_frames(device);
         ASSERT_EQ(parsed.events.size(), 1u);
         EXPECT_EQ(parsed.events[0], DeviceEvent(RequestEvent{0}));
         EXPECT_EQ(std::vector(companion.begin(), companion.end()),
                   vector_of(encode_transport_frame(false)));
       }},
      {"audio-udp-registration",
       [](ByteView device, ByteView companion) {
         EXPECT_EQ(decode_registration(device), 42u);
         EXPECT_EQ(std::vector(companion.begin(), companion.end()),
                   vector_of(encode_acknowledgement(device)));
       }},
  };
  const std::map<std::string, Run> expected = {
      {"saved-layout", Run::layout},
      {"connect", Run::session},
      {"client-info", Run::session},
      {"client-info-too-old", Run::session},
      {"standby", Run::session},
      {"ping", Run::session},
      {"ping-array-form", Run::session},
      {"set-board", Run::session},
      {"set-board-unknown", Run::session},
      {"set-accent", Run::session},
      {"set-accent-invalid", Run::session},
      {"press-tap", Run::press_runs},
      {"press-macro", Run::press_runs},
      {"press-macro-changed", Run::press_dropped},
      {"press-hold", Run::press_runs},
      {"press-hold-other-button", Run::press_dropped},
      {"press-toggle-off", Run::press_runs},
      {"press-custom-on", Run::press_runs},
      {"press-custom-off", Run::press_runs},
      {"press-custom-unsaved-command", Run::press_dropped},
      {"press-custom-write", Run::press_runs},
      {"press-slider", Run::press_runs},
      {"press-slider-not-a-number", Run::press_dropped},
      {"press-counter", Run::press_runs},
      {"sound-upload-not-a-sound-button", Run::session},
      {"sound-upload-not-saved", Run::session},
      {"sound-upload-file-type", Run::session},
      {"audio-outputs", Run::session},
      {"audio-claim", Run::session},
      {"clip-offer", Run::session},
      {"clip-offer-empty", Run::session},
      {"blob-get-unknown", Run::session},
      {"blob-put-too-long", Run::session},
      {"blob-put-no-length", Run::session},
      {"audio-hello", Run::wire},
      {"audio-tcp-only", Run::wire},
      {"audio-udp-registration", Run::wire},
  };

  const std::string document = read_document();
  ASSERT_FALSE(document.empty()) << OSTREL_DEVICE_PROTOCOL_DOC;
  const auto examples = parse_examples(document);
  std::map<std::string, const Example*> by_name;
  for (const auto& example : examples)
    EXPECT_TRUE(by_name.emplace(example.name, &example).second) << "twice: " << example.name;
  std::set<std::string> shown_names, expected_names;
  for (const auto& [name, example] : by_name)
    shown_names.insert(name);
  for (const auto& [name, run] : expected)
    expected_names.insert(name);
  ASSERT_EQ(shown_names, expected_names);

  const Example& layout_example = *by_name.at("saved-layout");
  ASSERT_EQ(layout_example.blocks.size(), 1u);
  const Json saved = json_of(layout_example.blocks[0].text);
  ASSERT_TRUE(saved.is_object());

  for (const auto& [name, run] : expected) {
    SCOPED_TRACE(name);
    const Example& example = *by_name.at(name);
    switch (run) {
      case Run::layout:
        save(saved);
        expect_sent_as_saved(saved);
        break;
      case Run::session:
        save(saved);
        run_session(example);
        break;
      case Run::press_runs:
      case Run::press_dropped:
        expect_press(example, saved, run == Run::press_runs);
        break;
      case Run::wire: {
        std::vector<std::uint8_t> device, companion;
        for (const auto& block : example.blocks)
          (block.role == "device" ? device : companion) = bytes_of_hex(block.text);
        wire_checks.at(name)(device, companion);
        break;
      }
    }
  }
}

// Every message type the companion handles has its row in the document's table.
TEST_F(DeviceProtocolDocument, NamesEveryMessageTypeADeviceMaySend) {
  const std::string document = read_document();
  for (const auto& type : device_messages().types())
    EXPECT_NE(document.find("| `" + type + "` |"), std::string::npos) << type;
}

}  // namespace
}  // namespace ostrel
