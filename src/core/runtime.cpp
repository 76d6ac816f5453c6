#include "core/runtime.hpp"

#include <pthread.h>

#include <boost/asio/detached.hpp>
#include <exception>
#include <string>

#include "core/log.hpp"
#include "core/process_wide.hpp"

namespace ostrel {

namespace {
void log_escaped(std::exception_ptr error) {
  if (!error)
    return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    write_log("error", "app", std::string("task failed: ") + e.what());
  } catch (...) {
    write_log("error", "app", "task failed");
  }
}
}  // namespace

Runtime& Runtime::instance() {
  static ProcessWide<Runtime> runtime(std::max(2u, std::thread::hardware_concurrency()), 32);
  return runtime.get();
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : keep_running_(asio::make_work_guard(io_)),
      keep_listening_(asio::make_work_guard(listener_io_)) {
  // Threads are named for what they do (the system cuts names to 15 bytes); the main thread
  // keeps the program's name.
  blocking_threads_.reserve(blocking_threads);
  for (std::size_t i = 0; i < blocking_threads; ++i) {
    blocking_threads_.emplace_back([this] {
      ::pthread_setname_np(::pthread_self(), "ostrel-blocking");
      blocking_.attach();
    });
  }
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      ::pthread_setname_np(::pthread_self(), "ostrel-worker");
      io_.run();
    });
  }
  listener_ = std::jthread([this] {
    ::pthread_setname_np(::pthread_self(), "ostrel-listen");
    listener_io_.run();
  });
}

Runtime::~Runtime() {
  keep_listening_.reset();
  listener_io_.stop();
  listener_ = {};  // joins
  keep_running_.reset();
  io_.stop();
  workers_.clear();  // joins
  blocking_.stop();
  blocking_threads_.clear();  // joins
}

void spawn_on(const asio::any_io_executor& executor, Task<void> task) {
  asio::co_spawn(executor, std::move(task), log_escaped);
}

void spawn(Task<void> task) {
  spawn_on(Runtime::instance().executor(), std::move(task));
}

}  // namespace ostrel
