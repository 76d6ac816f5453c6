#pragma once
// The shared asynchronous runtime: one io_context run by several worker threads, a pool for
// blocking work (file I/O, waited-for child processes) that tasks await, and one thread on
// which listeners accept.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace ostrel {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // The process-wide runtime, started on first use.
  static Runtime& instance();

  Runtime(std::size_t workers, std::size_t blocking_threads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }
  // One thread of its own for listeners' accept loops. The I/O reactor keeps a small record
  // for every socket it has watched at once, for good (it reuses them, never frees them), and
  // makes it on the thread that accepts the socket: made on the workers, two thousand of them
  // among the sessions' memory kept about 6 MB of the workers' heaps from going back to the
  // system once the sessions had ended. Here they lie together.
  asio::any_io_executor listener_executor() { return listener_io_.get_executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  asio::io_context listener_io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep_listening_;
  // No threads of its own: ours join it, each named first.
  asio::thread_pool blocking_{0};
  std::vector<std::jthread> blocking_threads_;
  std::vector<std::jthread> workers_;
  std::jthread listener_;
};

// Starts a detached task on the runtime; an escaped exception is logged, never rethrown.
void spawn(Task<void> task);
void spawn_on(const asio::any_io_executor& executor, Task<void> task);

// Runs `work` on the blocking pool and resumes the awaiting task on its own executor with
// the result. Not a coroutine itself: the work object lives in the operation, never in a
// coroutine frame, so it is moved and destroyed exactly once.
template <class F>
auto run_blocking(F work) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto& pool = Runtime::instance().blocking_pool();
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [&pool](auto handler, F job) {
          auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(pool, [job = std::move(job), handler = std::move(handler),
                            guard = std::move(guard)]() mutable {
            job();
            auto executor = guard.get_executor();
            asio::post(executor, std::move(handler));
          });
        },
        asio::use_awaitable, std::move(work));
  } else {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
        [&pool](auto handler, F job) {
          auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(pool, [job = std::move(job), handler = std::move(handler),
                            guard = std::move(guard)]() mutable {
            R result = job();
            auto executor = guard.get_executor();
            asio::post(executor,
                       [handler = std::move(handler), result = std::move(result)]() mutable {
                         std::move(handler)(std::move(result));
                       });
          });
        },
        asio::use_awaitable, std::move(work));
  }
}

// Runs a task to completion from plain (non-runtime) code, blocking the caller. For the
// program's edges and tests; never call it from a runtime worker.
template <class T>
T block_on(Task<T> task) {
  auto future = asio::co_spawn(Runtime::instance().executor(), std::move(task), asio::use_future);
  return future.get();
}

}  // namespace ostrel
