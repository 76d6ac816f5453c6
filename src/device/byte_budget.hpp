#pragma once
// Bytes that many sessions draw on together, up to a limit, and one holder's share of them.
// Past the limit a host (an IP address, with however many connections) that holds no more
// than an even share (the limit divided among the hosts holding bytes) still gets room: the
// host holding the most gives back bytes, from the holder that has gone longest without a new
// byte first, and that holder is told. Otherwise the holder that asks is refused. One host,
// or a few, cannot keep every other host out however many connections they open.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}

  std::size_t limit() const { return limit_; }

 private:
  friend class ByteCharge;

  struct Holder {
    std::string host;
    std::size_t bytes = 0;
    // When its charge last changed, in steps of this budget: the lower, the longer it has
    // gone without a new byte.
    std::uint64_t progressed = 0;
    bool taken_back = false;
    std::function<void()> on_taken_back;
  };
  using Told = std::vector<std::function<void()>>;

  std::uint64_t join(std::string host, std::function<void()> on_taken_back);
  void leave(std::uint64_t id);
  bool set(std::uint64_t id, std::size_t bytes);
  bool taken_back(std::uint64_t id);

  // With the lock held: room for `more` bytes of `own`, taking back the bytes of other hosts'
  // holders as the header says; whom to tell goes into `told`.
  bool room_locked(const Holder& own, std::size_t more, Told& told);
  void add_locked(Holder& holder, std::size_t bytes);
  void remove_locked(Holder& holder, std::size_t bytes);

  const std::size_t limit_;
  std::mutex lock_;
  std::unordered_map<std::uint64_t, Holder> holders_;
  // Only hosts that hold bytes.
  std::unordered_map<std::string, std::size_t> per_host_;
  std::size_t total_ = 0;
  std::uint64_t next_id_ = 0;
  std::uint64_t step_ = 0;
};

// What one holder has taken from a budget; given back when the holder ends.
class ByteCharge {
 public:
  // `on_taken_back` runs, on the thread of the holder that needed the room, when the budget
  // takes this charge back for another host.
  ByteCharge(std::shared_ptr<ByteBudget> budget, std::string host,
             std::function<void()> on_taken_back = {});
  ~ByteCharge();
  ByteCharge(const ByteCharge&) = delete;
  ByteCharge& operator=(const ByteCharge&) = delete;

  // Makes the charge `bytes`. Nothing always succeeds and starts afresh; lowering succeeds
  // unless the charge was taken back; raising fails, leaving the charge as it was, when the
  // budget has no room for the difference or the charge was taken back.
  bool set_to(std::size_t bytes);
  // Whether the budget took this charge back for another host since it was last set to nothing.
  bool taken_back();

 private:
  std::shared_ptr<ByteBudget> budget_;
  std::uint64_t id_;
  // What was last set; the budget may have taken it back since.
  std::size_t charged_ = 0;
};

}  // namespace ostrel
