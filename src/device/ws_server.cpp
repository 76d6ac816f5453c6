#include "device/ws_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/server_config.hpp"
#include "device/broadcast_hub.hpp"
#include "device/client_session.hpp"
#include "device/ws_listener_status.hpp"

namespace ostrel {

namespace {

using asio::ip::tcp;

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

}  // namespace

Task<void> run_ws_server(AppRef app) {
  std::uint16_t port = ServerConfig{}.wsPort;
  auto config = co_await load_server_config(*app);
  if (config) {
    port = config->wsPort;
  } else {
    write_log("warn", "app", "load server config failed, using defaults: " + config.error());
  }

  replace_ws_listener_status(WsListenerStatus{});
  const std::string address = "0.0.0.0:" + std::to_string(port);
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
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

  for (;;) {
    // Each session runs on a strand of its own: its sources never race each other.
    auto strand = asio::make_strand(Runtime::instance().io());
    auto [ec, socket] = co_await acceptor.async_accept(strand, asio::as_tuple(asio::use_awaitable));
    if (ec)
      break;
    boost::system::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    if (peer_error)
      continue;  // the peer is already gone
    // Button presses and replies are small: send each at once instead of waiting on
    // delayed acknowledgements.
    socket.set_option(tcp::no_delay(true), peer_error);
    spawn_on(strand, run_client_session(std::move(socket), peer, app, sender));
  }
}

}  // namespace ostrel
