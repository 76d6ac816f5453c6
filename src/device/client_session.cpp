#include "device/client_session.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "clip/blob_endpoint.hpp"
#include "core/layout_store.hpp"
#include "core/log.hpp"
#include "device/client_registry.hpp"
#include "device/computer_name.hpp"
#include "device/device_protocol.hpp"
#include "device/message_routing.hpp"
#include "device/session_outbox.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

using asio::ip::tcp;
namespace websocket = boost::beast::websocket;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

constexpr auto kTriageWindow = std::chrono::seconds(2);
constexpr auto kTriageRetry = std::chrono::milliseconds(5);
constexpr auto kCloseGrace = std::chrono::seconds(2);

enum class Triage { websocket, blob };

// Looks at the first bytes without consuming them: "GET /blob/" and "PUT /blob/" share the
// port with WebSocket upgrades.
Task<Triage> detect_blob_request(tcp::socket& socket) {
  constexpr std::string_view kGet = "GET /blob/";
  constexpr std::string_view kPut = "PUT /blob/";
  const auto deadline = std::chrono::steady_clock::now() + kTriageWindow;
  asio::steady_timer timer(socket.get_executor());
  std::array<char, 10> peeked{};
  for (;;) {
    timer.expires_at(deadline);
    auto outcome =
        co_await (socket.async_receive(asio::buffer(peeked), asio::socket_base::message_peek,
                                       asio::as_tuple(asio::use_awaitable)) ||
                  timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1)
      co_return Triage::websocket;  // deadline
    auto [ec, count] = std::get<0>(outcome);
    if (ec || count == 0)
      co_return Triage::websocket;
    const std::string_view seen(peeked.data(), count);
    if (count == peeked.size())
      co_return seen == kGet || seen == kPut ? Triage::blob : Triage::websocket;
    if (!kGet.starts_with(seen) && !kPut.starts_with(seen))
      co_return Triage::websocket;
    timer.expires_after(kTriageRetry);
    if (timer.expiry() > deadline)
      timer.expires_at(deadline);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (std::chrono::steady_clock::now() >= deadline)
      co_return Triage::websocket;
  }
}

// Unregisters the device however the session ends.
class ConnectionGuard {
 public:
  ConnectionGuard(AppRef app, std::string conn) : app_(std::move(app)), conn_(std::move(conn)) {}
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;
  ~ConnectionGuard() { client_registry().unregister_client(*app_, conn_); }

 private:
  AppRef app_;
  std::string conn_;
};

struct SessionEvent {
  enum class Kind { hub, kick, outbox, text, closed, read_error } kind;
  BroadcastItem hub;
  std::string text;  // outbox or device text; the error for read_error
};

using EventChannel = asio::experimental::channel<void(error_code, SessionEvent)>;

// One WebSocket device. Every coroutine of a session runs on the session's strand.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(tcp::socket socket, std::string peer, AppRef app, BroadcastSender hub)
      : ws_(std::move(socket)),
        peer_(std::move(peer)),
        app_(std::move(app)),
        hub_sender_(std::move(hub)),
        events_(ws_.get_executor()) {}

  Task<void> run();

 private:
  Task<Status> send_text(std::string_view text);
  Task<Status> send_layout();
  Task<bool> deliver(SessionEvent event);

  Task<void> pump_hub();
  Task<void> pump_outbox();
  Task<void> pump_kick();
  Task<void> pump_device();

  Task<void> handle(SessionEvent event);
  void stop_sources();

  websocket::stream<tcp::socket> ws_;
  std::string peer_;
  AppRef app_;
  BroadcastSender hub_sender_;
  std::optional<BroadcastReceiver> hub_;
  SessionOutbox outbox_ = AsyncQueue<std::string>::create();
  KickSignalRef kick_ = KickSignal::create();
  EventChannel events_;
  asio::cancellation_signal stop_kick_wait_;
  bool standby_ = false;
  bool running_ = true;
};

Task<Status> ClientSession::send_text(std::string_view text) {
  ws_.text(true);
  auto [ec, written] = co_await ws_.async_write(asio::buffer(text.data(), text.size()),
                                                asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (ec)
    co_return fail(ec.message());
  co_return Status{};
}

Task<Status> ClientSession::send_layout() {
  auto layout = load_layout(*app_);
  const Json document = layout ? std::move(*layout) : default_layout();
  const std::string text = ws_message_text("sync_layout", document);
  co_return co_await send_text(text);
}

// Hands one event to the loop; waits until the loop takes it. False once the loop is gone.
Task<bool> ClientSession::deliver(SessionEvent event) {
  auto [ec] = co_await events_.async_send(error_code{}, std::move(event),
                                          asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

Task<void> ClientSession::pump_hub() {
  auto self = shared_from_this();
  for (;;) {
    BroadcastItem item = co_await hub_->recv();
    const bool closed = item.kind == BroadcastItem::Kind::closed;
    if (!co_await deliver(SessionEvent{SessionEvent::Kind::hub, std::move(item), {}}))
      co_return;
    if (closed)
      co_return;
  }
}

Task<void> ClientSession::pump_outbox() {
  auto self = shared_from_this();
  while (auto text = co_await outbox_->pop()) {
    if (!co_await deliver(SessionEvent{SessionEvent::Kind::outbox, {}, std::move(*text)}))
      co_return;
  }
}

Task<void> ClientSession::pump_kick() {
  auto self = shared_from_this();
  if (!co_await kick_->wait())
    co_return;
  if (!kick_->try_take())
    co_return;
  co_await deliver(SessionEvent{SessionEvent::Kind::kick, {}, {}});
}

Task<void> ClientSession::pump_device() {
  auto self = shared_from_this();
  for (;;) {
    boost::beast::flat_buffer buffer;
    auto [ec, size] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (ec == websocket::error::closed || ec == asio::error::eof) {
      co_await deliver(SessionEvent{SessionEvent::Kind::closed, {}, {}});
      co_return;
    }
    if (ec) {
      co_await deliver(SessionEvent{SessionEvent::Kind::read_error, {}, ec.message()});
      co_return;
    }
    if (!ws_.got_text())
      continue;  // binary frames carry nothing for us
    std::string text = boost::beast::buffers_to_string(buffer.data());
    if (!co_await deliver(SessionEvent{SessionEvent::Kind::text, {}, std::move(text)}))
      co_return;
  }
}

Task<void> ClientSession::handle(SessionEvent event) {
  switch (event.kind) {
    case SessionEvent::Kind::hub: {
      auto& item = event.hub;
      if (item.kind == BroadcastItem::Kind::closed) {
        running_ = false;
      } else if (item.kind == BroadcastItem::Kind::lagged) {
        write_log("warn", "ws",
                  "client " + peer_ + " lagged by " + std::to_string(item.lost) +
                      " messages, resyncing layout");
        (void)co_await send_layout();
      } else if (!standby_ || item.text->find(kSyncLayoutMarker) != std::string::npos) {
        if (!co_await send_text(*item.text))
          running_ = false;
      }
      break;
    }
    case SessionEvent::Kind::kick: {
      write_log("info", "ws", "client " + peer_ + " disconnected from dashboard");
      (void)co_await send_text(ws_message_text("kicked", nullptr));
      // The close frame goes out at once; the peer's answer is not waited for long.
      asio::steady_timer grace(ws_.get_executor(), kCloseGrace);
      (void)co_await (
          ws_.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable)) ||
          grace.async_wait(asio::as_tuple(asio::use_awaitable)));
      running_ = false;
      break;
    }
    case SessionEvent::Kind::outbox:
      if (!co_await send_text(event.text))
        running_ = false;
      break;
    case SessionEvent::Kind::closed:
      write_log("info", "ws", "client closed: " + peer_);
      running_ = false;
      break;
    case SessionEvent::Kind::read_error:
      write_log("warn", "ws", "client " + peer_ + " error: " + event.text);
      running_ = false;
      break;
    case SessionEvent::Kind::text: {
      SessionContext context{
          .peer = peer_,
          .conn = peer_,
          .standby = standby_,
          .outbox = outbox_,
          .app = app_,
          .send = [this](std::string text) -> Task<Status> { co_return co_await send_text(text); },
      };
      co_await route_device_message(std::move(event.text), context);
      standby_ = context.standby;
      break;
    }
  }
}

void ClientSession::stop_sources() {
  events_.close();
  if (hub_)
    hub_->close();
  outbox_->close();
  stop_kick_wait_.emit(asio::cancellation_type::terminal);
  error_code ignored;
  ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  ws_.next_layer().close(ignored);
}

Task<void> ClientSession::run() {
  client_registry().register_client(*app_, peer_, kick_, unix_time_millis());
  ConnectionGuard guard(app_, peer_);

  ws_.read_message_max(kMaxDeviceMessageBytes);
  auto [handshake_error] = co_await ws_.async_accept(asio::as_tuple(asio::use_awaitable));
  if (handshake_error) {
    write_log("warn", "ws", "connection " + peer_ + " failed: " + handshake_error.message());
    co_return;
  }
  write_log("info", "ws", "client connected: " + peer_);
  hub_.emplace(hub_sender_.subscribe());

  auto read_name = [] { return computer_name(); };
  Json hello = Json::object();
  hello["minClientProtocol"] = kMinClientProtocol;
  hello["name"] = co_await run_blocking(std::move(read_name));
  hello["os"] = "linux";
  hello["protocol"] = kProtocolVersion;
  hello["version"] = app_->version();
  (void)co_await send_text(ws_message_text("hello", hello));
  (void)co_await send_layout();

  auto executor = ws_.get_executor();
  spawn_on(executor, pump_hub());
  spawn_on(executor, pump_outbox());
  spawn_on(executor, pump_device());
  asio::co_spawn(executor, pump_kick(),
                 asio::bind_cancellation_slot(stop_kick_wait_.slot(), asio::detached));

  while (running_) {
    auto [ec, event] = co_await events_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec)
      break;
    co_await handle(std::move(event));
  }
  stop_sources();
}

}  // namespace

Task<void> run_client_session(tcp::socket socket, tcp::endpoint peer, AppRef app,
                              BroadcastSender hub) {
  if (co_await detect_blob_request(socket) == Triage::blob) {
    co_await handle_blob_connection(std::move(socket), peer, app);
    co_return;
  }
  std::string peer_text = peer.address().to_string() + ":" + std::to_string(peer.port());
  auto session = std::make_shared<ClientSession>(std::move(socket), std::move(peer_text),
                                                 std::move(app), std::move(hub));
  co_await session->run();
}

}  // namespace ostrel
