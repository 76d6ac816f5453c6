// Key sequences against a recording synthesizer: order, release on failure, the lock, and
// every failure text. The X11 synthesizer itself is tested against a real X server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "actions/key_synthesis.hpp"

namespace ostrel {
namespace {

// What the recording synthesizers did, shared by all of them.
struct Journal {
  std::mutex lock;
  std::vector<std::string> events;  // "+Control", "-Other(1)", "media", "text:...", "drop"
  int created = 0;
  std::string refuse;           // the event that fails ("+Meta", "media", "text", ...)
  std::string refuse_creation;  // non-empty: creation fails with this text
  bool text_entry = true;
  bool throw_on_refusal = false;
  std::chrono::microseconds pause{0};  // between events, to invite interleaving

  Status record(const std::string& event) {
    if (pause.count() > 0)
      std::this_thread::sleep_for(pause);
    std::lock_guard guard(lock);
    if (event == refuse) {
      if (throw_on_refusal)
        throw std::runtime_error("synthesizer blew up");
      return fail("refused");
    }
    events.push_back(event);
    return {};
  }
  std::vector<std::string> take() {
    std::lock_guard guard(lock);
    return std::exchange(events, {});
  }
};

class RecordingSynthesizer final : public Synthesizer {
 public:
  explicit RecordingSynthesizer(Journal& journal) : journal_(journal) {}
  ~RecordingSynthesizer() override { (void)journal_.record("drop"); }
  Status press(const Key& key) override { return journal_.record("+" + key_name(key)); }
  Status release(const Key& key) override { return journal_.record("-" + key_name(key)); }
  Status click_media_key(MediaKey key) override {
    return journal_.record("media" + std::to_string(static_cast<int>(key)));
  }
  bool has_text_entry() const override { return journal_.text_entry; }
  Status enter_text(std::string_view text) override {
    return journal_.record("text:" + std::string(text));
  }

 private:
  Journal& journal_;
};

class KeySynthesis : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = install_synthesizer_factory(
        [this](const SynthesizerSettings& settings) -> Expected<SynthesizerPtr> {
          EXPECT_FALSE(settings.prompt_for_permission);
          EXPECT_TRUE(settings.release_held_keys_on_drop);
          std::lock_guard guard(journal_.lock);
          ++journal_.created;
          if (!journal_.refuse_creation.empty())
            return fail(journal_.refuse_creation);
          return SynthesizerPtr(std::make_unique<RecordingSynthesizer>(journal_));
        });
  }
  void TearDown() override { install_synthesizer_factory(std::move(previous_)); }

  static std::string joined(const std::vector<std::string>& events) {
    std::string out;
    for (const auto& event : events)
      out += (out.empty() ? "" : " ") + event;
    return out;
  }

  Journal journal_;
  SynthesizerFactory previous_;
};

TEST_F(KeySynthesis, ShortcutPressesModifiersThenKeysAndReleasesInReverse) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl+Shift+S", "+Control +Shift +Other(1) -Other(1) -Shift -Control drop"},
      {"A+Ctrl", "+Control +Other(0) -Other(0) -Control drop"},
      {"Ctrl+A+B", "+Control +Other(0) +Other(11) -Other(11) -Other(0) -Control drop"},
      {"Ctrl+Ctrl+X", "+Control +Control +Other(7) -Other(7) -Control -Control drop"},
      {"F5", "+F5 -F5 drop"},
  };
  for (const auto& [shortcut, expected] : cases) {
    ASSERT_TRUE(run_shortcut(shortcut)) << shortcut;
    EXPECT_EQ(joined(journal_.take()), expected) << shortcut;
  }
}

TEST_F(KeySynthesis, FailedPressLeavesNothingDownAndNamesTheKey) {
  struct Case {
    const char* shortcut;
    const char* refuse;
    const char* events;
    const char* error;
  };
  const Case cases[] = {
      {"Ctrl+Shift+Meta+A", "+Meta", "+Control +Shift -Shift -Control drop",
       "Modifier press failed (Meta): refused"},
      {"Alt+A", "+Alt", "drop", "Modifier press failed (Alt): refused"},
      {"Ctrl+A+é+B", "+Unicode('é')", "+Control +Other(0) -Other(0) -Control drop",
       "Base key press failed (Unicode('é')): refused"},
      {"Shift+S", "+Other(1)", "+Shift -Shift drop", "Base key press failed (Other(1)): refused"},
      {"PgDn", "+PageDown", "drop", "Base key press failed (PageDown): refused"},
      // A failed release is ignored: the others are still released.
      {"Ctrl+Shift+A", "-Shift", "+Control +Shift +Other(0) -Other(0) -Control drop", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcut);
    journal_.refuse = c.refuse;
    const Status status = run_shortcut(c.shortcut);
    EXPECT_EQ(joined(journal_.take()), c.events);
    if (c.error == nullptr) {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

TEST_F(KeySynthesis, EveryFailureTextOfTheKeyOperations) {
  struct Case {
    const char* name;
    std::function<Status()> run;
    std::string refuse;
    std::string refuse_creation;
    const char* error;
    int created;  // synthesizers created: parse failures come before the lock and creation
  };
  const Case cases[] = {
      {"empty", [] { return run_shortcut(""); }, "", "", "Empty shortcut: ''", 0},
      {"pluses", [] { return run_shortcut(" + +"); }, "", "", "Empty shortcut: ' + +'", 0},
      {"only modifiers", [] { return run_shortcut("Ctrl++"); }, "", "",
       "Shortcut 'Ctrl++' has only modifiers and no base key", 0},
      {"unknown token", [] { return run_shortcut("Ctrl+Foo"); }, "", "",
       "Unrecognized key token: 'Foo'", 0},
      {"unknown media key", [] { return press_media_key("Play_Pause"); }, "", "",
       "Unsupported media key: Play_Pause", 0},
      {"no synthesizer: shortcut", [] { return run_shortcut("Ctrl+C"); }, "", "not trusted",
       "native.keyweaveInitMac|not trusted", 1},
      {"no synthesizer: media", [] { return press_media_key("mute"); }, "", "not trusted",
       "native.keyweaveInitMac|not trusted", 1},
      {"no synthesizer: text", [] { return type_text("hi"); }, "", "not trusted",
       "native.keyweaveInitMac|not trusted", 1},
      {"media click", [] { return press_media_key("next"); }, "media4", "",
       "Media key failed: refused", 1},
      {"text entry", [] { return type_text("hi"); }, "text:hi", "", "Text input failed: refused",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.refuse = c.refuse;
    journal_.refuse_creation = c.refuse_creation;
    journal_.created = 0;
    const Status status = c.run();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(journal_.created, c.created);
    const auto events = journal_.take();
    EXPECT_TRUE(events.empty() || events == std::vector<std::string>{"drop"}) << joined(events);
  }
}

TEST_F(KeySynthesis, MediaKeysAndTextGoThroughOneSynthesizerEach) {
  const std::pair<const char*, const char*> media[] = {
      {"play_pause", "media0 drop"}, {"volume_up", "media1 drop"}, {"volume_down", "media2 drop"},
      {"mute", "media3 drop"},       {"next", "media4 drop"},      {"prev", "media5 drop"},
  };
  for (const auto& [name, expected] : media) {
    ASSERT_TRUE(press_media_key(name)) << name;
    EXPECT_EQ(joined(journal_.take()), expected) << name;
  }

  ASSERT_TRUE(type_text("Tiếng Việt"));
  EXPECT_EQ(joined(journal_.take()), "text:Tiếng Việt drop");
  // The empty text still takes the lock and creates the synthesizer, and types nothing.
  journal_.created = 0;
  ASSERT_TRUE(type_text(""));
  EXPECT_EQ(journal_.created, 1);
  EXPECT_EQ(joined(journal_.take()), "drop");
}

TEST_F(KeySynthesis, WithoutTextEntryEachCharacterIsClickedUntilOneFails) {
  journal_.text_entry = false;
  ASSERT_TRUE(type_text("hé"));
  EXPECT_EQ(joined(journal_.take()),
            "+Unicode('h') -Unicode('h') +Unicode('é') -Unicode('é') drop");

  journal_.refuse = "+Unicode('é')";
  const Status status = type_text("hé!");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Text input failed: refused");
  EXPECT_EQ(joined(journal_.take()), "+Unicode('h') -Unicode('h') drop");
}

TEST_F(KeySynthesis, SequencesFromSeveralThreadsNeverInterleave) {
  journal_.pause = std::chrono::microseconds(200);
  const std::vector<std::string> first = {"+Control", "+Other(1)", "-Other(1)", "-Control", "drop"};
  const std::vector<std::string> second = {"media0", "drop"};
  constexpr int kRounds = 20;
  std::thread a([] {
    for (int i = 0; i < kRounds; ++i)
      EXPECT_TRUE(run_shortcut("Ctrl+S"));
  });
  std::thread b([] {
    for (int i = 0; i < kRounds; ++i)
      EXPECT_TRUE(press_media_key("play_pause"));
  });
  a.join();
  b.join();

  const auto events = journal_.take();
  std::size_t i = 0;
  while (i < events.size()) {
    const auto& block = events[i] == "media0" ? second : first;
    ASSERT_LE(i + block.size(), events.size());
    ASSERT_TRUE(std::equal(block.begin(), block.end(), events.begin() + static_cast<long>(i)))
        << "interleaved at event " << i;
    i += block.size();
  }
  EXPECT_EQ(events.size(), kRounds * (first.size() + second.size()));
}

TEST(PoisonableMutex, AHolderLeavingByAnExceptionBreaksTheLock) {
  PoisonableMutex mutex;
  {
    auto held = mutex.lock();
    ASSERT_TRUE(held);
  }
  EXPECT_FALSE(mutex.poisoned());
  try {
    auto held = mutex.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  auto again = mutex.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

// A holder that fails abnormally inside a sequence; then whether every later sequence fails
// with the broken lock's text before creating a synthesizer.
bool later_sequences_fail_after_a_holder_failed(Journal& journal) {
  journal.refuse = "+Control";
  journal.throw_on_refusal = true;
  try {
    (void)run_shortcut("Ctrl+A");
  } catch (const std::runtime_error&) {
  }
  journal.refuse.clear();
  journal.created = 0;
  const std::string expected = "Keyweave lock poisoned: poisoned lock: another task failed inside";
  const Status statuses[] = {run_shortcut("Ctrl+A"), press_media_key("mute"), type_text("x")};
  bool all = journal.created == 0;
  for (const Status& status : statuses)
    all = all && !status && status.error() == expected;
  return all;
}

// Run in a child process: breaking the process-wide lock is for good.
TEST_F(KeySynthesis, SynthesizerLockBrokenByAFailedHolderFailsEveryLaterSequence) {
  EXPECT_EXIT(std::exit(later_sequences_fail_after_a_holder_failed(journal_) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ostrel
