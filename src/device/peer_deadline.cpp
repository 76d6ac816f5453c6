#include "device/peer_deadline.hpp"

namespace ostrel {

PeerDeadline::PeerDeadline(boost::asio::ip::tcp::socket& socket,
                           std::chrono::steady_clock::duration limit)
    : timer_(socket.get_executor(), limit) {
  // The handler may run after the guard is gone: the shared state says whether the socket
  // may still be touched.
  timer_.async_wait([state = state_, &socket](const boost::system::error_code& ec) {
    if (ec || !state->armed)
      return;
    state->expired = true;
    boost::system::error_code ignored;
    socket.cancel(ignored);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  });
}

PeerDeadline::~PeerDeadline() {
  state_->armed = false;
  timer_.cancel();
}

}  // namespace ostrel
