#include "device/broadcast_channel.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace ostrel {

namespace broadcast_detail {

class Channel {
 public:
  explicit Channel(std::size_t capacity) : ring_(capacity) {}

  struct Waiter {
    asio::any_io_executor executor;
    std::function<void(BroadcastItem)> complete;
  };
  using Woken = std::vector<std::pair<Waiter, BroadcastItem>>;

  void add_sender() {
    std::lock_guard guard(lock_);
    ++senders_;
  }

  void remove_sender() {
    Woken woken;
    {
      std::lock_guard guard(lock_);
      if (--senders_ > 0)
        return;
      for (auto& [id, receiver] : receivers_)
        take_ready(receiver, woken);
    }
    complete(woken);
  }

  std::uint64_t add_receiver() {
    std::lock_guard guard(lock_);
    const auto id = next_receiver_id_++;
    receivers_.emplace(id, Receiver{sent_, std::nullopt});
    return id;
  }

  void remove_receiver(std::uint64_t id) {
    std::optional<Waiter> waiter;
    {
      std::lock_guard guard(lock_);
      auto it = receivers_.find(id);
      if (it == receivers_.end())
        return;
      waiter = std::move(it->second.waiter);
      receivers_.erase(it);
    }
    if (waiter)
      finish(std::move(*waiter), BroadcastItem{});
  }

  std::size_t receiver_count() {
    std::lock_guard guard(lock_);
    return receivers_.size();
  }

  void send(std::shared_ptr<const std::string> text) {
    Woken woken;
    {
      std::lock_guard guard(lock_);
      if (receivers_.empty())
        return;
      ring_[sent_ % ring_.size()] = std::move(text);
      ++sent_;
      for (auto& [id, receiver] : receivers_)
        take_ready(receiver, woken);
    }
    complete(woken);
  }

  std::optional<BroadcastItem> try_recv(std::uint64_t id) {
    std::lock_guard guard(lock_);
    auto it = receivers_.find(id);
    if (it == receivers_.end())
      return BroadcastItem{};
    return next_item(it->second);
  }

  // Completes at once when something is ready, else parks the waiter until a send.
  void recv(std::uint64_t id, Waiter waiter) {
    BroadcastItem item;
    {
      std::lock_guard guard(lock_);
      auto it = receivers_.find(id);
      if (it != receivers_.end()) {
        auto ready = next_item(it->second);
        if (!ready) {
          it->second.waiter = std::move(waiter);
          return;
        }
        item = std::move(*ready);
      }
    }
    finish(std::move(waiter), std::move(item));
  }

 private:
  struct Receiver {
    std::uint64_t next;  // sequence number of the next text this receiver reads
    std::optional<Waiter> waiter;
  };

  // Under the lock: what the receiver gets now, if anything.
  std::optional<BroadcastItem> next_item(Receiver& receiver) {
    const std::uint64_t oldest = sent_ > ring_.size() ? sent_ - ring_.size() : 0;
    if (receiver.next < oldest) {
      BroadcastItem lag{BroadcastItem::Kind::lagged, nullptr, oldest - receiver.next};
      receiver.next = oldest;
      return lag;
    }
    if (receiver.next < sent_) {
      auto text = ring_[receiver.next % ring_.size()];
      ++receiver.next;
      return BroadcastItem{BroadcastItem::Kind::text, std::move(text), 0};
    }
    if (senders_ == 0)
      return BroadcastItem{};
    return std::nullopt;
  }

  // Under the lock: hands a parked receiver what is now ready for it.
  void take_ready(Receiver& receiver, Woken& woken) {
    if (!receiver.waiter)
      return;
    auto ready = next_item(receiver);
    if (!ready)
      return;
    woken.emplace_back(std::move(*receiver.waiter), std::move(*ready));
    receiver.waiter.reset();
  }

  static void finish(Waiter waiter, BroadcastItem item) {
    asio::post(waiter.executor, [complete = std::move(waiter.complete),
                                 item = std::move(item)]() mutable { complete(std::move(item)); });
  }

  static void complete(Woken& woken) {
    for (auto& [waiter, item] : woken)
      finish(std::move(waiter), std::move(item));
  }

  std::mutex lock_;
  std::vector<std::shared_ptr<const std::string>> ring_;
  std::uint64_t sent_ = 0;
  std::size_t senders_ = 0;
  std::uint64_t next_receiver_id_ = 1;
  std::map<std::uint64_t, Receiver> receivers_;
};

}  // namespace broadcast_detail

using broadcast_detail::Channel;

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

void BroadcastSender::send(std::shared_ptr<const std::string> text) const {
  channel_->send(std::move(text));
}

BroadcastReceiver BroadcastSender::subscribe() const {
  return BroadcastReceiver(channel_, channel_->add_receiver());
}

std::size_t BroadcastSender::receiver_count() const {
  return channel_->receiver_count();
}

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<Channel> channel, std::uint64_t id)
    : channel_(std::move(channel)), id_(id) {}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver&& other) noexcept
    : channel_(std::move(other.channel_)), id_(other.id_) {}

BroadcastReceiver& BroadcastReceiver::operator=(BroadcastReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
    id_ = other.id_;
  }
  return *this;
}

BroadcastReceiver::~BroadcastReceiver() {
  close();
}

void BroadcastReceiver::close() {
  if (channel_)
    std::exchange(channel_, nullptr)->remove_receiver(id_);
}

std::optional<BroadcastItem> BroadcastReceiver::try_recv() {
  if (!channel_)
    return BroadcastItem{};
  return channel_->try_recv(id_);
}

Task<BroadcastItem> BroadcastReceiver::recv() {
  if (!channel_)
    co_return BroadcastItem{};
  auto initiate = [channel = channel_, id = id_](auto handler) {
    auto holder = std::make_shared<decltype(handler)>(std::move(handler));
    Channel::Waiter waiter{asio::get_associated_executor(*holder),
                           [holder](BroadcastItem item) { std::move (*holder)(std::move(item)); }};
    channel->recv(id, std::move(waiter));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(BroadcastItem)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace ostrel
