/*
 * Checks the one-to-many text channel, the JSON written for device messages, and the shared slot
 * through which broadcasts reach a channel. A text goes from a sender into a bounded store, and
 * each receiver reads on from the point where it subscribed, so a receiver has to exist before the
 * send it is meant to see. The channel tests use a sender of their own, while the hub tests
 * install one in the slot first, since a broadcast with no sender installed is dropped.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <thread>

#include "device/broadcast_channel.hpp"
#include "device/broadcast_hub.hpp"
#include "device/ws_message.hpp"

namespace ostrel {
namespace {

std::shared_ptr<const std::string> text(std::string value) {
  return std::make_shared<const std::string>(std::move(value));
}

// Blocks the test thread until an item arrives, so while a sender is alive, asking for more items
// than were sent hangs the test instead of failing it.
BroadcastItem receive(BroadcastReceiver& receiver) {
  return block_on(receiver.recv());
}

TEST(BroadcastChannel, SubscribersGetEverythingSentAfterTheySubscribed) {
  auto sender = BroadcastSender::create(256);
  // Goes out before anyone subscribes and must not be replayed: the first item read below is
  // "one".
  sender.send(text("nobody listens"));
  auto first = sender.subscribe();
  sender.send(text("one"));
  auto second = sender.subscribe();
  sender.send(text("two"));

  auto a = receive(first);
  EXPECT_EQ(*a.text, "one");
  auto b = receive(first);
  auto c = receive(second);
  EXPECT_EQ(*b.text, "two");
  EXPECT_EQ(b.text.get(), c.text.get()) << "one stored copy shared by all subscribers";
}

TEST(BroadcastChannel, ALaggingSubscriberLearnsHowManyItLostThenGetsTheNewest) {
  auto sender = BroadcastSender::create(256);
  auto slow = sender.subscribe();
  // The channel keeps 256 texts, so 300 unread ones push out the oldest 300 - 256 = 44, which are
  // numbers 0 to 43.
  for (int i = 0; i < 300; ++i)
    sender.send(text(std::to_string(i)));

  // The loss is reported once, ahead of any text; reading then goes on from the oldest text still
  // kept, number 44, through to 299.
  auto lag = receive(slow);
  ASSERT_EQ(lag.kind, BroadcastItem::Kind::lagged);
  EXPECT_EQ(lag.lost, 44u);
  for (int i = 44; i < 300; ++i) {
    auto item = receive(slow);
    ASSERT_EQ(item.kind, BroadcastItem::Kind::text);
    EXPECT_EQ(*item.text, std::to_string(i));
  }
}

TEST(BroadcastChannel, ClosesAfterTheLastSenderOnceDrained) {
  // The optionals let each sender be destroyed at a chosen moment; the channel has to stay open
  // while either copy lives.
  auto sender = std::make_optional(BroadcastSender::create(4));
  auto copy = std::make_optional(*sender);
  auto receiver = sender->subscribe();
  sender->send(text("left over"));
  sender.reset();
  copy->send(text("still open"));
  copy.reset();
  EXPECT_EQ(*receive(receiver).text, "left over");
  EXPECT_EQ(*receive(receiver).text, "still open");
  EXPECT_EQ(receive(receiver).kind, BroadcastItem::Kind::closed);
}

TEST(BroadcastChannel, AWaitingSubscriberIsWokenBySendAndByClose) {
  auto sender = BroadcastSender::create(8);
  auto receiver = sender.subscribe();
  // The recv may start before or after the other thread's send. Both orders yield "late", because
  // the subscription was made before either.
  auto pending = asio::co_spawn(Runtime::instance().executor(), receiver.recv(), asio::use_future);
  std::jthread later([&] { sender.send(text("late")); });
  EXPECT_EQ(*pending.get().text, "late");

  // A receiver is used from one strand at a time: the close queued behind the recv runs once
  // the recv waits.
  auto strand = asio::make_strand(Runtime::instance().executor());
  auto closing = asio::co_spawn(strand, receiver.recv(), asio::use_future);
  asio::post(strand, [&receiver] { receiver.close(); });
  EXPECT_EQ(closing.get().kind, BroadcastItem::Kind::closed);
  // Closing gives up the subscription at once, though the receiver object is still in scope.
  EXPECT_EQ(sender.receiver_count(), 0u);
}

TEST(BroadcastChannel, OneSendWakesEveryWaitingSubscriberInOrder) {
  // More subscribers than one hand-over takes, all waiting when the texts come; a loop of
  // this test's own runs them, so every one has parked before the first send.
  asio::io_context loop;
  auto sender = BroadcastSender::create(8);
  std::vector<BroadcastReceiver> receivers;
  for (int i = 0; i < 40; ++i)
    receivers.push_back(sender.subscribe());
  // Holds the receiver by reference across its waits, so the vector must be full before the first
  // spawn: growing it later could move the receivers away.
  auto read_two = [](BroadcastReceiver& receiver) -> Task<std::vector<std::string>> {
    std::vector<std::string> texts;
    for (int i = 0; i < 2; ++i)
      texts.push_back(*(co_await receiver.recv()).text);
    co_return texts;
  };
  std::vector<std::future<std::vector<std::string>>> read;
  for (auto& receiver : receivers)
    read.push_back(asio::co_spawn(loop, read_two(receiver), asio::use_future));
  // Runs what is ready and returns, leaving all 40 coroutines suspended in their first recv.
  // Calling run() here would not return, as nothing has been sent yet.
  loop.poll();
  sender.send(text("one"));
  sender.send(text("two"));
  loop.run();
  for (auto& texts : read)
    EXPECT_EQ(texts.get(), (std::vector<std::string>{"one", "two"}));
}

TEST(WsMessage, WritesTypeFirstAndPayloadKeysSorted) {
  Json payload = Json::object();
  payload["zeta"] = 1;
  payload["alpha"] = Json::array({2, "x"});
  // The envelope puts "type" ahead of "payload", which sorting would reverse; only the payload's
  // own keys are in sorted order.
  EXPECT_EQ(ws_message_text("metric_update", payload),
            R"({"type":"metric_update","payload":{"alpha":[2,"x"],"zeta":1}})");
  EXPECT_EQ((WSMessage{"pong", nullptr}.to_text()), R"({"type":"pong","payload":null})");
  EXPECT_EQ(to_compact_json(ToastPayload{"error", "native.x|y", "b1"}.to_json()),
            R"({"buttonId":"b1","error":"native.x|y","kind":"error"})");
}

TEST(BroadcastHub, DropsEverythingUntilASenderIsInstalled) {
  block_on([]() -> Task<void> {
    auto& slot = broadcast_sender();
    {
      // The guard lives in this inner block alone, so the slot is unlocked again before the
      // broadcast below uses it.
      auto held = co_await slot.lock.lock();
      slot.sender.reset();
    }
    co_await broadcast_message("toast", Json::object());  // returns, reaches nobody

    auto sender = BroadcastSender::create(kBroadcastCapacity);
    auto receiver = sender.subscribe();
    co_await install_broadcast_sender(sender);
    co_await broadcast_audio_target("");
    // The toast's message is written under "error" even when its kind is "info", and an absent
    // button id leaves its key out.
    co_await broadcast_toast(ToastPayload{"info", "hi", std::nullopt}.to_json());
    auto first = co_await receiver.recv();
    auto second = co_await receiver.recv();
    EXPECT_EQ(*first.text, R"({"type":"audio_target","payload":{"clientId":""}})");
    EXPECT_EQ(*second.text, R"({"type":"toast","payload":{"error":"hi","kind":"info"}})");

    // A later installation replaces the sender; old subscribers see nothing new.
    co_await install_broadcast_sender(BroadcastSender::create(kBroadcastCapacity));
    co_await broadcast_sync_layout(Json::object());
    // The test's own sender keeps the old channel open. Reading "direct" next shows that the
    // layout broadcast just before did not land there.
    sender.send(text("direct"));
    EXPECT_EQ(*(co_await receiver.recv()).text, "direct");
  }());
}

// A device needs only the newest layout: one it has not read yet is replaced by the next,
// wherever it waits among other texts, so a slow reader holds one layout however often it
// changes. A text that only mentions a layout is no layout.
TEST(BroadcastHub, ALayoutNotYetReadIsReplacedByTheNext) {
  // Checks inside this coroutine are EXPECT ones because the ASSERT macros contain a plain return,
  // which a coroutine body may not have.
  block_on([]() -> Task<void> {
    auto sender = BroadcastSender::create(kBroadcastCapacity);
    auto slow = sender.subscribe();
    auto quick = sender.subscribe();
    co_await install_broadcast_sender(sender);
    co_await broadcast_sync_layout({{"n", 1}});
    EXPECT_EQ(*(co_await quick.recv()).text, R"({"type":"sync_layout","payload":{"n":1}})");
    co_await broadcast_toast(
        ToastPayload{"info", R"({"type":"sync_layout"})", std::nullopt}.to_json());
    co_await broadcast_sync_layout({{"n", 2}});
    co_await broadcast_audio_target("after");
    // Without replacement the slow reader would hold n=1, toast, n=2, audio target. The first
    // layout drops out and the second keeps its own place after the toast, so both readers are
    // left with the same three texts.
    const std::vector<std::string> after_the_first = {
        R"({"type":"toast","payload":{"error":"{\"type\":\"sync_layout\"}","kind":"info"}})",
        R"({"type":"sync_layout","payload":{"n":2}})",
        R"({"type":"audio_target","payload":{"clientId":"after"}})"};
    // The replaced layout is not reported as a loss either, since a lagged item would show up as
    // an extra entry here.
    for (auto* receiver : {&slow, &quick}) {
      std::vector<std::string> unread;
      while (auto item = receiver->try_recv())
        unread.push_back(*item->text);
      EXPECT_EQ(unread, after_the_first);
    }
    // The slot outlives this test, so a fresh sender without subscribers takes the place of the
    // one used here.
    co_await install_broadcast_sender(BroadcastSender::create(kBroadcastCapacity));
  }());
}

}  // namespace
}  // namespace ostrel
