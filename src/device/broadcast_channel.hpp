#pragma once
// A bounded many-to-many channel of shared texts. Sending never waits: a subscriber holding
// `capacity` unread texts loses its oldest, and learns once how many it lost. A text sent as
// the whole state (the layout) takes the place of any whole-state text a subscriber has not
// read yet, so a slow reader holds one at most. Each text is stored once, however many
// subscribers read it. Every subscriber has a queue and a lock of
// its own, so subscribers reading never contend with each other, only with a send.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"

namespace ostrel {

namespace broadcast_detail {
class Channel;
struct Subscriber;
}  // namespace broadcast_detail

struct BroadcastItem {
  enum class Kind { text, lagged, closed };
  Kind kind = Kind::closed;
  std::shared_ptr<const std::string> text;  // kind == text
  std::uint64_t lost = 0;                   // kind == lagged
};

class BroadcastReceiver;

class BroadcastSender {
 public:
  // A new channel holding up to `capacity` texts.
  static BroadcastSender create(std::size_t capacity);

  BroadcastSender(const BroadcastSender& other);
  BroadcastSender& operator=(const BroadcastSender& other);
  BroadcastSender(BroadcastSender&& other) noexcept;
  BroadcastSender& operator=(BroadcastSender&& other) noexcept;
  ~BroadcastSender();

  // Stores the text for every current subscriber; with none, the text is discarded.
  void send(std::shared_ptr<const std::string> text, bool whole_state = false) const;
  BroadcastReceiver subscribe() const;
  std::size_t receiver_count() const;
  // The most texts any one subscriber holds unread: how far the slowest is behind.
  std::size_t most_unread() const;

 private:
  explicit BroadcastSender(std::shared_ptr<broadcast_detail::Channel> channel);
  void release();
  std::shared_ptr<broadcast_detail::Channel> channel_;
};

class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept;
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver();

  // The next text, a lag indication, or `closed` once every sender is gone and nothing is
  // left (or after close()). One recv at a time per receiver.
  Task<BroadcastItem> recv();
  // What recv would give now, without waiting; nothing when it would wait.
  std::optional<BroadcastItem> try_recv();
  // Unsubscribes; a pending recv completes with `closed`.
  void close();

 private:
  friend class BroadcastSender;
  BroadcastReceiver(std::shared_ptr<broadcast_detail::Channel> channel,
                    std::shared_ptr<broadcast_detail::Subscriber> subscriber);
  std::shared_ptr<broadcast_detail::Channel> channel_;
  std::shared_ptr<broadcast_detail::Subscriber> subscriber_;
};

}  // namespace ostrel
