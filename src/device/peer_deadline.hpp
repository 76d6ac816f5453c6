#pragma once
// A time limit on waiting for a peer: when it passes before the guard is dropped, the
// socket's operations are cancelled and the connection is shut down, so whatever waits on
// that peer ends with an error. Used on the socket's own executor (a session's strand).

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace ostrel {

class PeerDeadline {
 public:
  PeerDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit);
  ~PeerDeadline();
  PeerDeadline(const PeerDeadline&) = delete;
  PeerDeadline& operator=(const PeerDeadline&) = delete;

  bool expired() const { return state_->expired; }

 private:
  struct State {
    bool armed = true;
    bool expired = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  boost::asio::steady_timer timer_;
};

}  // namespace ostrel
