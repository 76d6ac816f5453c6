// What devices are told about the playing track: the payload, the cover's id, and which polls
// publish.

#include <gtest/gtest.h>

#include <string>

#include "audio/now_playing_state.hpp"

namespace ostrel {
namespace {

NowPlayingState track(std::string title, std::optional<std::string> artwork, bool playing = true) {
  return NowPlayingState{std::move(title), "Artist", "Album", playing, std::move(artwork)};
}

TEST(NowPlayingStateTest, ArtworkIdIsSipHash13OfLengthAndBytes) {
  // Reference values from an independent SipHash-1-3 with a zero key.
  EXPECT_EQ(artwork_id("abc"), "4aa3e4b34416e6c9");
  EXPECT_EQ(artwork_id(""), "bd60acb658c79e45");
  EXPECT_EQ(artwork_id(std::string(409600, 'x')), artwork_id(std::string(409600, 'x')));
  EXPECT_NE(artwork_id("abc"), artwork_id("abd"));
}

TEST(NowPlayingStateTest, Base64IsStandardAndPadded) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : cases)
    EXPECT_EQ(encode_base64(in), out) << in;
}

TEST(NowPlayingStateTest, PayloadKeysAreSortedAndArtworkOnlyWhenSent) {
  EXPECT_EQ(to_compact_json(now_playing_payload(track("Song", "abc"), true)),
            R"({"album":"Album","artist":"Artist","artwork":"YWJj",)"
            R"("artworkId":"4aa3e4b34416e6c9","playing":true,"title":"Song"})");
  EXPECT_EQ(to_compact_json(now_playing_payload(track("Song", "abc"), false)),
            R"({"album":"Album","artist":"Artist","artworkId":"4aa3e4b34416e6c9",)"
            R"("playing":true,"title":"Song"})");
  EXPECT_EQ(to_compact_json(now_playing_payload(NowPlayingState{}, true)),
            R"({"album":"","artist":"","playing":false,"title":""})");
}

TEST(NowPlayingStateTest, PublishesChangesAndRepeatsOnTheTenthPoll) {
  NowPlayingPublisher publisher;
  auto first = publisher.on_poll(track("Song", "cover"), false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->contains("artwork"));
  for (int poll = 1; poll <= 9; ++poll)
    EXPECT_FALSE(publisher.on_poll(track("Song", "cover"), false)) << poll;
  auto repeat = publisher.on_poll(track("Song", "cover"), false);
  ASSERT_TRUE(repeat);  // the tenth unchanged poll
  EXPECT_FALSE(repeat->contains("artwork"));
  EXPECT_TRUE(repeat->contains("artworkId"));

  auto paused = publisher.on_poll(track("Song", "cover", false), false);
  ASSERT_TRUE(paused);
  EXPECT_FALSE(paused->contains("artwork"));
  auto new_cover = publisher.on_poll(track("Song", "other cover", false), false);
  ASSERT_TRUE(new_cover);
  EXPECT_TRUE(new_cover->contains("artwork"));
  auto asked = publisher.on_poll(track("Song", "other cover", false), true);
  ASSERT_TRUE(asked);  // unchanged, but a device asked: with the cover
  EXPECT_TRUE(asked->contains("artwork"));

  publisher.forget();  // nobody listened for a while
  auto again = publisher.on_poll(track("Song", "other cover", false), false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->contains("artwork"));
  auto stopped = publisher.on_poll(NowPlayingState{}, false);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->contains("artworkId"));
}

}  // namespace
}  // namespace ostrel
