/*
 * Follows the server settings from JSON text to disk: the port rules, the reader with its exact
 * error texts, and loading and writing server.json in a temporary config folder. Loading falls
 * back to the defaults on a missing or bad file, but writes them only when the file is missing.
 * Writing validates first, so a rejected config leaves the earlier file in place. The store tests
 * run the coroutines to completion with block_on and then compare the file's bytes.
 */
#include <gtest/gtest.h>

#include "core/server_config.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

TEST(ServerConfigValidation, ChecksInOrderAndReportsTheFirstFailure) {
  struct Case {
    ServerConfig config;
    const char* error;
  };
  // Both ends of the range, 1024 and 65535, are allowed. With 80 and 500 both ports are out of
  // range and wsPort is the one reported. webPort is range-checked even when the web side is off,
  // but equal ports clash only when it is on.
  const Case cases[] = {
      {{8089, false, 8090}, ""},
      {{9000, false, 9000}, ""},
      {{1024, true, 65535}, ""},
      {{80, false, 8090}, "wsPort must be in range 1024..=65535"},
      {{80, false, 500}, "wsPort must be in range 1024..=65535"},
      {{9000, false, 500}, "webPort must be in range 1024..=65535"},
      {{9000, true, 9000}, "wsPort and webPort must be different when webEnabled is true"},
  };
  for (const auto& c : cases) {
    auto valid = validate_server_config(c.config);
    EXPECT_EQ(valid.has_value() ? "" : valid.error(), std::string(c.error)) << c.config.wsPort;
  }
}

TEST(ServerConfigReader, AcceptsAndRejects) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Unknown keys are ignored, and an array is accepted as the three fields in order. Numbers must
  // be integers that fit 16 bits: 9000.0 is refused although it is whole.
  const Case cases[] = {
      {R"({"wsPort":9000,"webEnabled":true,"webPort":9001,"extra":[1]})", ""},
      {R"([9000,true,9001])", ""},
      {R"({"wsPort":9000})", "missing field `webEnabled`"},
      {R"({"wsPort":70000,"webEnabled":false,"webPort":8090})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"wsPort":-1,"webEnabled":false,"webPort":8090})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"wsPort":9000.0,"webEnabled":false,"webPort":8090})",
       "invalid type: floating point `9000.0`, expected u16"},
      {R"({"wsPort":9000,"webEnabled":"yes","webPort":8090})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"wsPort":9000,"webEnabled":false,"webPort":8090,"wsPort":9001})",
       "duplicate field `wsPort`"},
      {R"([9000,true])", "invalid length 2, expected struct ServerConfig with 3 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct ServerConfig"},
  };
  for (const auto& c : cases) {
    // The reader is given the text itself because a parsed object holds each key once, and the
    // repeated wsPort would be gone.
    auto config = server_config_from_json(std::string_view(c.text));
    if (std::string(c.error).empty()) {
      // The streamed message is evaluated only when the check fails, so error() isn't called on a
      // config that holds a value.
      EXPECT_TRUE(config.has_value()) << c.text << ": " << config.error();
    } else {
      ASSERT_FALSE(config.has_value()) << c.text;
      EXPECT_EQ(config.error(), c.error) << c.text;
    }
  }
  // The array is complete with its three elements; the text after it is what makes this input
  // fail.
  EXPECT_FALSE(server_config_from_json(std::string_view(R"([1,true,2] x)")).has_value());
}

// Each test gets its own fixture object. The folder is declared before the app, so it is created
// first and removed last.
class ServerConfigStore : public ::testing::Test {
 protected:
  testing::TempConfig config;
  testing::RecordingApp app;
  // Compared byte for byte: two-space indent, fields in declaration order and no newline at the
  // end.
  static constexpr const char* kDefaultText =
      "{\n  \"wsPort\": 8089,\n  \"webEnabled\": false,\n  \"webPort\": 8090\n}";
};

TEST_F(ServerConfigStore, MissingFileYieldsAndWritesTheDefaults) {
  auto loaded = block_on(load_server_config(app));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, (ServerConfig{8089, false, 8090}));
  EXPECT_EQ(config.read("server.json"), kDefaultText);
}

TEST_F(ServerConfigStore, BadFilesYieldTheDefaultsAndStayUntouched) {
  // The contents fail at different stages: a missing field, a port out of range, a number too big
  // for 16 bits, text that isn't JSON, bytes that aren't UTF-8, and an empty file.
  for (const char* content :
       {R"({"wsPort": 9000})", R"({"wsPort": 80, "webEnabled": false, "webPort": 8090})",
        R"({"wsPort": 70000, "webEnabled": false, "webPort": 8090})", "not json", "\xff\xfe", ""}) {
    config.write("server.json", content);
    auto loaded = block_on(load_server_config(app));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, ServerConfig{}) << content;
    EXPECT_EQ(config.read("server.json"), content);
  }
  // A directory in the file's place is an unreadable file: defaults, nothing written.
  std::filesystem::remove(config.file("server.json"));
  // The regular file has to be removed first, since a directory can't be created over it.
  std::filesystem::create_directories(config.file("server.json"));
  EXPECT_EQ(*block_on(load_server_config(app)), ServerConfig{});
  EXPECT_TRUE(std::filesystem::is_directory(config.file("server.json")));
}

TEST_F(ServerConfigStore, WritesValidSettingsInFieldOrderAndRejectsInvalidOnes) {
  ASSERT_TRUE(block_on(write_server_config(config.config_dir(), {9000, true, 9100})).has_value());
  EXPECT_EQ(config.read("server.json"),
            "{\n  \"wsPort\": 9000,\n  \"webEnabled\": true,\n  \"webPort\": 9100\n}");
  EXPECT_EQ(*block_on(load_server_config(app)), (ServerConfig{9000, true, 9100}));

  auto rejected = block_on(write_server_config(config.config_dir(), {9000, true, 9000}));
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error(), "wsPort and webPort must be different when webEnabled is true");
  // The settings from the first write are still there, so the rejected call changed nothing on
  // disk.
  EXPECT_EQ(*block_on(load_server_config(app)), (ServerConfig{9000, true, 9100}));
  EXPECT_FALSE(config.exists("server.json.tmp"));
}

TEST_F(ServerConfigStore, ExtraKeysAreNotWrittenBack) {
  // Uses the overload for parsed JSON. The equal ports pass validation because webEnabled is
  // false.
  auto parsed = server_config_from_json(
      Json::parse(R"({"wsPort":9500,"webEnabled":false,"webPort":9500,"theme":"dark"})"));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_TRUE(block_on(write_server_config(config.config_dir(), *parsed)).has_value());
  EXPECT_EQ(config.read("server.json"),
            "{\n  \"wsPort\": 9500,\n  \"webEnabled\": false,\n  \"webPort\": 9500\n}");
}

}  // namespace
}  // namespace ostrel
