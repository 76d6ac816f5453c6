/*
 * Checks how preferences are read from app_prefs.json, applied to two shared switches and saved
 * back one key at a time, and how the locale switch behaves. The fixture pairs a temporary
 * configuration with a recording app, and the tests compare the file's exact text. The switches
 * outlive a single test, so the fixture turns both on before each one.
 */
#include <gtest/gtest.h>

#include "core/app_prefs.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

class AppPrefs : public ::testing::Test {
 protected:
  void SetUp() override {
    run_in_background_flag() = true;
    audio_normalize_flag() = true;
  }
  testing::TempConfig config;
  testing::RecordingApp app;
};

TEST_F(AppPrefs, OnlyBooleansChangeTheSwitches) {
  struct Case {
    const char* file;  // nullptr: no file
    bool background;
    bool normalize;
  };
  // Both switches start on, so a true result for "false", 0, null or an array shows that the value
  // was ignored. The last case changes one switch and leaves the other.
  const Case cases[] = {
      {nullptr, true, true},
      {R"({"runInBackground":false,"audioNormalize":false})", false, false},
      {R"({"runInBackground":"false","audioNormalize":0})", true, true},
      {R"({"runInBackground":null})", true, true},
      {R"([false,false])", true, true},
      {"{broken", true, true},
      {R"({"audioNormalize":false})", true, false},
  };
  for (const auto& c : cases) {
    // Run again for each case, since an earlier case may have turned a switch off.
    SetUp();
    // Clears the previous case's file, so that the nullptr case really has none.
    std::filesystem::remove(config.file("app_prefs.json"));
    if (c.file)
      config.write("app_prefs.json", c.file);
    apply_app_prefs(load_app_prefs(app));
    EXPECT_EQ(run_in_background_flag().load(), c.background) << (c.file ? c.file : "none");
    EXPECT_EQ(audio_normalize_flag().load(), c.normalize) << (c.file ? c.file : "none");
  }
  EXPECT_FALSE(std::filesystem::exists(config.file("app_prefs.json.tmp")));
}

TEST_F(AppPrefs, LoadingNeverCreatesTheFile) {
  EXPECT_EQ(load_app_prefs(app), Json::object());
  EXPECT_FALSE(config.exists("app_prefs.json"));
}

TEST_F(AppPrefs, SaveKeepsOtherKeysAndWritesCompactSortedText) {
  // Blanks and unsorted keys on purpose: the saved text must come out compact and in key order.
  config.write("app_prefs.json", R"({"zeta": [1, 2], "runInBackground": true, "alpha": {"x": 1}})");
  ASSERT_TRUE(save_app_pref(app, "audioNormalize", false).has_value());
  EXPECT_EQ(config.read("app_prefs.json"),
            R"({"alpha":{"x":1},"audioNormalize":false,"runInBackground":true,"zeta":[1,2]})");
  // The second save must keep the value written by the first.
  ASSERT_TRUE(save_app_pref(app, "runInBackground", false).has_value());
  EXPECT_EQ(config.read("app_prefs.json"),
            R"({"alpha":{"x":1},"audioNormalize":false,"runInBackground":false,"zeta":[1,2]})");
}

TEST_F(AppPrefs, SavingOverADamagedFileKeepsOnlyTheNewKey) {
  // "[1,2]" is valid JSON but not an object, and is replaced just like unreadable text.
  for (const char* damaged : {"not json", "[1,2]"}) {
    config.write("app_prefs.json", damaged);
    ASSERT_TRUE(save_app_pref(app, "audioNormalize", false).has_value());
    EXPECT_EQ(config.read("app_prefs.json"), R"({"audioNormalize":false})");
  }
  // With no file at all, saving creates one.
  std::filesystem::remove(config.file("app_prefs.json"));
  ASSERT_TRUE(save_app_pref(app, "audioNormalize", false).has_value());
  EXPECT_EQ(config.read("app_prefs.json"), R"({"audioNormalize":false})");
}

TEST_F(AppPrefs, SaveFailureIsKeyedAndLeavesTheFile) {
  config.write("app_prefs.json", R"({"runInBackground":true})");
  // A directory in the temporary file's place makes writing it fail, while the real file remains
  // untouched.
  std::filesystem::create_directories(config.file("app_prefs.json.tmp"));
  auto saved = save_app_pref(app, "runInBackground", false);
  ASSERT_FALSE(saved.has_value());
  // The error is a message key, a bar, then the system's text; 21 is EISDIR on Linux.
  EXPECT_EQ(saved.error(), "native.prefsSaveFailed|Is a directory (os error 21)");
  EXPECT_EQ(config.read("app_prefs.json"), R"({"runInBackground":true})");
}

TEST(LocaleSwitch, StartsVietnameseAndFollowsTheSetter) {
  EXPECT_FALSE(is_english_locale());
  set_english_locale(true);
  EXPECT_TRUE(is_english_locale());
  // Turns the shared switch back off for tests that run later in the same process. The first
  // expectation likewise needs it untouched by earlier ones.
  set_english_locale(false);
  EXPECT_FALSE(is_english_locale());
}

}  // namespace
}  // namespace ostrel
