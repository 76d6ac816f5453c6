#include "device/ws_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/server_config.hpp"
#include "device/broadcast_hub.hpp"
#include "device/client_session.hpp"
#include "device/device_server_link.hpp"
#include "device/ws_listener_status.hpp"

namespace ostrel {

namespace {

using asio::ip::tcp;

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// The system's text for a socket error, as the rest of the core writes I/O errors.
std::string socket_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return IoError::from_errno(ec.value()).text();
  }
  return ec.message();
}

// Opens, binds and listens; the first failure is the error.
boost::system::error_code bind_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // As the runtime's listeners do elsewhere: a relaunch must not fail on TIME_WAIT sockets.
  if (!ec)
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec)
    acceptor.bind(endpoint, ec);
  if (!ec)
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// A device whose network vanished (asleep, out of range) sends no FIN: probe an idle
// connection after 30 s and give up on a peer that has acknowledged nothing for 60 s, so it
// leaves the device list within about a minute.
void detect_dead_peers(int fd) {
  const int on = 1;
  const int idle_seconds = 30;
  const int interval_seconds = 10;
  const int probes = 3;
  const unsigned int user_timeout_ms = 60'000;
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// Runs on the listeners' thread: the reactor's record of each accepted socket is made there.
// Each session is made and runs on the workers.
Task<void> accept_devices(tcp::acceptor acceptor, AppRef app, BroadcastSender sender,
                          SessionBudgets budgets) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  bool failing = false;
  for (;;) {
    // Each session runs on a strand of its own: its sources never race each other.
    auto strand = asio::make_strand(Runtime::instance().io());
    auto [ec, socket] = co_await acceptor.async_accept(strand, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Out of descriptors under a flood, for one: the listener stays and tries again once
      // some have been given back.
      if (!std::exchange(failing, true))
        write_log("warn", "ws", "accept failed: " + socket_error_text(ec));
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    failing = false;
    boost::system::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    if (peer_error)
      continue;  // the peer is already gone
    // Button presses and replies are small: send each at once instead of waiting on
    // delayed acknowledgements.
    socket.set_option(tcp::no_delay(true), peer_error);
    detect_dead_peers(socket.native_handle());
    asio::post(strand, [strand, socket = std::move(socket), peer, app, sender, budgets]() mutable {
      spawn_on(strand,
               run_client_session(std::move(socket), peer, app, sender, std::move(budgets)));
    });
  }
}

}  // namespace

Task<void> run_ws_server(AppRef app, DeviceServerOptions options) {
  link_device_server();
  std::uint16_t port = ServerConfig{}.wsPort;
  auto config = co_await load_server_config(*app);
  if (config) {
    port = config->wsPort;
  } else {
    write_log("warn", "app", "load server config failed, using defaults: " + config.error());
  }

  replace_ws_listener_status(WsListenerStatus{});
  const std::string address = "0.0.0.0:" + std::to_string(port);
  // Accepted on the listeners' thread (see Runtime::listener_executor).
  tcp::acceptor acceptor(Runtime::instance().listener_executor());
  if (auto ec = bind_listener(acceptor, tcp::endpoint(asio::ip::address_v4::any(), port))) {
    std::string message =
        "Failed to bind WebSocket TCP port " + std::to_string(port) + ": " + socket_error_text(ec);
    write_log("error", "ws", message);
    replace_ws_listener_status(
        WsListenerStatus{ListenerBindError{port, message}, std::nullopt, false});
    OrderedJson payload = OrderedJson::object();
    payload["port"] = port;
    payload["error"] = message;
    (void)app->emit("server-error", to_compact_json(payload));
    co_return;
  }

  write_log("info", "ws", "listening on ws://" + address);
  replace_ws_listener_status(WsListenerStatus{std::nullopt, port, true});
  OrderedJson ready = OrderedJson::object();
  ready["port"] = port;
  (void)app->emit("server-ready", to_compact_json(ready));

  auto sender = BroadcastSender::create(kBroadcastCapacity);
  co_await install_broadcast_sender(sender);

  co_await asio::co_spawn(Runtime::instance().listener_executor(),
                          accept_devices(std::move(acceptor), std::move(app), std::move(sender),
                                         SessionBudgets::from(options)),
                          asio::use_awaitable);
}

}  // namespace ostrel
