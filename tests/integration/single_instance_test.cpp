// One companion per user, with real processes: a later launch hands its arguments and
// working directory to the running one and exits 0; a socket left by a crash is recovered.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "shell/single_instance.hpp"
#include "support/child_process.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Runs a probe program as separate processes that share one private folder, and talks to them
// through their standard input and output. The first process prints "primary" and lives until its
// input closes; a later one prints "handed-over" and exits, while the first prints a JSON line
// with the arguments and directory it was handed. The fixture holds the folder and the expected
// socket path, and a test must start the running process before it hands anything over. The last
// test makes its claims inside the test process instead, steering them through XDG_RUNTIME_DIR.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_dir_ = config_.root() / "run";
    fs::create_directory(run_dir_);
    // Sets the mode to exactly 0700, whatever the umask left.
    fs::permissions(run_dir_, fs::perms::owner_all);
    socket_ = run_dir_ / (std::string(kBundleIdentifier) + ".instance");
  }

  std::unique_ptr<testing::ChildProcess> launch(std::vector<std::string> arguments,
                                                const fs::path& cwd = {}) {
    testing::ChildOptions options;
    options.argv = {OSTREL_INSTANCE_PROBE_BIN};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.working_directory = cwd;
    options.environment["OSTREL_INSTANCE_DIR"] = run_dir_.string();
    options.keep_stdin_open = true;  // the running one lives until its input ends
    return std::make_unique<testing::ChildProcess>(std::move(options));
  }

  std::unique_ptr<testing::ChildProcess> start_running_instance() {
    auto first = launch({});
    // Waiting for this line settles who is first: a second launch started before it could win the
    // claim itself.
    EXPECT_EQ(first->read_line(), "primary");
    return first;
  }

  // A later launch: it must say it handed over and exit 0; returns what the running
  // instance was handed.
  Json hand_over(testing::ChildProcess& running, std::vector<std::string> arguments,
                 const fs::path& cwd) {
    auto later = launch(arguments, cwd);
    // Reads to the end of the output, so anything printed besides this one line fails too.
    EXPECT_EQ(later->read_rest(), "handed-over\n");
    EXPECT_EQ(later->wait(), 0);
    auto line = running.read_line();
    EXPECT_TRUE(line) << "the running instance was not handed the launch";
    // A missing line is parsed as "null", so the caller's comparisons fail instead of an empty
    // optional being read.
    auto parsed = parse_json(line.value_or("null"));
    return parsed ? *parsed : Json();
  }

  testing::TempConfig config_;
  fs::path run_dir_;
  fs::path socket_;
};

TEST_F(SingleInstanceTest, LaterLaunchesHandOverTheirArgumentsAndExit) {
  auto first = start_running_instance();
  const fs::path elsewhere = config_.root() / "home";
  // A space, an empty string and non-ASCII letters show up any joining, splitting or dropping of
  // arguments on the way.
  const std::vector<std::string> arguments = {"--hidden", "two words", "", "ünïcode"};

  Json handed = hand_over(*first, arguments, elsewhere);
  std::vector<std::string> expected = {OSTREL_INSTANCE_PROBE_BIN};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(handed["args"], Json(expected));
  EXPECT_EQ(handed["cwd"], elsewhere.string());

  // The running instance goes on listening.
  handed = hand_over(*first, {"third"}, run_dir_);
  EXPECT_EQ(handed["args"], Json({OSTREL_INSTANCE_PROBE_BIN, "third"}));

  // End of input lets the process leave by its normal path, the one that removes the socket.
  first->close_stdin();
  EXPECT_EQ(first->wait(), 0);
  EXPECT_FALSE(fs::exists(socket_)) << "a clean exit removes the socket";
}

TEST_F(SingleInstanceTest, SocketLeftByACrashIsRecovered) {
  auto crashed = start_running_instance();
  // SIGKILL cannot be caught, so no cleanup code runs and the socket file stays.
  crashed->kill(SIGKILL);
  // The dead process must be gone before the next start, which would otherwise compete with it.
  crashed->wait();
  ASSERT_TRUE(fs::exists(socket_)) << "the crash should have left its socket behind";

  auto next = start_running_instance();
  Json handed = hand_over(*next, {"after", "crash"}, run_dir_);
  EXPECT_EQ(handed["args"], Json({OSTREL_INSTANCE_PROBE_BIN, "after", "crash"}));
}

// Without a folder in the settings: $XDG_RUNTIME_DIR, else a private folder in /tmp.
TEST(SingleInstanceFolder, UsesThePerUserRuntimeFolder) {
  testing::TempConfig config;
  // The process id keeps the fallback folder in /tmp apart from that of a test run going on at the
  // same time.
  const std::string identifier = "com.nordwyn.ostrel.test-" + std::to_string(::getpid());
  const Launch self{{"probe"}, "/"};
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string saved_value = saved ? saved : "";

  ::setenv("XDG_RUNTIME_DIR", config.root().c_str(), 1);
  {
    auto claim = claim_single_instance({identifier, {}}, self, nullptr);
    ASSERT_TRUE(claim) << claim.error();
    ASSERT_FALSE(claim->handed_over());
    EXPECT_EQ(claim->listener->socket_path(), config.root() / (identifier + ".instance"));
  }

  ::unsetenv("XDG_RUNTIME_DIR");
  // With process id 4321 and effective user id 1000 the name ends in "test-4321-1000".
  const fs::path fallback = "/tmp/" + identifier + "-" + std::to_string(::geteuid());
  {
    auto claim = claim_single_instance({identifier, {}}, self, nullptr);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->listener->socket_path().parent_path(), fallback);
    EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
  }
  // A folder that others may enter is not trusted.
  fs::permissions(fallback, fs::perms(0755));
  // The folder outlived the claim above, so this claim meets an existing folder and has to check
  // its mode.
  auto refused = claim_single_instance({identifier, {}}, self, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("not a private folder"), std::string::npos) << refused.error();
  fs::remove_all(fallback);

  if (saved)
    ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
}

}  // namespace
}  // namespace ostrel
