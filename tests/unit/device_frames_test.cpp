// Device frames taken from a byte stream: what joins, what waits, what is a violation.

#include <gtest/gtest.h>

#include <cstdint>

#include "device/device_frames.hpp"

namespace ostrel {
namespace {

constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;

// A frame as a device writes it (masked), or with the given header fields.
std::string frame(std::uint8_t opcode, const std::string& payload, bool final = true,
                  bool masked = true, std::uint64_t announced = UINT64_MAX,
                  std::uint8_t reserved = 0) {
  const std::uint64_t length = announced == UINT64_MAX ? payload.size() : announced;
  std::string out;
  out += static_cast<char>((final ? 0x80 : 0) | reserved | opcode);
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (length < 126) {
    out += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((length >> shift) & 0xFF);
  }
  const char key[4] = {0x01, 0x7f, 0x22, static_cast<char>(0x90)};
  if (masked)
    out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return out;
}

// Takes every frame of the stream; the texts of the messages, or the first error.
Expected<std::vector<DeviceFrame>, std::string> take_all(std::string stream) {
  DeviceFrameReader reader(kMessageLimit);
  std::vector<DeviceFrame> frames;
  for (;;) {
    auto step = reader.take(stream);
    if (!step)
      return fail(step.error());
    stream.erase(0, step->consumed);
    if (step->frame)
      frames.push_back(std::move(*step->frame));
    else if (step->consumed == 0)
      return frames;
  }
}

TEST(DeviceFrames, FragmentsJoinAndControlFramesPassBetweenThem) {
  auto frames =
      take_all(frame(0x1, "{\"ty", false) + frame(0x9, "hi") + frame(0x0, "pe\":", false) +
               frame(0x0, "1}") + frame(0x2, "\x01\x02") + frame(0x8, ""));
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_EQ(frames->size(), 4u);
  EXPECT_EQ((*frames)[0].kind, DeviceFrame::Kind::ping);
  EXPECT_EQ((*frames)[0].payload, "hi");
  EXPECT_EQ((*frames)[1].kind, DeviceFrame::Kind::text);
  EXPECT_EQ((*frames)[1].payload, "{\"type\":1}");
  EXPECT_EQ((*frames)[2].kind, DeviceFrame::Kind::binary);
  EXPECT_EQ((*frames)[3].kind, DeviceFrame::Kind::close);
}

TEST(DeviceFrames, APartFrameAsksForTheRestAndNothingIsUsedUp) {
  const std::string whole = frame(0x1, std::string(300, 'x'));
  DeviceFrameReader reader(kMessageLimit);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5}, whole.size() - 1}) {
    auto step = reader.take(std::string_view(whole).substr(0, cut));
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->consumed, 0u);
    EXPECT_FALSE(step->frame);
    EXPECT_GT(step->wanted, 0u);
  }
  auto step = reader.take(whole);
  ASSERT_TRUE(step.has_value() && step->frame);
  EXPECT_EQ(step->consumed, whole.size());
}

TEST(DeviceFrames, ViolationsAndSizesOverTheLimitsAreErrors) {
  constexpr std::uint64_t kFrameLimit = kMaxDeviceFrameBytes;
  struct Case {
    const char* name;
    std::string stream;
    const char* error;  // empty: reads
  };
  const Case cases[] = {
      // Sizes are judged from the header: nothing of the payload needs to be there.
      {"frame above the limit", frame(0x1, "", true, true, kFrameLimit + 1), "frame too big"},
      {"huge announced length", frame(0x2, "", true, true, UINT64_MAX - 1), "frame too big"},
      {"invalid UTF-8 text", frame(0x1, "\"\xc3\x28\""), "text is not UTF-8"},
      {"UTF-8 split across fragments", frame(0x1, "\xc3", false) + frame(0x0, "\xa9"), ""},
      {"unmasked", frame(0x1, "{}", true, false), "unmasked frame"},
      {"reserved bit", frame(0x1, "{}", true, true, UINT64_MAX, 0x40), "reserved bits set"},
      {"unknown opcode", frame(0x3, ""), "unknown opcode"},
      {"long ping", frame(0x9, std::string(126, 'p')), "bad control frame"},
      {"fragmented ping", frame(0x9, "p", false), "bad control frame"},
      {"continuation first", frame(0x0, "x"), "continuation outside a message"},
      {"text inside a message", frame(0x1, "a", false) + frame(0x1, "b"),
       "new message inside a message"},
  };
  for (const Case& c : cases) {
    auto frames = take_all(c.stream);
    EXPECT_EQ(frames.has_value() ? std::string() : frames.error(), c.error) << c.name;
  }
  // The message limit counts the fragments before: the fifth 16 MiB fragment is refused by
  // its header, with only the header there.
  DeviceFrameReader reader(kMessageLimit);
  std::string whole(kFrameLimit, 'a');
  auto first = reader.take(frame(0x1, whole, false));
  ASSERT_TRUE(first.has_value() && first->consumed > 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(reader.take(frame(0x0, whole, false)).has_value());
  auto fifth = reader.take(frame(0x0, "", true, true, 1));
  ASSERT_FALSE(fifth.has_value());
  EXPECT_EQ(fifth.error(), "message too big");
}

}  // namespace
}  // namespace ostrel
