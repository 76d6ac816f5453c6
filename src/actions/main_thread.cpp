#include "actions/main_thread.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel {
namespace {

// The awaiting task's completion. Completed once: with the job's result, with the dispatch
// failure, or (when the last copy of the job goes away unrun) with the closed-channel text.
template <class Handler>
class Completion {
 public:
  explicit Completion(Handler handler)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))),
        handler_(std::move(handler)) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() { complete(fail("Main thread result recv failed: receiving on a closed channel")); }

  void complete(Status result) {
    std::optional<Handler> handler;
    {
      std::lock_guard guard(lock_);
      if (!handler_)
        return;
      handler.emplace(std::move(*handler_));
      handler_.reset();
    }
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(*handler), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
  }

 private:
  using Executor = asio::associated_executor_t<Handler>;
  asio::executor_work_guard<Executor> work_;
  std::mutex lock_;
  std::optional<Handler> handler_;
};

}  // namespace

Task<Status> call_on_main_thread(AppHandle& app, std::function<Status()> job) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Status)>(
      [&app](auto handler, std::function<Status()> work) {
        using Handler = decltype(handler);
        auto completion = std::make_shared<Completion<Handler>>(std::move(handler));
        auto boxed = [completion, work = std::move(work)]() mutable {
          if (!work)
            return;  // a copy of the job that already ran
          completion->complete(work());
          work = nullptr;
        };
        Status posted = app.run_on_main_thread(std::move(boxed));
        if (!posted)
          completion->complete(fail("Main thread dispatch failed: " + posted.error()));
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace ostrel
