#include "device/broadcast_channel.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/defer.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace ostrel {

namespace broadcast_detail {

struct Waiter {
  asio::any_io_executor executor;
  std::function<void(BroadcastItem)> complete;
};

struct Queued {
  std::shared_ptr<const std::string> text;
  bool whole_state = false;
};

struct Subscriber {
  std::mutex lock;
  std::deque<Queued> texts;
  std::uint64_t lost = 0;  // texts dropped since the subscriber last read
  std::optional<Waiter> waiter;
  bool closed = false;
};

class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  void add_sender() { senders_.fetch_add(1); }

  void remove_sender() {
    if (senders_.fetch_sub(1) != 1)
      return;
    // Held by name: a range-for over `*subscribers()` would drop the snapshot before the loop
    // and walk a list that a receiver leaving meanwhile frees.
    const auto list = subscribers();
    for (const auto& subscriber : *list)
      wake_if_ready(*subscriber);
  }

  std::shared_ptr<Subscriber> add_receiver() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard guard(membership_);
    auto list = std::make_shared<List>(*subscribers());
    list->push_back(subscriber);
    replace_subscribers(std::move(list));
    return subscriber;
  }

  void remove_receiver(const std::shared_ptr<Subscriber>& subscriber) {
    {
      std::lock_guard guard(membership_);
      auto list = std::make_shared<List>(*subscribers());
      std::erase(*list, subscriber);
      replace_subscribers(std::move(list));
    }
    std::optional<Waiter> waiter;
    {
      std::lock_guard guard(subscriber->lock);
      subscriber->closed = true;
      subscriber->texts.clear();
      waiter = std::exchange(subscriber->waiter, std::nullopt);
    }
    if (waiter)
      finish(std::move(*waiter), BroadcastItem{});
  }

  std::size_t receiver_count() const { return subscribers()->size(); }

  std::size_t most_unread() const {
    std::size_t most = 0;
    const auto list = subscribers();  // held by name, as in remove_sender
    for (const auto& subscriber : *list) {
      std::lock_guard guard(subscriber->lock);
      most = std::max(most, subscriber->texts.size());
    }
    return most;
  }

  // Each subscriber is locked on its own and only while its queue changes; woken readers
  // are resumed after the locks are released.
  void send(const std::shared_ptr<const std::string>& text, bool whole_state) {
    const auto list = subscribers();
    std::vector<Woken> woken;
    for (const auto& subscriber : *list) {
      std::lock_guard guard(subscriber->lock);
      if (subscriber->closed)
        continue;
      // A newer whole state leaves nothing of an older one to read.
      if (whole_state)
        std::erase_if(subscriber->texts, [](const Queued& queued) { return queued.whole_state; });
      if (subscriber->texts.size() == capacity_) {
        subscriber->texts.pop_front();
        ++subscriber->lost;
      }
      subscriber->texts.push_back(Queued{text, whole_state});
      if (auto ready = take_ready(*subscriber)) {
        if (woken.empty())
          woken.reserve(list->size());
        woken.push_back(std::move(*ready));
      }
    }
    finish_all(std::move(woken));
  }

  std::optional<BroadcastItem> try_recv(Subscriber& subscriber) {
    std::lock_guard guard(subscriber.lock);
    if (subscriber.closed)
      return BroadcastItem{};
    return next_item(subscriber);
  }

  // Completes at once when something is ready, else parks the waiter until a send.
  void recv(Subscriber& subscriber, Waiter waiter) {
    BroadcastItem item;
    {
      std::lock_guard guard(subscriber.lock);
      if (!subscriber.closed) {
        auto ready = next_item(subscriber);
        if (!ready) {
          subscriber.waiter = std::move(waiter);
          return;
        }
        item = std::move(*ready);
      }
    }
    finish(std::move(waiter), std::move(item));
  }

 private:
  using List = std::vector<std::shared_ptr<Subscriber>>;
  using Woken = std::pair<Waiter, BroadcastItem>;

  // The list as it is now: a send walks its own copy of the pointer while devices join and
  // leave. Not a std::atomic<std::shared_ptr>: libstdc++ 12 ends its load with a relaxed
  // unlock, so a load's read of the pointer is not ordered before the next store's write
  // (ThreadSanitizer reports it; a weakly ordered CPU may act on it).
  std::shared_ptr<const List> subscribers() const {
    std::lock_guard guard(list_lock_);
    return subscribers_;
  }

  // The list it replaces is released after the lock.
  void replace_subscribers(std::shared_ptr<const List> list) {
    std::lock_guard guard(list_lock_);
    subscribers_.swap(list);
  }

  // Under the subscriber's lock: what it gets now, if anything.
  std::optional<BroadcastItem> next_item(Subscriber& subscriber) const {
    if (subscriber.lost > 0)
      return BroadcastItem{BroadcastItem::Kind::lagged, nullptr, std::exchange(subscriber.lost, 0)};
    if (!subscriber.texts.empty()) {
      BroadcastItem item{BroadcastItem::Kind::text, std::move(subscriber.texts.front().text), 0};
      subscriber.texts.pop_front();
      return item;
    }
    if (senders_.load() == 0)
      return BroadcastItem{};
    return std::nullopt;
  }

  // Under the subscriber's lock: a parked reader with what is now ready for it.
  std::optional<std::pair<Waiter, BroadcastItem>> take_ready(Subscriber& subscriber) const {
    if (!subscriber.waiter)
      return std::nullopt;
    auto ready = next_item(subscriber);
    if (!ready)
      return std::nullopt;
    auto waiter = std::move(*subscriber.waiter);
    subscriber.waiter.reset();
    return std::make_pair(std::move(waiter), std::move(*ready));
  }

  void wake_if_ready(Subscriber& subscriber) const {
    std::optional<std::pair<Waiter, BroadcastItem>> woken;
    {
      std::lock_guard guard(subscriber.lock);
      woken = take_ready(subscriber);
    }
    if (woken)
      finish(std::move(woken->first), std::move(woken->second));
  }

  // The readers one send woke are handed over a group at a time, one trip through the
  // executor per group: the sender pays a hand-over (and at most a thread wake-up) per group,
  // not per idle device; each trip resumes the rest of its group on their own executors
  // (inline when a reader's strand is free, which it is unless that reader is busy) and the
  // first in its place, and groups run on as many workers as are free. Queuing each reader
  // instead would wake every idle worker, and make them contend, for one small message.
  // Deferred, not posted: from a runtime worker the trips wait until the sending handler
  // returns, so a session handling several device messages in a row (each one broadcast)
  // wakes every reader once, and each reader then writes all of them in one call.
  static void finish_all(std::vector<Woken> woken) {
    if (woken.empty())
      return;
    if (woken.size() == 1) {
      finish(std::move(woken.front().first), std::move(woken.front().second));
      return;
    }
    constexpr std::size_t kGroup = 16;
    // Each trip takes its own range of readers out of the shared list.
    auto all = std::make_shared<std::vector<Woken>>(std::move(woken));
    for (std::size_t first = 0; first < all->size(); first += kGroup) {
      const std::size_t last = std::min(all->size(), first + kGroup);
      asio::defer((*all)[first].first.executor, [all, first, last] {
        for (std::size_t i = first + 1; i < last; ++i)
          finish_here(std::move((*all)[i].first), std::move((*all)[i].second));
        (*all)[first].first.complete(std::move((*all)[first].second));
      });
    }
  }

  // From a worker: resumes the reader at once when its executor allows, else queues it.
  static void finish_here(Waiter waiter, BroadcastItem item) {
    asio::dispatch(waiter.executor,
                   [complete = std::move(waiter.complete), item = std::move(item)]() mutable {
                     complete(std::move(item));
                   });
  }

  static void finish(Waiter waiter, BroadcastItem item) {
    asio::defer(waiter.executor, [complete = std::move(waiter.complete),
                                  item = std::move(item)]() mutable { complete(std::move(item)); });
  }

  const std::size_t capacity_;
  std::atomic<std::size_t> senders_{0};
  std::mutex membership_;         // serialises subscribing and unsubscribing, never a send
  mutable std::mutex list_lock_;  // held only to copy or swap the pointer below
  std::shared_ptr<const List> subscribers_ = std::make_shared<const List>();
};

}  // namespace broadcast_detail

using broadcast_detail::Channel;
using broadcast_detail::Subscriber;

BroadcastSender BroadcastSender::create(std::size_t capacity) {
  return BroadcastSender(std::make_shared<Channel>(capacity == 0 ? 1 : capacity));
}

BroadcastSender::BroadcastSender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
  channel_->add_sender();
}

BroadcastSender::BroadcastSender(const BroadcastSender& other) : channel_(other.channel_) {
  if (channel_)
    channel_->add_sender();
}

BroadcastSender& BroadcastSender::operator=(const BroadcastSender& other) {
  if (this != &other) {
    release();
    channel_ = other.channel_;
    if (channel_)
      channel_->add_sender();
  }
  return *this;
}

BroadcastSender::BroadcastSender(BroadcastSender&& other) noexcept
    : channel_(std::move(other.channel_)) {}

BroadcastSender& BroadcastSender::operator=(BroadcastSender&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

BroadcastSender::~BroadcastSender() {
  release();
}

void BroadcastSender::release() {
  if (channel_)
    std::exchange(channel_, nullptr)->remove_sender();
}

void BroadcastSender::send(std::shared_ptr<const std::string> text, bool whole_state) const {
  channel_->send(text, whole_state);
}

BroadcastReceiver BroadcastSender::subscribe() const {
  return BroadcastReceiver(channel_, channel_->add_receiver());
}

std::size_t BroadcastSender::receiver_count() const {
  return channel_->receiver_count();
}

std::size_t BroadcastSender::most_unread() const {
  return channel_->most_unread();
}

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<Channel> channel,
                                     std::shared_ptr<Subscriber> subscriber)
    : channel_(std::move(channel)), subscriber_(std::move(subscriber)) {}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver&& other) noexcept
    : channel_(std::move(other.channel_)), subscriber_(std::move(other.subscriber_)) {}

BroadcastReceiver& BroadcastReceiver::operator=(BroadcastReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
    subscriber_ = std::move(other.subscriber_);
  }
  return *this;
}

BroadcastReceiver::~BroadcastReceiver() {
  close();
}

void BroadcastReceiver::close() {
  if (channel_)
    std::exchange(channel_, nullptr)->remove_receiver(std::exchange(subscriber_, nullptr));
}

std::optional<BroadcastItem> BroadcastReceiver::try_recv() {
  if (!channel_)
    return BroadcastItem{};
  return channel_->try_recv(*subscriber_);
}

Task<BroadcastItem> BroadcastReceiver::recv() {
  if (!channel_)
    co_return BroadcastItem{};
  auto initiate = [channel = channel_, subscriber = subscriber_](auto handler) {
    auto holder = std::make_shared<decltype(handler)>(std::move(handler));
    broadcast_detail::Waiter waiter{
        asio::get_associated_executor(*holder),
        [holder](BroadcastItem item) { std::move (*holder)(std::move(item)); }};
    channel->recv(*subscriber, std::move(waiter));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(BroadcastItem)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace ostrel
