// Which layouts keep the audio server running: a relay button anywhere in the document.

#include <gtest/gtest.h>

#include "audio/audio_server.hpp"

namespace ostrel {
namespace {

TEST(RelayLayoutTest, ARelayButtonAnywhereCounts) {
  struct Case {
    const char* layout;
    bool relay;
  };
  // A match needs the exact key buttonKind with the exact string relay as its value. Another case,
  // an array around the string or the word under another key doesn't count.
  const Case cases[] = {
      {R"({"boards":[{"active":false,"pages":[{"buttons":[{"buttonKind":"relay"}]}]}]})", true},
      {R"({"buttons":[{"buttonKind":"relay"}]})", true},
      {R"({"other":{"deep":[[{"x":{"buttonKind":"relay"}}]]}})", true},
      {R"({"buttonKind":"relay"})", true},  // structural: any object counts
      {R"({"buttons":[{"buttonKind":"Relay"}]})", false},
      {R"({"buttons":[{"buttonKind":["relay"]}]})", false},
      {R"({"buttons":[{"kind":"relay","label":"relay"}]})", false},
      {R"(["relay"])", false},
      {R"(null)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layout_has_relay_button(Json::parse(c.layout)), c.relay) << c.layout;
  // The match lies under 10000 nested arrays, a depth at which a search with one call per level
  // could exhaust the stack.
  Json deep = Json::object({{"buttonKind", "relay"}});
  for (int i = 0; i < 10000; ++i) {
    Json outer = Json::array();
    // Moving the value in and back out avoids copying the whole nest on each pass.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(layout_has_relay_button(deep));
}

}  // namespace
}  // namespace ostrel
