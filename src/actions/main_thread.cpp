#include "actions/main_thread.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel {
namespace {

// A one-shot channel without capacity limit: sending never waits, so a job that runs at once
// on the waiting thread itself cannot block.
struct ResultChannel {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Status> result;
  bool closed = false;
};

// The sending end. The job holds it; when the last copy of the job goes away (run or not)
// the channel closes, so a job dropped unrun wakes the waiter instead of hanging it.
class ResultSender {
 public:
  explicit ResultSender(std::shared_ptr<ResultChannel> channel) : channel_(std::move(channel)) {}
  ResultSender(const ResultSender&) = delete;
  ResultSender& operator=(const ResultSender&) = delete;
  ~ResultSender() {
    {
      std::lock_guard guard(channel_->lock);
      channel_->closed = true;
    }
    channel_->changed.notify_all();
  }

  void send(Status result) {
    {
      std::lock_guard guard(channel_->lock);
      if (!channel_->result)
        channel_->result = std::move(result);
    }
    channel_->changed.notify_all();
  }

 private:
  std::shared_ptr<ResultChannel> channel_;
};

}  // namespace

Status call_on_main_thread(AppHandle& app, std::function<Status()> job) {
  auto channel = std::make_shared<ResultChannel>();
  auto sender = std::make_shared<ResultSender>(channel);
  auto boxed = [sender = std::move(sender), job = std::move(job)]() mutable {
    if (!sender)
      return;  // a copy of the job that already ran
    sender->send(job());
    sender.reset();
  };

  Status posted = app.run_on_main_thread(std::move(boxed));
  if (!posted)
    return fail("Main thread dispatch failed: " + posted.error());

  std::unique_lock guard(channel->lock);
  channel->changed.wait(guard, [&] { return channel->result.has_value() || channel->closed; });
  if (channel->result)
    return std::move(*channel->result);
  return fail("Main thread result recv failed: receiving on a closed channel");
}

}  // namespace ostrel
