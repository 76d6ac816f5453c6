#include "core/task_condition.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <utility>
#include <vector>

namespace ostrel {

namespace {

struct ConditionWaiter {
  std::function<bool()> holds;
  std::function<void(boost::system::error_code)> resume;  // posts the task's continuation
};

}  // namespace

struct TaskCondition::Shared {
  mutable std::mutex lock;
  std::list<std::shared_ptr<ConditionWaiter>> waiters;

  // Takes the waiter out; false when a wake-up or a cancellation already did.
  bool take(const std::shared_ptr<ConditionWaiter>& waiter) {
    std::lock_guard guard(lock);
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
      if (*it == waiter) {
        waiters.erase(it);
        return true;
      }
    }
    return false;
  }
};

TaskCondition::TaskCondition() : shared_(std::make_shared<Shared>()) {}

Task<void> TaskCondition::wait_until(std::function<bool()> holds) {
  auto initiate = [shared = shared_, holds = std::move(holds)](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto holder = std::make_shared<decltype(handler)>(std::move(handler));
    auto waiter = std::make_shared<ConditionWaiter>();
    waiter->resume = [holder](boost::system::error_code error) {
      auto target = asio::get_associated_executor(*holder);
      asio::post(target, [holder, error] { std::move (*holder)(error); });
    };
    {
      std::lock_guard guard(shared->lock);
      if (!holds()) {
        waiter->holds = std::move(holds);
        shared->waiters.push_back(waiter);
        if (slot.is_connected()) {
          slot.assign([shared, waiter](asio::cancellation_type) {
            if (shared->take(waiter))
              waiter->resume(asio::error::operation_aborted);
          });
        }
        return;
      }
    }
    waiter->resume({});
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      std::move(initiate), asio::use_awaitable);
}

void TaskCondition::notify_all() {
  std::vector<std::shared_ptr<ConditionWaiter>> ready;
  {
    std::lock_guard guard(shared_->lock);
    std::erase_if(shared_->waiters, [&](const std::shared_ptr<ConditionWaiter>& waiter) {
      if (!waiter->holds())
        return false;
      ready.push_back(waiter);
      return true;
    });
  }
  for (const auto& waiter : ready)
    waiter->resume({});
}

std::size_t TaskCondition::waiting() const {
  std::lock_guard guard(shared_->lock);
  return shared_->waiters.size();
}

}  // namespace ostrel
