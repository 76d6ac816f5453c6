#include "support/cancellable_task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

namespace ostrel::testing {

// The signal is not thread-safe: it is emitted on the strand the task runs on.
struct CancellableTask::State {
  asio::strand<asio::any_io_executor> strand = asio::make_strand(Runtime::instance().executor());
  asio::cancellation_signal signal;
};

CancellableTask::CancellableTask(Task<void> task) : state_(std::make_unique<State>()) {
  auto ended = std::make_shared<std::promise<void>>();
  ended_ = ended->get_future();
  asio::co_spawn(state_->strand, std::move(task),
                 asio::bind_cancellation_slot(state_->signal.slot(),
                                              [ended](std::exception_ptr) { ended->set_value(); }));
}

CancellableTask::~CancellableTask() {
  asio::post(state_->strand,
             [state = state_.get()] { state->signal.emit(asio::cancellation_type::terminal); });
  ended_.wait();
}

}  // namespace ostrel::testing
