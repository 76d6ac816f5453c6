// The custom data feed: which buttons it runs, what value a command's output gives, the
// supervisor's schedule on a manual clock, and the readers with real child processes.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "actions/custom_data_feed.hpp"
#include "core/task_condition.hpp"
#include "support/hub_probe.hpp"
#include "support/manual_clock.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

using std::chrono::milliseconds;

CustomButtons buttons_of(const char* layout) {
  return custom_buttons_of_layout(Json::parse(layout));
}

TEST(CustomButtons, TakenWhenCustomWithATextIdAndACommand) {
  struct Case {
    const char* name;
    const char* button;
    std::optional<CustomButton> expected;
  };
  const Case cases[] = {
      {"command trimmed, interval kept",
       R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":"  date \n","intervalMs":1500}})",
       CustomButton{"date", milliseconds(1500)}},
      {"no interval: 2000",
       R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":"date"}})",
       CustomButton{"date", milliseconds(2000)}},
      {"100 raised to 500",
       R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":"date","intervalMs":100}})",
       CustomButton{"date", milliseconds(500)}},
      {"500 stays",
       R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":"date","intervalMs":500}})",
       CustomButton{"date", milliseconds(500)}},
      {"501 stays",
       R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":"date","intervalMs":501}})",
       CustomButton{"date", milliseconds(501)}},
      {"fraction: 2000",
       R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":"date","intervalMs":900.0}})",
       CustomButton{"date", milliseconds(2000)}},
      {"negative: 2000",
       R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":"date","intervalMs":-1}})",
       CustomButton{"date", milliseconds(2000)}},
      {"text: 2000",
       R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":"date","intervalMs":"900"}})",
       CustomButton{"date", milliseconds(2000)}},
      {"blank command",
       R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":" \t\u3000"}})",
       std::nullopt},
      {"command not a text", R"({"id":"a","buttonKind":"custom","customConfig":{"readCommand":1}})",
       std::nullopt},
      {"no customConfig", R"({"id":"a","buttonKind":"custom","readCommand":"date"})", std::nullopt},
      {"id not a text", R"({"id":7,"buttonKind":"custom","customConfig":{"readCommand":"date"}})",
       std::nullopt},
      {"not custom", R"({"id":"a","buttonKind":"monitor","customConfig":{"readCommand":"date"}})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    CustomButtons found;
    collect_custom_button_list(Json::array({Json::parse(c.button)}), found);
    if (c.expected) {
      ASSERT_EQ(found.size(), 1u) << c.name;
      EXPECT_EQ(found.at("a"), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(found.empty()) << c.name;
    }
  }
}

TEST(CustomButtons, EveryBoardIsFedAndALaterSameIdWins) {
  auto found = buttons_of(R"({
    "boards":[
      {"id":"b1","pages":[{"buttons":[
         {"id":"x","buttonKind":"custom","customConfig":{"readCommand":"first"}},
         {"id":"y","buttonKind":"custom","customConfig":{"readCommand":"y1"}}]}],
       "buttons":[{"id":"y","buttonKind":"custom","customConfig":{"readCommand":"y2"}}]},
      null,
      {"id":"b2","pages":[{"buttons":[
         {"id":"x","buttonKind":"custom","customConfig":{"readCommand":"second"}},
         {"id":"z","buttonKind":"custom","customConfig":{"readCommand":"inactive board"}}]}]}],
    "activeBoardId":"b1",
    "pages":[{"buttons":[{"id":"top","buttonKind":"custom","customConfig":{"readCommand":"t"}}]}]
  })");
  EXPECT_EQ(found, (CustomButtons{{"x", {"second"}}, {"y", {"y2"}}, {"z", {"inactive board"}}}));
}

TEST(CustomButtons, WithoutBoardsTheTopLevelPagesThenTheTopLevelList) {
  auto found = buttons_of(R"({
    "boards":[],
    "pages":[{"buttons":[{"id":"p","buttonKind":"custom","customConfig":{"readCommand":"page"}},
                         {"id":"s","buttonKind":"custom","customConfig":{"readCommand":"page"}}]}],
    "buttons":[{"id":"s","buttonKind":"custom","customConfig":{"readCommand":"list"}}]
  })");
  EXPECT_EQ(found, (CustomButtons{{"p", {"page"}}, {"s", {"list"}}}));
  EXPECT_TRUE(buttons_of(R"({"pages":{"buttons":[]},"buttons":7})").empty());
  EXPECT_TRUE(buttons_of("[]").empty());
}

TEST(FirstOutputLine, FirstNonBlankLineTrimmedAndCut) {
  const std::string hundred(100, 'x');
  std::string hundred_e;
  for (int i = 0; i < 100; ++i)
    hundred_e += "\xC3\xA9";  // é
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"one line", "42%\n", "42%"},
      {"no final line feed", "42%", "42%"},
      {"blank lines skipped, then cut to 80", "\n  \n" + hundred + "\nnext\n",
       std::string(80, 'x')},
      {"cut counts characters, not bytes", hundred_e, hundred_e.substr(0, 160)},
      {"blanks around the line trimmed", "  \t hello world \t \n", "hello world"},
      {"carriage return belongs to the break", "\r\nup\r\ndown\r\n", "up"},
      {"a lone carriage return is not a break", "a\rb\n", "a\rb"},
      {"invalid UTF-8 replaced",
       "\xff"
       "abc\n",
       "\xEF\xBF\xBD"
       "abc"},
      {"only blanks", " \n\t\n\xE3\x80\x80\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(first_output_line(c.output), c.expected) << c.name;
}

// --- The supervisor on a manual clock; readers are recorded instead of run. ---

struct StartedRead {
  milliseconds at;
  std::string id;
  std::string command;
  bool operator==(const StartedRead&) const = default;
};

// When the reads of one button started.
std::vector<milliseconds> start_times(const std::vector<StartedRead>& started,
                                      const std::string& id) {
  std::vector<milliseconds> times;
  for (const auto& read : started) {
    if (read.id == id)
      times.push_back(read.at);
  }
  return times;
}

void PrintTo(const StartedRead& read, std::ostream* out) {
  *out << read.at.count() << "ms " << read.id << " `" << read.command << "`";
}

class CustomSupervisor : public ::testing::Test {
 protected:
  testing::TempConfig config;
  testing::ManualClock clock;
  std::uint64_t devices = 1;
  std::vector<StartedRead> started;
  // Ids whose reads stay in flight until the test releases them; others end at once.
  std::set<std::string> held;
  CustomDataSupervisor supervisor{config.config_dir(), clock, hooks()};

  CustomFeedHooks hooks() {
    return CustomFeedHooks{
        [this] { return devices; },
        [this](std::string id, std::string command, std::shared_ptr<ReadsInFlight> in_flight) {
          started.push_back({clock.elapsed(), id, command});
          if (!held.contains(id))
            in_flight->release(id);
        },
        {},  // rounds without devices end at once, so the manual clock drives them
        {},
        {}};  // looks every round
  }
  void write_buttons(const std::string& buttons) {
    config.write("layout.json", R"({"pages":[{"buttons":[)" + buttons + "]}]}");
  }
  // Rounds until the clock reads `until`.
  void run_until(milliseconds until) {
    while (clock.elapsed() + kCustomRound <= until)
      block_on(supervisor.round());
  }
  std::vector<milliseconds> starts_of(const std::string& id) const {
    return start_times(started, id);
  }
};

std::string custom_button(const std::string& id, const std::string& command,
                          std::optional<int> interval = std::nullopt) {
  Json config = {{"readCommand", command}};
  if (interval)
    config["intervalMs"] = *interval;
  return Json({{"id", id}, {"buttonKind", "custom"}, {"customConfig", config}}).dump();
}

std::vector<milliseconds> at(std::initializer_list<int> millis) {
  std::vector<milliseconds> times;
  for (int m : millis)
    times.emplace_back(m);
  return times;
}

TEST_F(CustomSupervisor, EachButtonRunsAtOnceThenEveryIntervalOnTheRoundGrid) {
  write_buttons(custom_button("default", "a") + "," + custom_button("fast", "b", 100) + "," +
                custom_button("half", "c", 500) + "," + custom_button("odd", "d", 501));
  run_until(milliseconds(3000));
  EXPECT_EQ(starts_of("default"), at({250, 2250}));
  EXPECT_EQ(starts_of("fast"), at({250, 750, 1250, 1750, 2250, 2750}));
  EXPECT_EQ(starts_of("half"), at({250, 750, 1250, 1750, 2250, 2750}));
  EXPECT_EQ(starts_of("odd"), at({250, 1000, 1750, 2500}));
  EXPECT_EQ(started.front(), (StartedRead{milliseconds(250), "default", "a"}));
}

TEST_F(CustomSupervisor, ARunThatOutlastsItsIntervalDelaysTheNextWithoutOverlap) {
  write_buttons(custom_button("slow", "sleep 10", 500));
  held.insert("slow");
  run_until(milliseconds(1600));
  EXPECT_EQ(starts_of("slow"), at({250}));
  EXPECT_TRUE(supervisor.in_flight()->contains("slow"));
  supervisor.in_flight()->release("slow");  // the run ends (or is killed) at 1600
  held.clear();
  run_until(milliseconds(2500));
  EXPECT_EQ(starts_of("slow"), at({250, 1750, 2250}));
}

TEST_F(CustomSupervisor, WithoutDevicesNothingRunsAndReconnectingRunsEveryFinishedButton) {
  write_buttons(custom_button("a", "a") + "," + custom_button("b", "b", 10000));
  devices = 0;
  run_until(milliseconds(1000));
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(supervisor.buttons().empty()) << "no layout read without devices";

  devices = 1;
  held.insert("b");
  run_until(milliseconds(1250));
  EXPECT_EQ(started.size(), 2u);
  devices = 0;  // the last device leaves while b still runs
  run_until(milliseconds(2000));
  devices = 1;
  run_until(milliseconds(2250));
  EXPECT_EQ(starts_of("a"), at({1250, 2250})) << "due at 3250, but the schedule was forgotten";
  EXPECT_EQ(starts_of("b"), at({1250})) << "its previous run has not finished";
}

TEST_F(CustomSupervisor, TheLayoutIsReadAgainOnceThreeSecondsHavePassed) {
  write_buttons(custom_button("kept", "old command", 2000) + "," + custom_button("gone", "g"));
  run_until(milliseconds(250));
  write_buttons(custom_button("kept", "new command", 2000) + "," + custom_button("new", "n"));
  run_until(milliseconds(3000));
  EXPECT_EQ(starts_of("new"), at({})) << "not read again before 3 s";
  run_until(milliseconds(4500));
  EXPECT_EQ(starts_of("gone"), at({250, 2250}));
  EXPECT_EQ(starts_of("new"), at({3250}));
  EXPECT_EQ(starts_of("kept"), at({250, 2250, 4250})) << "the schedule of a kept id survives";
  EXPECT_EQ(started.back(), (StartedRead{milliseconds(4250), "kept", "new command"}));
}

TEST_F(CustomSupervisor, AnUnreadableLayoutMeansNoButtonsUntilAReadSucceeds) {
  write_buttons(custom_button("a", "a"));
  run_until(milliseconds(250));
  config.write("layout.json", "{broken");
  run_until(milliseconds(3250));
  EXPECT_TRUE(supervisor.buttons().empty());
  const auto runs_before = starts_of("a").size();
  write_buttons(custom_button("a", "a"));
  run_until(milliseconds(6000));
  EXPECT_EQ(starts_of("a").size(), runs_before) << "the next read is 3 s after the failed one";
  run_until(milliseconds(6250));
  EXPECT_EQ(starts_of("a").back(), milliseconds(6250)) << "a dropped id is due at once";
}

// --- Sleeping through the rounds that find nothing due. ---

// A supervisor on a manual clock of its own, told of arrivals or not, that records the reads
// it starts (each ends at once unless its id is held) and counts its rounds.
class RecordedSupervisor {
 public:
  RecordedSupervisor(const std::filesystem::path& config_dir, bool told_of_arrivals)
      : supervisor_(config_dir, clock_, hooks(told_of_arrivals)) {}

  std::uint64_t arrivals = 0;
  std::set<std::string> held;
  std::vector<StartedRead> started;
  int rounds = 0;

  // Rounds until the clock reads `until`; `after_round` runs after each with the time.
  void run_until(milliseconds until, const std::function<void(milliseconds)>& after_round = {}) {
    while (clock_.elapsed() + kCustomRound <= until) {
      block_on(supervisor_.round());
      ++rounds;
      if (after_round)
        after_round(clock_.elapsed());
    }
  }
  void release(const std::string& id) {
    held.erase(id);
    supervisor_.in_flight()->release(id);
  }
  std::vector<milliseconds> starts_of(const std::string& id) const {
    return start_times(started, id);
  }

 private:
  CustomFeedHooks hooks(bool told_of_arrivals) {
    CustomFeedHooks hooks{
        [] { return std::uint64_t{1}; },
        [this](std::string id, std::string command, std::shared_ptr<ReadsInFlight> in_flight) {
          started.push_back({clock_.elapsed(), id, command});
          if (!held.contains(id))
            in_flight->release(id);
        },
        {},
        {},
        {}};
    if (told_of_arrivals) {
      hooks.arrival_count = [this] { return arrivals; };
      // Nothing arrives while the manual clock sleeps: the wait ends at once or never.
      hooks.until_arrival_after = [this](std::uint64_t seen) -> Task<void> {
        co_await arrived_.wait_until([this, seen] { return arrivals > seen; });
      };
    }
    return hooks;
  }

  testing::ManualClock clock_;
  TaskCondition arrived_;
  CustomDataSupervisor supervisor_;
};

class SleepingSupervisor : public ::testing::Test {
 protected:
  testing::TempConfig config;

  void write_buttons(const std::string& buttons) {
    config.write("layout.json", R"({"pages":[{"buttons":[)" + buttons + "]}]}");
  }
};

TEST_F(SleepingSupervisor, StartsTheSameReadsAtTheSameInstantsAsOneThatLooksEveryRound) {
  const std::string first = custom_button("default", "a") + "," + custom_button("fast", "b", 100) +
                            "," + custom_button("odd", "c", 501) + "," +
                            custom_button("long", "d", 60000) + "," +
                            custom_button("slow", "e", 500);
  const std::string second = custom_button("default", "a") + "," + custom_button("fast", "b", 100) +
                             "," + custom_button("long", "d", 60000) + "," +
                             custom_button("slow", "e", 500) + "," +
                             custom_button("late", "f", 1000);
  // The layout changes after the first round; "slow" runs until 1600, past its interval.
  auto run = [&](RecordedSupervisor& feed) {
    write_buttons(first);
    feed.held.insert("slow");
    bool changed = false;
    feed.run_until(milliseconds(9000), [&](milliseconds now) {
      if (!changed) {
        write_buttons(second);
        changed = true;
      }
      if (now >= milliseconds(1600) && feed.held.contains("slow"))
        feed.release("slow");
    });
  };
  RecordedSupervisor every_round(config.config_dir(), false);
  run(every_round);
  RecordedSupervisor sleeping(config.config_dir(), true);
  run(sleeping);

  EXPECT_EQ(sleeping.started, every_round.started);
  EXPECT_EQ(sleeping.starts_of("late"), at({3250, 4250, 5250, 6250, 7250, 8250}));
  EXPECT_EQ(sleeping.starts_of("slow").at(1), milliseconds(2000));
  EXPECT_LT(sleeping.rounds, every_round.rounds);
}

TEST_F(SleepingSupervisor, WithNothingDueItWakesOnlyToReadTheLayout) {
  write_buttons(custom_button("long", "d", 60000));
  RecordedSupervisor sleeping(config.config_dir(), true);
  sleeping.run_until(milliseconds(9250));
  EXPECT_EQ(sleeping.starts_of("long"), at({250}));
  EXPECT_EQ(sleeping.rounds, 4) << "rounds at 250, 3250, 6250 and 9250";
}

TEST_F(SleepingSupervisor, AnArrivalAfterEveryDeviceLeftRunsEveryFinishedButtonAtOnce) {
  write_buttons(custom_button("a", "a", 10000) + "," + custom_button("b", "b", 10000));
  RecordedSupervisor sleeping(config.config_dir(), true);
  sleeping.held.insert("b");
  sleeping.run_until(milliseconds(1000));
  ASSERT_EQ(sleeping.started.size(), 2u);

  ++sleeping.arrivals;  // every device left and one came back while it slept
  sleeping.run_until(milliseconds(4000));
  ASSERT_EQ(sleeping.starts_of("a").size(), 2u) << "the schedule was forgotten";
  EXPECT_LT(sleeping.starts_of("a").back(), milliseconds(10250)) << "its next due";
  EXPECT_EQ(sleeping.starts_of("b"), at({250})) << "its previous run has not finished";
}

// --- Readers with real child processes. ---

struct ReadCase {
  const char* name;
  std::string command;
  std::optional<std::string> value;
};

class CustomReader : public ::testing::Test {
 protected:
  testing::HubProbe hub;
  testing::TempConfig temp;
  std::shared_ptr<ReadsInFlight> in_flight = std::make_shared<ReadsInFlight>();

  // Runs one read of a claimed id; the values it broadcast.
  std::vector<std::string> read(const std::string& id, const std::string& command,
                                ReadCommandOptions options = {}) {
    EXPECT_TRUE(in_flight->try_claim(id));
    block_on(run_custom_read(id, command, in_flight, std::move(options)));
    EXPECT_FALSE(in_flight->contains(id)) << "released however the read ended";
    return hub.take();
  }
  std::string path(const char* name) const { return (temp.root() / name).string(); }
  pid_t pid_in(const char* name) const {
    pid_t pid = 0;
    std::ifstream(path(name)) >> pid;
    return pid;
  }
};

bool process_exists(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST_F(CustomReader, BroadcastsTheFirstLineOfWhatTheCommandPrints) {
  const ReadCase cases[] = {
      {"shell syntax works", "echo \"load $((40 + 2))\"", "load 42"},
      {"blank lines then a long line",
       "printf '\\n  \\n'; printf 'y%.0s' $(seq 100); echo; echo next", std::string(80, 'y')},
      {"blanks around trimmed", "echo '   padded   '", "padded"},
      {"a failing command that prints still delivers", "echo partial; exit 3", "partial"},
      {"standard error is not read", "echo oops >&2; echo fine", "fine"},
      {"standard input is empty", "cat; echo after-input", "after-input"},
      {"invalid UTF-8 replaced", "printf '\\377ok\\n'",
       "\xEF\xBF\xBD"
       "ok"},
      {"prints nothing", "true", std::nullopt},
      {"prints only blanks", "printf '  \\n\\n'", std::nullopt},
      {"fails silently", "exit 1", std::nullopt},
      {"not a command", "no-such-command-here", std::nullopt},
  };
  for (const auto& c : cases) {
    auto sent = read("btn", c.command);
    if (c.value) {
      Json payload = {{"id", "btn"}, {"value", *c.value}};
      EXPECT_EQ(sent, std::vector<std::string>{R"({"type":"custom_value","payload":)" +
                                               payload.dump() + "}"})
          << c.name;
    } else {
      EXPECT_TRUE(sent.empty()) << c.name;
    }
  }
}

TEST_F(CustomReader, AShellThatCannotStartGivesNoValue) {
  ReadCommandOptions options;
  options.shell = "/nonexistent/sh";
  EXPECT_TRUE(read("btn", "echo hi", options).empty());
}

TEST_F(CustomReader, OverTheTimeLimitOnlyTheShellIsKilledAndNothingIsSent) {
  for (bool poll : {false, true}) {
    // The limit has to pass while the shell waits for its child. A loaded machine may not get
    // the shell that far in time: then the limit doubles and the read runs again.
    pid_t shell = 0;
    pid_t child = 0;
    for (milliseconds limit(300); limit <= milliseconds(60'000) && child <= 0; limit *= 2) {
      std::filesystem::remove(path("pids"));
      shell = child = 0;
      ReadCommandOptions options;
      options.time_limit = limit;
      options.poll_for_exit = poll;
      const std::string command = "sleep 30 & echo $$ $! > " + path("pids") + "; echo early; wait";
      EXPECT_TRUE(read("btn", command, options).empty()) << "poll " << poll;
      std::ifstream(path("pids")) >> shell >> child;
    }
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    EXPECT_FALSE(process_exists(shell)) << "killed and reaped; poll " << poll;
    EXPECT_TRUE(process_exists(child)) << "what the shell started is left alone; poll " << poll;
    ::kill(child, SIGKILL);
  }
}

TEST_F(CustomReader, OutputHeldOpenByABackgroundProcessEndsAtTheTimeLimit) {
  ReadCommandOptions options;
  options.time_limit = milliseconds(300);
  EXPECT_TRUE(read("btn", "sleep 30 & echo $! > " + path("child") + "; echo hi", options).empty());
  // Not there when the limit came before the shell wrote it; kill(0) would hit this process.
  if (const pid_t child = pid_in("child"); child > 0)
    ::kill(child, SIGKILL);
}

TEST_F(CustomReader, ExitIsAlsoSeenByPolling) {
  ReadCommandOptions options;
  options.poll_for_exit = true;
  EXPECT_EQ(read("btn", "echo polled", options),
            std::vector<std::string>{
                R"({"type":"custom_value","payload":{"id":"btn","value":"polled"}})"});
}

TEST_F(CustomReader, ReadsOfDifferentButtonsRunInParallel) {
  // Each command waits for the other's marker: they only finish when both run at once.
  const std::string a = path("a");
  const std::string b = path("b");
  auto command = [](const std::string& mine, const std::string& other, const char* value) {
    return "touch " + mine + "; while [ ! -e " + other + " ]; do sleep 0.01; done; echo " + value;
  };
  ASSERT_TRUE(in_flight->try_claim("a"));
  ASSERT_TRUE(in_flight->try_claim("b"));
  auto first =
      asio::co_spawn(Runtime::instance().executor(),
                     run_custom_read("a", command(a, b, "A"), in_flight), asio::use_future);
  auto second =
      asio::co_spawn(Runtime::instance().executor(),
                     run_custom_read("b", command(b, a, "B"), in_flight), asio::use_future);
  first.get();
  second.get();
  auto sent = hub.take();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"type":"custom_value","payload":{"id":"a","value":"A"}})",
                      R"({"type":"custom_value","payload":{"id":"b","value":"B"}})"}));
  EXPECT_TRUE(in_flight->empty());
}

}  // namespace
}  // namespace ostrel
