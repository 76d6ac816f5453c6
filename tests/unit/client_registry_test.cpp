/*
 * Exercises the list of connected clients and the kick signal that ends a session. Registering,
 * updating and unregistering change the list and announce it through a RecordingApp, whose events
 * and tray refreshes the tests read back. Entries are kept by conn while sessions are counted
 * separately, so the two differ when one conn registers twice. disconnect_client only fires the
 * entry's signal; the session has to wake from wait(), claim the signal with try_take() and
 * unregister itself. The signal tests drive an io_context by hand, so they decide when a waiter
 * may resume.
 */
#include "device/client_registry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/recording_app.hpp"

namespace ostrel {
namespace {

using ostrel::testing::RecordingApp;
using namespace boost::asio::experimental::awaitable_operators;

std::string repeat(std::string_view unit, std::size_t times) {
  // Works on whole units, so a character of several bytes stays intact.
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += unit;
  return text;
}

// Distinct characters, so a cut one position off shows.
std::string digits(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += static_cast<char>('0' + i % 10);
  return text;
}

std::string listing(const ClientRegistry& registry) {
  // Builds the text from the JSON list, which makes it an independent check on the text the
  // registry announces.
  return to_compact_json(registry.get_clients());
}

std::vector<std::string> payloads(const RecordingApp& app, std::string_view event) {
  // Keeps the order in which the events were emitted.
  std::vector<std::string> texts;
  for (const auto& recorded : app.events_named(event))
    texts.push_back(recorded.payload);
  return texts;
}

// Runs `task` on `io` until it suspends; its result lands in `result`.
template <class T>
void start(asio::io_context& io, Task<T> task, std::optional<T>& result) {
  // An exception from the task leaves through poll() or run() and so reaches the test. `result` is
  // held by reference and must outlive the run that completes the task.
  asio::co_spawn(io, std::move(task), [&result](std::exception_ptr error, T value) {
    if (error)
      std::rethrow_exception(error);
    result = std::move(value);
  });
  // poll() runs what is ready and returns without waiting, so a suspended task leaves `result`
  // empty.
  io.poll();
  // poll() marks the context as stopped if it runs out of work, and a stopped context would make
  // the later run() return at once.
  io.restart();
}

// ---------------------------------------------------------------------------------------
// Names and platforms

struct TextCase {
  const char* label;
  // nullopt means that the client sent no value; the empty string is a separate case, though both
  // clean to nullopt.
  std::optional<std::string> input;
  std::optional<std::string> expected;
};

TEST(ClientRegistryText, CleansNamesAndPlatforms) {
  // Trimming comes before the cut. Two blanks and 68 digits become 68 digits, of which the first
  // 64 stay. The limit counts characters rather than bytes, so "a" and 63 three-byte characters
  // fit. The result is not trimmed again, so 63 digits, a blank and "x" end in the blank.
  const TextCase cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"only ASCII blanks", " \t\r\n\v\f ", std::nullopt},
      {"only wide white space", "\xC2\xA0\xE3\x80\x80\xE2\x80\x83", std::nullopt},
      {"trimmed at both ends", "  Pixel 8 \n", "Pixel 8"},
      {"inner blanks kept", "my  phone", "my  phone"},
      {"wide white space trimmed", "\xC2\xA0iPad\xE3\x80\x80", "iPad"},
      {"exactly 64 kept", digits(64), digits(64)},
      {"70 with two leading blanks keeps the next 64", std::string("  ").append(digits(68)),
       digits(64)},
      {"two-byte characters count once", repeat("é", 70), repeat("é", 64)},
      {"four-byte characters never split", repeat("😀", 65), repeat("😀", 64)},
      {"mixed widths", std::string("a").append(repeat("€", 70)),
       std::string("a").append(repeat("€", 63))},
      {"cut after trimming may end in a blank", digits(63) + " x", digits(63) + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The view is built separately so that an absent input stays nullopt instead of becoming an
    // empty text. It points into the case, which outlives the call.
    std::optional<std::string_view> input;
    if (c.input)
      input = *c.input;
    EXPECT_EQ(clean_client_text(input), c.expected);
  }
}

// ---------------------------------------------------------------------------------------
// The list and its announcements

TEST(ClientRegistryList, RegistrationIsListedAndAnnounced) {
  ClientRegistry registry;
  RecordingApp app;
  registry.register_client(app, "192.168.1.9:51234", KickSignal::create(), 1700000000123);

  // The ip is the conn without its port. Name and platform are null until an update brings them.
  const std::string expected =
      R"([{"conn":"192.168.1.9:51234","connectedAt":1700000000123,"ip":"192.168.1.9",)"
      R"("name":null,"platform":null,"standby":false}])";
  EXPECT_EQ(listing(registry), expected);
  // The list is announced before the count, and both carry the state after the change.
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "clients-changed");
  EXPECT_EQ(events[0].payload, expected);
  EXPECT_EQ(events[1].name, "client-count-changed");
  EXPECT_EQ(events[1].payload, R"({"count":1})");
  EXPECT_EQ(app.tray_refreshes(), 1);
  EXPECT_EQ(registry.get_active_connection_count(), 1u);
}

TEST(ClientRegistryList, OldestFirstThenConnInByteOrder) {
  ClientRegistry registry;
  RecordingApp app;
  // The entries arrive out of order on purpose, with two of them sharing the time 100.
  registry.register_client(app, "10.0.0.5:1", KickSignal::create(), 300);
  registry.register_client(app, "192.168.1.9:7", KickSignal::create(), 100);
  registry.register_client(app, "10.0.0.2:9", KickSignal::create(), 200);
  registry.register_client(app, "192.168.1.10:7", KickSignal::create(), 100);

  std::vector<std::string> conns;
  for (const auto& entry : registry.get_clients())
    conns.push_back(entry["conn"].get<std::string>());
  EXPECT_EQ(conns, (std::vector<std::string>{"192.168.1.10:7", "192.168.1.9:7", "10.0.0.2:9",
                                             "10.0.0.5:1"}));
  EXPECT_EQ(registry.get_clients()[0]["ip"], "192.168.1.10");
}

// The announced list is written from each entry's kept text: after every kind of change it
// must still be the list itself, in its order.
TEST(ClientRegistryList, AnnouncedListFollowsEveryChange) {
  ClientRegistry registry;
  RecordingApp app;
  // The steps build on each other, so their order matters: "named" and "standby" need the entries
  // registered before them, and "replaced" moves the oldest entry to the end. The quotes and the
  // accented letter in the name test the escaping in the kept text.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"newest", [&] { registry.register_client(app, "10.0.0.5:1", KickSignal::create(), 300); }},
      {"oldest",
       [&] { registry.register_client(app, "192.168.1.9:7", KickSignal::create(), 100); }},
      {"tie", [&] { registry.register_client(app, "192.168.1.10:7", KickSignal::create(), 100); }},
      {"named", [&] { registry.update_client(app, "192.168.1.9:7", "Bé \"Na\"", "ios", false); }},
      {"standby",
       [&] { registry.update_client(app, "10.0.0.5:1", std::nullopt, "android", true); }},
      {"replaced",
       [&] { registry.register_client(app, "192.168.1.9:7", KickSignal::create(), 400); }},
      {"left", [&] { registry.unregister_client(app, "192.168.1.10:7"); }},
  };
  for (const auto& [label, step] : steps) {
    SCOPED_TRACE(label);
    step();
    const auto announced = payloads(app, "clients-changed");
    ASSERT_FALSE(announced.empty());
    // The left side was put together from the kept texts, the right side is written afresh from
    // the JSON list.
    EXPECT_EQ(announced.back(), listing(registry));
    EXPECT_EQ(registry.clients_json_text(), listing(registry));
  }
  // Three conns were registered. One was replaced, which adds nothing, and one left.
  EXPECT_EQ(registry.get_clients().size(), 2u);
}

TEST(ClientRegistryList, SessionsLeavingEmptyTheListAndCount) {
  ClientRegistry registry;
  RecordingApp app;
  registry.register_client(app, "10.0.0.1:1000", KickSignal::create(), 1);
  registry.register_client(app, "10.0.0.2:2000", KickSignal::create(), 2);
  registry.unregister_client(app, "10.0.0.1:1000");
  EXPECT_EQ(registry.get_clients().size(), 1u);
  registry.unregister_client(app, "10.0.0.2:2000");

  EXPECT_EQ(listing(registry), "[]");
  EXPECT_EQ(registry.get_active_connection_count(), 0u);
  // Each registration or departure announces the count as it stands after that change.
  EXPECT_EQ(payloads(app, "client-count-changed"),
            (std::vector<std::string>{R"({"count":1})", R"({"count":2})", R"({"count":1})",
                                      R"({"count":0})"}));
  auto changes = payloads(app, "clients-changed");
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes.back(), "[]");
  // Two arrivals and two departures refresh the tray once each.
  EXPECT_EQ(app.tray_refreshes(), 4);
}

TEST(ClientRegistryList, SameConnReplacesEntryAndEitherEndRemovesIt) {
  ClientRegistry registry;
  RecordingApp app;
  auto first = KickSignal::create();
  auto second = KickSignal::create();
  registry.register_client(app, "10.0.0.7:4000", first, 10);
  // Gives the first entry values that would show if the second registration inherited them.
  registry.update_client(app, "10.0.0.7:4000", "Old phone", "ios", true);
  registry.register_client(app, "10.0.0.7:4000", second, 20);

  // The new entry starts blank, with its own time.
  EXPECT_EQ(listing(registry),
            R"([{"conn":"10.0.0.7:4000","connectedAt":20,"ip":"10.0.0.7","name":null,)"
            R"("platform":null,"standby":false}])");
  // Counts sessions, not entries: both sessions are still open although the list shows one.
  EXPECT_EQ(registry.get_active_connection_count(), 2u);
  // The entry holds the signal of the latest registration, so the older session is not woken.
  EXPECT_TRUE(registry.disconnect_client("10.0.0.7:4000"));
  EXPECT_FALSE(first->triggered());
  EXPECT_TRUE(second->triggered());

  // The older session ends first and takes the newer one's entry with it.
  registry.unregister_client(app, "10.0.0.7:4000");
  EXPECT_EQ(listing(registry), "[]");
  // One session is still counted although no entry is left for it.
  EXPECT_EQ(registry.get_active_connection_count(), 1u);

  std::size_t announced = app.events_named("clients-changed").size();
  // With no entry left to remove, the call still lowers the count and announces the list once
  // more. This keeps the count right for the session whose entry went early.
  registry.unregister_client(app, "10.0.0.7:4000");
  EXPECT_EQ(app.events_named("clients-changed").size(), announced + 1);
  EXPECT_EQ(payloads(app, "client-count-changed").back(), R"({"count":0})");
}

TEST(ClientRegistryList, UnknownConnIsIgnored) {
  ClientRegistry registry;
  RecordingApp app;
  registry.register_client(app, "10.0.0.1:1000", KickSignal::create(), 1);
  // The registration has already emitted its events, so only later ones would change this number.
  std::size_t before = app.events().size();

  registry.update_client(app, "10.0.0.1:1001", "Tablet", "android", true);
  EXPECT_FALSE(registry.disconnect_client("10.0.0.1:1001"));
  // The address alone does not match; the whole conn with its port is the key.
  EXPECT_FALSE(registry.disconnect_client("10.0.0.1"));
  EXPECT_EQ(registry.client_name("10.0.0.1:1001"), std::nullopt);

  EXPECT_EQ(app.events().size(), before);
  EXPECT_EQ(registry.get_clients()[0]["name"], nullptr);
  EXPECT_EQ(registry.get_clients()[0]["standby"], false);
}

// Listeners of the page's events run inside emit; they must find the registry unlocked.
TEST(ClientRegistryList, ListenersMayUseTheRegistry) {
  ClientRegistry registry;
  auto app = std::make_shared<RecordingApp>();
  std::vector<std::string> seen;
  // Both calls in this listener go back into the registry. If emit ran with a plain mutex held,
  // the test would hang here.
  app->listen("clients-changed", [&](const std::string& payload) {
    seen.push_back(payload);
    EXPECT_EQ(payload, listing(registry));
    registry.disconnect_client("10.0.0.1:1000");
  });
  // The update from this listener announces only the list. If it also announced the count, this
  // listener would run again from inside itself.
  app->listen("client-count-changed", [&](const std::string&) {
    registry.update_client(*app, "10.0.0.1:1000", "Phone", std::nullopt, false);
  });

  registry.register_client(*app, "10.0.0.1:1000", KickSignal::create(), 1);
  registry.unregister_client(*app, "10.0.0.1:1000");
  // At the end the count listener runs once more, but its update finds no entry and announces
  // nothing.
  EXPECT_EQ(seen.size(), 3u);  // register, the update from the count listener, unregister
  EXPECT_EQ(seen.back(), "[]");
}

// ---------------------------------------------------------------------------------------
// client_info and audio_outputs updates

struct Info {
  // An absent name or platform leaves the stored value alone. standby is not optional, so every
  // update sets it.
  std::optional<std::string> name;
  std::optional<std::string> platform;
  bool standby = false;
};

struct UpdateCase {
  const char* label;
  // An update applied first to give the entry a past; nullopt leaves it as registered.
  std::optional<Info> earlier;
  Info update;
  // Whether the update alone must produce an announcement.
  bool announced;
  Json name;
  Json platform;
  bool standby;
};

void apply(ClientRegistry& registry, AppHandle& app, const Info& info) {
  // Absent fields stay nullopt on the way to update_client, which must be able to tell them from
  // empty text.
  std::optional<std::string_view> name, platform;
  if (info.name)
    name = *info.name;
  if (info.platform)
    platform = *info.platform;
  registry.update_client(app, "10.0.0.3:5000", name, platform, info.standby);
}

TEST(ClientRegistryUpdate, StoresChangesAndAnnouncesOnlyThem) {
  const Info pixel{"Pixel", "android", false};
  // Values are compared after cleaning, so "  Pixel\t" equals the stored "Pixel" and announces
  // nothing. A blank name counts as absent, yet the same update may still change standby and is
  // then announced for that alone.
  const UpdateCase cases[] = {
      {"first client_info", std::nullopt, pixel, true, "Pixel", "android", false},
      {"same client_info again", pixel, pixel, false, "Pixel", "android", false},
      {"compared after cleaning",
       pixel,
       {"  Pixel\t", "android ", false},
       false,
       "Pixel",
       "android",
       false},
      {"blank name keeps the stored one",
       pixel,
       {"   ", std::nullopt, false},
       false,
       "Pixel",
       "android",
       false},
      {"blank name with standby on",
       pixel,
       {"   ", std::nullopt, true},
       true,
       "Pixel",
       "android",
       true},
      {"absent name never clears",
       pixel,
       {std::nullopt, "ios", false},
       true,
       "Pixel",
       "ios",
       false},
      {"standby back off",
       Info{"Pixel", "android", true},
       {std::nullopt, std::nullopt, false},
       true,
       "Pixel",
       "android",
       false},
      {"nothing yet, nothing given", std::nullopt, {}, false, nullptr, nullptr, false},
      {"long name is cut",
       std::nullopt,
       {std::string("  ").append(digits(68)), std::nullopt, false},
       true,
       digits(64),
       nullptr,
       false},
  };
  // Every case gets a fresh registry, so no stored value carries over from the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ClientRegistry registry;
    RecordingApp app;
    registry.register_client(app, "10.0.0.3:5000", KickSignal::create(), 1);
    if (c.earlier)
      apply(registry, app, *c.earlier);
    // Taken after the registration and the earlier update, so that only the update under test is
    // measured.
    std::size_t changes = app.events_named("clients-changed").size();
    int trays = app.tray_refreshes();

    apply(registry, app, c.update);

    int announced = c.announced ? 1 : 0;
    // The list and the tray must move together: both by one or neither.
    EXPECT_EQ(app.events_named("clients-changed").size(), changes + announced);
    EXPECT_EQ(app.tray_refreshes(), trays + announced);
    Json entry = registry.get_clients()[0];
    EXPECT_EQ(entry["name"], c.name);
    EXPECT_EQ(entry["platform"], c.platform);
    EXPECT_EQ(entry["standby"], c.standby);
    // A name that was never set must come back as nullopt, not as an empty text.
    EXPECT_EQ(registry.client_name("10.0.0.3:5000"),
              c.name.is_null() ? std::nullopt : std::optional(c.name.get<std::string>()));
  }
}

// ---------------------------------------------------------------------------------------
// The kick signal

TEST(ClientRegistryKick, PendingSignalsFoldIntoOne) {
  asio::io_context io;
  KickSignal kick(io.get_executor());
  EXPECT_FALSE(kick.triggered());
  EXPECT_FALSE(kick.try_take());

  // Firing again before anyone has taken the signal adds nothing, so three triggers can be taken
  // once.
  kick.trigger();
  kick.trigger();
  kick.trigger();
  EXPECT_TRUE(kick.triggered());
  EXPECT_TRUE(kick.try_take());
  EXPECT_FALSE(kick.try_take());
  // Taking the signal uses up the pending wake-up only; triggered() goes on telling that it was
  // fired.
  EXPECT_TRUE(kick.triggered());
}

TEST(ClientRegistryKick, SignalFiredBeforeTheWaitIsKept) {
  asio::io_context io;
  KickSignal kick(io.get_executor());
  // Nobody is waiting yet, so the signal has to be remembered rather than just delivered.
  kick.trigger();

  std::optional<bool> woken;
  start(io, kick.wait(), woken);
  io.run();
  EXPECT_EQ(woken, true);
  // wait() reports the signal without using it up; claiming it is a separate step.
  EXPECT_TRUE(kick.try_take());
}

TEST(ClientRegistryKick, SignalFromAnotherThreadWakesTheWaiter) {
  asio::io_context io;
  KickSignal kick(io.get_executor());
  std::optional<bool> woken;
  start(io, kick.wait(), woken);
  ASSERT_FALSE(woken);  // suspended in the wait

  // The thread is joined before the context runs, so the trigger has fully returned and the
  // wake-up must be held until run().
  std::thread([&] { kick.trigger(); }).join();
  io.run();
  EXPECT_EQ(woken, true);
  EXPECT_TRUE(kick.try_take());
}

TEST(ClientRegistryKick, WinsAgainstASourceThatNeverFires) {
  asio::io_context io;
  KickSignal kick(io.get_executor());
  // The latest possible time point stands for a source that does not become ready during the test.
  asio::steady_timer never(io, asio::steady_timer::time_point::max());
  std::optional<std::variant<bool, std::monostate>> first;
  // The operator || finishes with the first result and cancels the other side. Without that
  // cancellation the timer would keep io.run() from returning.
  start(io, kick.wait() || never.async_wait(asio::use_awaitable), first);
  ASSERT_FALSE(first);

  std::thread([&] { kick.trigger(); }).join();
  io.run();
  ASSERT_TRUE(first);
  // Index 0 is the left operand, the kick.
  EXPECT_EQ(first->index(), 0u);
}

// A session waits on several sources per round; a wait that lost must leave the kick for the
// next round.
TEST(ClientRegistryKick, LosingWaitLeavesTheSignalForTheNextRound) {
  asio::io_context io;
  KickSignal kick(io.get_executor());
  // A second KickSignal plays the part of the other source a session waits on.
  KickSignal outbox(io.get_executor());
  std::optional<std::variant<bool, bool>> first;
  start(io, kick.wait() || outbox.wait(), first);
  outbox.trigger();
  io.run();
  ASSERT_TRUE(first);
  // The outbox won, so the kick's wait was cancelled while suspended.
  EXPECT_EQ(first->index(), 1u);

  // run() stopped the context when its work ran out, so it must be restarted before another round.
  io.restart();
  std::optional<bool> next;
  start(io, kick.wait(), next);
  // The cancelled wait must not have left anything behind that would wake this one early.
  ASSERT_FALSE(next);
  kick.trigger();
  io.run();
  EXPECT_EQ(next, true);
  EXPECT_TRUE(kick.try_take());
}

TEST(ClientRegistryKick, BothReadyNeitherIsLost) {
  asio::io_context io;
  KickSignal kick(io.get_executor());
  KickSignal outbox(io.get_executor());
  kick.trigger();
  outbox.trigger();
  std::optional<std::variant<bool, bool>> first;
  // Both are ready at once and either may win, so the test does not ask which.
  start(io, kick.wait() || outbox.wait(), first);
  io.run();
  ASSERT_TRUE(first);
  // As wait() takes nothing, both signals are still there to claim, whichever side was cancelled.
  EXPECT_TRUE(kick.try_take());
  EXPECT_TRUE(outbox.try_take());
}

// What a session does with the kick: it wakes and unregisters its own entry. The kick is fired
// on a thread that is running the runtime, under the registry's lock.
TEST(ClientRegistryKick, KickedSessionRemovesItsOwnEntry) {
  asio::io_context io;
  ClientRegistry registry;
  RecordingApp app;
  auto kick = std::make_shared<KickSignal>(io.get_executor());
  registry.register_client(app, "10.0.0.9:6000", kick, 1);

  // The coroutine reaches its captures through the lambda object, so that object must live until
  // the coroutine ends. A named local does; a temporary would be gone after the first suspension.
  auto session = [&]() -> Task<bool> {
    // Waking alone is not enough: the session acts only if it can also claim the signal.
    bool kicked = co_await kick->wait() && kick->try_take();
    // The wait must leave the session's own cancellation behaviour as it found it.
    bool still_throws = co_await asio::this_coro::throw_if_cancelled();
    EXPECT_TRUE(still_throws);
    if (kicked)
      registry.unregister_client(app, "10.0.0.9:6000");
    co_return kicked;
  };
  std::optional<bool> kicked;
  start(io, session(), kicked);
  // The session is now suspended in its wait, with its entry still listed.
  ASSERT_FALSE(kicked);

  // Posting makes the disconnect run inside io.run(), on the same thread that will later resume
  // the session.
  asio::post(io, [&] {
    EXPECT_TRUE(registry.disconnect_client("10.0.0.9:6000"));
    // The session must not resume inside disconnect_client: it would call unregister_client while
    // that call still holds the lock.
    EXPECT_EQ(registry.get_clients().size(), 1u);  // gone only once the session acts
  });
  io.run();
  EXPECT_EQ(kicked, true);
  EXPECT_EQ(listing(registry), "[]");
  EXPECT_EQ(registry.get_active_connection_count(), 0u);
}

// ---------------------------------------------------------------------------------------
// Many sessions at once

TEST(ClientRegistryConcurrency, ParallelSessionsBalanceOut) {
  ClientRegistry registry;
  RecordingApp app;
  constexpr int kThreads = 8;
  constexpr int kSessionsEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int s = 0; s < kSessionsEach; ++s) {
        std::string conn = "10.0." + std::to_string(t) + ".1:" + std::to_string(s);
        registry.register_client(app, conn, KickSignal::create(), unix_time_millis());
        // The name differs from the empty one just registered, so this update changes the list and
        // adds to the mix of announcements.
        registry.update_client(app, conn, "device " + conn, "linux", s % 2 == 0);
        // No session is waiting on these signals. The call only adds another user of the lock, and
        // the entry is removed by the next line.
        registry.disconnect_client(conn);
        registry.unregister_client(app, conn);
      }
    });
  }
  // All threads must have ended before the totals are read.
  for (auto& thread : threads)
    thread.join();

  EXPECT_EQ(registry.get_active_connection_count(), 0u);
  EXPECT_EQ(listing(registry), "[]");
  const auto counts = payloads(app, "client-count-changed");
  // 8 threads with 40 sessions each make 320 sessions, and each announces the count on arriving
  // and on leaving: 640 in all.
  ASSERT_EQ(counts.size(), static_cast<std::size_t>(2 * kThreads * kSessionsEach));
  // One announcement per change, in the order of the changes: each is one off the one before,
  // and the page is left with none.
  std::int64_t last = 0;
  for (const auto& payload : counts) {
    const std::int64_t count = parse_json(payload).value()["count"].get<std::int64_t>();
    // Two equal counts in a row, or a jump of two, would mean that announcements overtook each
    // other between the change and the emit.
    ASSERT_EQ(std::abs(count - last), 1) << "after " << last << ": " << payload;
    last = count;
  }
  EXPECT_EQ(last, 0);
  // The contents depend on how the threads interleave, so the lists are only checked for being
  // whole, valid JSON.
  for (const auto& payload : payloads(app, "clients-changed"))
    EXPECT_TRUE(parse_json(payload).has_value()) << payload;
}

}  // namespace
}  // namespace ostrel
