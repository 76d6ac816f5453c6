// The audio port's bytes: what a device's hello, frames and datagrams turn into, and the exact
// layout of what the companion writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_wire.hpp"

namespace ostrel {
namespace {

// Takes ints so that character literals and numbers can share one list; the cast keeps the low
// eight bits of each.
Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values)
    out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Builds a frame as a device sends it: type, 16-bit payload length with the low byte first,
// payload. A payload of 300 bytes gives the length bytes 0x2C, 1.
Bytes device_frame(std::uint8_t type, const Bytes& payload) {
  Bytes out{type, static_cast<std::uint8_t>(payload.size()),
            static_cast<std::uint8_t>(payload.size() >> 8)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Five little-endian words make the 10 bytes of a report. `extra` appends filler, for a report
// longer than the parser needs.
Bytes report_payload(std::array<std::uint16_t, 5> words, std::size_t extra = 0) {
  Bytes out;
  for (auto w : words) {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  out.resize(out.size() + extra, 0xEE);
  return out;
}

TEST(AudioWireTest, HelloIsVersionTwoOnlyWithItsMagicAndVersion) {
  struct Case {
    const char* name;
    Bytes input;
    bool version2;
  };
  // A hello needs exactly eight bytes, the exact magic and a version of at least 2; version 7 is
  // accepted like 2.
  const std::vector<Case> cases = {
      {"complete hello", bytes({'K', 'V', 'H', '2', 2, 3, 3, 0}), true},
      {"later version", bytes({'K', 'V', 'H', '2', 7, 0, 1, 255}), true},
      {"version byte 1", bytes({'K', 'V', 'H', '2', 1, 0, 1, 0}), false},
      {"version byte 0", bytes({'K', 'V', 'H', '2', 0, 0, 1, 0}), false},
      {"other magic", bytes({'K', 'V', 'H', '1', 2, 0, 1, 0}), false},
      {"lower case magic", bytes({'k', 'V', 'H', '2', 2, 0, 1, 0}), false},
      {"short", bytes({'K', 'V', 'H', '2', 2, 0, 1}), false},
      {"long", bytes({'K', 'V', 'H', '2', 2, 0, 1, 0, 0}), false},
      {"empty", Bytes{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_client_hello(c.input).has_value(), c.version2) << c.name;
}

TEST(AudioWireTest, HelloFlagsAndOfferIgnoreUnknownBits) {
  // 0xFD has bit 0 set and bit 1 clear: UDP wanted, mono not. 0xFE is the reverse: Opus not
  // offered, PCM offered. The higher bits are all set and must change nothing. Level 9 comes
  // through as sent, since limiting it is left to starting_level.
  const auto hello = decode_client_hello(bytes({'K', 'V', 'H', '2', 2, 0xFD, 0xFE, 9}));
  ASSERT_TRUE(hello);
  EXPECT_TRUE(hello->wants_udp);
  EXPECT_FALSE(hello->wants_mono);
  EXPECT_FALSE(hello->offers_opus);
  EXPECT_TRUE(hello->offers_pcm);
  EXPECT_EQ(hello->level, 9);
}

TEST(AudioWireTest, StartingLevelFromTheWish) {
  // Wishes within 0 to 3 stand, larger ones are held at 3, and 255 is a case of its own that gives
  // 1.
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {2, 2},   {3, 3},  {4, 3},
                                                  {9, 3}, {254, 3}, {255, 1}};
  for (auto [wish, level] : cases)
    EXPECT_EQ(starting_level(static_cast<std::uint8_t>(wish)), level) << wish;
}

TEST(AudioWireTest, HeadersAreLittleEndianWithTheirMagic) {
  // 44100 is 0xAC44, so its four bytes read 0x44, 0xAC, 0, 0.
  const auto v1 = encode_stream_header_v1(44100, 2);
  EXPECT_EQ(Bytes(v1.begin(), v1.end()),
            bytes({'K', 'V', 'A', '1', 0x44, 0xAC, 0, 0, 2, 0, 16, 0}));
  // Distinct token bytes expose a wrong byte order: 0x01020304 must appear as 4, 3, 2, 1. Port
  // 8091 is 0x1F9B, written 0x9B, 0x1F.
  const auto v2 = encode_stream_header_v2({.rate = 48000,
                                           .channels = 1,
                                           .codec = Codec::pcm,
                                           .level = 0,
                                           .frame_ms = 10,
                                           .token = 0x01020304,
                                           .udp_port = 8091});
  EXPECT_EQ(Bytes(v2.begin(), v2.end()), bytes({'K', 'V', 'A', '2', 0x80, 0xBB, 0,    0,    1, 2,
                                                0,   10,  4,   3,   2,    1,    0x9B, 0x1F, 0, 0}));
}

TEST(AudioWireTest, CompanionFramesCarryTypeLengthAndFields) {
  // The length 8 counts four one-byte fields and a four-byte bitrate, not the three header bytes.
  // 28000 is 0x6D60, written 0x60, 0x6D, 0, 0.
  const auto config = encode_config_frame(
      {.level = 3, .channels = 1, .frame_ms = 40, .flags = 3, .bitrate = 28000});
  EXPECT_EQ(Bytes(config.begin(), config.end()), bytes({2, 8, 0, 3, 1, 40, 3, 0x60, 0x6D, 0, 0}));
  const auto udp = encode_transport_frame(true);
  EXPECT_EQ(Bytes(udp.begin(), udp.end()), bytes({3, 1, 0, 1}));

  // The byte already in the buffer must survive, as the function appends. The length 10 covers two
  // four-byte fields and two bytes of audio; 480 is 0x01E0.
  Bytes out = bytes({0xAA});
  append_audio_frame(out, 0xFFFFFFFF, 480, bytes({7, 8}));
  EXPECT_EQ(out, bytes({0xAA, 1, 10, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0, 1, 0, 0, 7, 8}));
  // A datagram has no type or length in front: three four-byte fields, then the audio.
  Bytes datagram;
  append_audio_datagram(datagram, 5, 6, 7, bytes({9}));
  EXPECT_EQ(datagram, bytes({5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 9}));
}

TEST(AudioWireTest, ErrorRecordCutsTheTextAt65535Bytes) {
  // The text has 21 bytes, which the two bytes after the magic state, low byte first.
  EXPECT_EQ(encode_error_record("native.audioNoOutput|"), [] {
    Bytes b = bytes({'K', 'V', 'E', '1', 21, 0});
    for (char c : std::string("native.audioNoOutput|"))
      b.push_back(static_cast<std::uint8_t>(c));
    return b;
  }());
  // 70000 does not fit the 16-bit length field and would wrap to 4464, so text and length are both
  // cut to 65535. The 6 bytes in front are the magic and the length.
  const auto record = encode_error_record(std::string(70000, 'x'));
  ASSERT_EQ(record.size(), 6u + 65535u);
  EXPECT_EQ(get_u16(&record[4]), 65535);
}

TEST(AudioWireTest, DeviceFramesBecomeEventsInOrder) {
  Bytes stream;
  const auto add = [&](const Bytes& frame) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  };
  add(device_frame(16, report_payload({1, 2, 3, 4, 5})));
  add(device_frame(42, Bytes(300, 0x10)));  // unknown type, skipped by its length
  add(device_frame(16, Bytes(9, 1)));       // report shorter than 10 bytes: skipped
  add(device_frame(17, Bytes{}));           // empty request: skipped
  // Only the first byte of a request counts; 5 and 6 are ignored.
  add(device_frame(17, bytes({0, 5, 6})));
  // Two filler bytes after the five words must not alter the report or shift the next frame.
  add(device_frame(16, report_payload({10, 20, 30, 40, 50}, 2)));
  add(device_frame(17, bytes({1})));
  const auto parsed = parse_device_frames(stream);
  // Skipped frames count as consumed too; otherwise the caller would be handed them again.
  EXPECT_EQ(parsed.consumed, stream.size());
  const std::vector<DeviceEvent> expected = {ReportEvent{{1, 2, 3, 4, 5}}, RequestEvent{0},
                                             ReportEvent{{10, 20, 30, 40, 50}}, RequestEvent{1}};
  EXPECT_EQ(parsed.events, expected);
}

TEST(AudioWireTest, AnIncompleteFrameWaitsForTheRest) {
  Bytes stream = device_frame(17, bytes({0}));
  const auto report = device_frame(16, report_payload({1, 2, 3, 4, 5}));
  // Leaves out the report's last byte, so its header is complete but its payload is not.
  stream.insert(stream.end(), report.begin(), report.end() - 1);
  const auto parsed = parse_device_frames(stream);
  EXPECT_EQ(parsed.events, std::vector<DeviceEvent>{RequestEvent{0}});
  // Three header bytes and one of payload: only the whole request is consumed, and the partial
  // report begins at offset 4.
  EXPECT_EQ(parsed.consumed, 4u);

  // A frame announcing 65535 bytes is only waited for, never sized up front.
  const auto huge = parse_device_frames(bytes({16, 0xFF, 0xFF, 1, 2}));
  EXPECT_TRUE(huge.events.empty());
  EXPECT_EQ(huge.consumed, 0u);
  // Two bytes end inside the header, before the length is complete.
  EXPECT_EQ(parse_device_frames(bytes({16, 0})).consumed, 0u);
}

TEST(AudioWireTest, RegistrationNeedsMagicAndEightBytes) {
  struct Case {
    const char* name;
    Bytes input;
    std::optional<std::uint32_t> token;
  };
  // The token's top bit is set, so the expected 0x80000001 also shows that it is read as unsigned.
  // The 92 filler bytes after it must be ignored.
  Bytes long_one = bytes({'K', 'V', 'U', '2', 1, 0, 0, 0x80});
  long_one.resize(100, 0x33);
  // The token is little-endian: 0x78, 0x56, 0x34, 0x12 reads as 0x12345678.
  const std::vector<Case> cases = {
      {"exact", bytes({'K', 'V', 'U', '2', 0x78, 0x56, 0x34, 0x12}), 0x12345678},
      {"long, bytes after the eighth ignored", long_one, 0x80000001},
      {"seven bytes", bytes({'K', 'V', 'U', '2', 1, 2, 3}), std::nullopt},
      {"last magic byte differs", bytes({'K', 'V', 'U', '3', 1, 2, 3, 4}), std::nullopt},
      {"first magic byte differs", bytes({'X', 'V', 'U', '2', 1, 2, 3, 4}), std::nullopt},
      {"acknowledgement echoed back", bytes({'K', 'V', 'K', '2', 1, 2, 3, 4}), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_registration(c.input), c.token) << c.name;
  // The acknowledgement repeats the token bytes under its own magic and stays eight bytes long,
  // however long the registration was. Its magic is not a registration's, so an echo of it is
  // rejected above.
  const auto ack = encode_acknowledgement(long_one);
  EXPECT_EQ(Bytes(ack.begin(), ack.end()), bytes({'K', 'V', 'K', '2', 1, 0, 0, 0x80}));
}

}  // namespace
}  // namespace ostrel
