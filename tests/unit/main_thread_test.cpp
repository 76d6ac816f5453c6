/*
 * Covers running jobs on the shell's main thread and the hot-key capture switched through it.
 * call_on_main_thread posts a job and suspends the awaiting task until the result arrives or the
 * job is destroyed unrun; set_shortcut_capture posts and returns at once. Where order matters, the
 * tests park the main thread on a future and must release it before they wait for anything queued
 * behind it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/main_thread.hpp"
#include "actions/shortcut_capture.hpp"
#include "platform/hotkey_capture.hpp"
#include "support/recording_app.hpp"
#include "support/server_fixture.hpp"

namespace ostrel {
namespace {

// A shell whose main thread cannot take the job, or takes it and throws it away unrun.
class BrokenShell final : public AppHandle {
 public:
  // Refuse reports an error; DropUnrun reports success but destroys the job on return;
  // DropLaterUnrun destroys it from another thread, when the caller is normally already waiting.
  enum class Mode { Refuse, DropUnrun, DropLaterUnrun };
  explicit BrokenShell(Mode mode) : mode_(mode) {}
  // A std::thread destroyed while still joinable ends the process, so the helper is joined first.
  ~BrokenShell() override {
    if (later_.joinable())
      later_.join();
  }

  std::string identifier() const override { return "test"; }
  std::string version() const override { return "0"; }
  Status emit(std::string_view, std::string) override { return {}; }
  ListenerId listen(std::string, Listener) override { return 0; }
  void unlisten(ListenerId) override {}
  Status show_main_window() override { return {}; }
  Status hide_to_background() override { return {}; }
  Status refresh_tray() override { return {}; }

  Status run_on_main_thread(std::function<void()> job) override {
    switch (mode_) {
      case Mode::Refuse:
        return fail("the event loop has ended");
      case Mode::DropUnrun:
        return {};
      case Mode::DropLaterUnrun:
        // Only one job per shell can go this way: assigning over a thread that is still joinable
        // would end the process.
        later_ = std::thread([job = std::move(job)]() mutable {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          // Clearing the function destroys whatever it captured, which is how the waiting side
          // learns that no result will come.
          job = nullptr;
        });
        return {};
    }
    return {};
  }

 private:
  Mode mode_;
  std::thread later_;
};

TEST(CallOnMainThread, RunsTheJobOnTheMainThreadAndHandsBackItsResult) {
  testing::RecordingApp app;
  // Atomic because the main thread writes it and the test thread reads it.
  std::atomic<bool> on_main{false};
  auto succeed = [&]() -> Status {
    on_main = app.on_main_thread();
    return {};
  };
  EXPECT_TRUE(block_on(call_on_main_thread(app, succeed)));
  EXPECT_TRUE(on_main);

  auto failing = [] { return Status(fail("Empty shortcut: ''")); };
  const Status failed = block_on(call_on_main_thread(app, failing));
  ASSERT_FALSE(failed);
  // An error from the job itself comes back unchanged, without the prefixes used for failed
  // dispatch.
  EXPECT_EQ(failed.error(), "Empty shortcut: ''");
}

// A slow main thread holds up only the tasks that await it: more waiting tasks than the
// runtime has workers still leave every worker free for other work.
TEST(CallOnMainThread, AwaitingTheMainThreadHoldsNoWorker) {
  testing::RecordingApp app;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(app.run_on_main_thread([released] { released.wait(); }));

  // Enough tasks to occupy every worker twice over if waiting blocked one: 18 with 8 hardware
  // threads. The inner 2 also covers hardware_concurrency returning 0, which gives 6.
  const std::size_t waiting_tasks = 2 * std::max(2u, std::thread::hardware_concurrency()) + 2;
  std::vector<std::future<Status>> waiting;
  for (std::size_t i = 0; i < waiting_tasks; ++i) {
    auto job = [] { return Status(); };
    waiting.push_back(asio::co_spawn(Runtime::instance().executor(), call_on_main_thread(app, job),
                                     asio::use_future));
  }
  auto other_work = []() -> Task<int> { co_return 7; };
  auto other = asio::co_spawn(Runtime::instance().executor(), other_work(), asio::use_future);
  // The outcome is only stored here. A fatal check before the release would leave the main thread
  // parked for good.
  const bool other_ran = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(other_ran) << "every runtime worker was held by a task awaiting the main thread";
  for (auto& result : waiting)
    EXPECT_TRUE(result.get());
}

TEST(CallOnMainThread, FailsWhenTheJobCannotBePostedOrIsDroppedUnrun) {
  const std::pair<BrokenShell::Mode, const char*> cases[] = {
      {BrokenShell::Mode::Refuse, "Main thread dispatch failed: the event loop has ended"},
      {BrokenShell::Mode::DropUnrun,
       "Main thread result recv failed: receiving on a closed channel"},
      {BrokenShell::Mode::DropLaterUnrun,
       "Main thread result recv failed: receiving on a closed channel"},
  };
  // A refused post carries the shell's own reason, while both kinds of dropped job read alike. In
  // no case may the job have run.
  for (const auto& [mode, expected] : cases) {
    BrokenShell shell(mode);
    bool ran = false;
    auto job = [&] {
      ran = true;
      return Status();
    };
    const Status status = block_on(call_on_main_thread(shell, job));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), expected);
    EXPECT_FALSE(ran);
  }
}

// Records the pushes and pops of the shell's hot-key capture.
class RecordingCapture final : public HotkeyCapture {
 public:
  // With a null app the thread check is skipped, for tests that call the capture from the test
  // thread.
  explicit RecordingCapture(const testing::RecordingApp* app) : app_(app) {}
  Token push() override {
    std::lock_guard guard(lock_);
    calls_.push_back("push");
    // Once false, this stays false, so a single call from a wrong thread is still visible at the
    // end.
    main_thread_only_ = main_thread_only_ && (app_ == nullptr || app_->on_main_thread());
    return next_token_;
  }
  void pop(Token token) override {
    std::lock_guard guard(lock_);
    calls_.push_back("pop " + std::to_string(token));
    main_thread_only_ = main_thread_only_ && (app_ == nullptr || app_->on_main_thread());
  }
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  void set_next_token(Token token) {
    std::lock_guard guard(lock_);
    next_token_ = token;
  }
  bool main_thread_only() {
    std::lock_guard guard(lock_);
    return main_thread_only_;
  }

 private:
  const testing::RecordingApp* app_;
  // Guards all the fields below it, as the main thread records calls while the test thread polls
  // them.
  std::mutex lock_;
  std::vector<std::string> calls_;
  Token next_token_ = 7;
  bool main_thread_only_ = true;
};

class ShortcutCapture : public ::testing::Test {
 protected:
  void SetUp() override { apply_shortcut_capture(false); }  // no token left from before
  // Capture is switched off while the implementation is still installed, so a token still held can
  // be popped from the object that gave it out.
  void TearDown() override {
    apply_shortcut_capture(false);
    install_hotkey_capture(nullptr);
  }
};

TEST_F(ShortcutCapture, PushesOnceAndPopsOnlyWhatWasPushed) {
  struct Case {
    std::vector<bool> calls;
    HotkeyCapture::Token token;  // what each push returns
    std::vector<std::string> expected;
  };
  // With true, true, false the second enable finds a token held and does not push again, so there
  // is one push and one pop. A disable without a token does nothing. Token 0 stands for a push
  // that failed.
  const Case cases[] = {
      {{true, true, false}, 7, {"push", "pop 7"}},
      {{false}, 7, {}},
      {{false, true, false, false, true}, 9, {"push", "pop 9", "push"}},
      // A push that did not take effect leaves nothing to pop; the next enable tries again.
      {{true, false, true}, 0, {"push", "push"}},
  };
  for (const auto& c : cases) {
    auto capture = std::make_shared<RecordingCapture>(nullptr);
    capture->set_next_token(c.token);
    install_hotkey_capture(capture);
    for (bool enabled : c.calls)
      apply_shortcut_capture(enabled);
    EXPECT_EQ(capture->calls(), c.expected);
    install_hotkey_capture(nullptr);
    apply_shortcut_capture(false);  // forget the token of this case
  }
}

// Parking the main thread proves that both calls return before either has run. Once it is
// released, they must run in the order they were posted, or capture would end up switched on.
TEST_F(ShortcutCapture, SetPostsToTheMainThreadWithoutWaiting) {
  testing::RecordingApp app;
  auto capture = std::make_shared<RecordingCapture>(&app);
  install_hotkey_capture(capture);

  std::promise<void> release_main;
  auto hold = release_main.get_future().share();
  ASSERT_TRUE(app.run_on_main_thread([hold] { hold.wait(); }));

  set_shortcut_capture(app, true);  // returns although the main thread is busy
  set_shortcut_capture(app, false);
  EXPECT_TRUE(capture->calls().empty());

  release_main.set_value();
  // The jobs run some time after the release, so the test polls until both have been recorded.
  EXPECT_TRUE(testing::eventually([&] { return capture->calls().size() == 2; }));
  EXPECT_EQ(capture->calls(), (std::vector<std::string>{"push", "pop 7"}));
  EXPECT_TRUE(capture->main_thread_only());

  BrokenShell refusing(BrokenShell::Mode::Refuse);
  set_shortcut_capture(refusing, true);  // the failure to post is dropped
  // Still two calls: a refused post neither throws nor falls back to running the push on the
  // calling thread.
  EXPECT_EQ(capture->calls().size(), 2U);
}

}  // namespace
}  // namespace ostrel
