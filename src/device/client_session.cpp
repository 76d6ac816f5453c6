#include "device/client_session.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <mutex>
#include <set>

#include "core/layout_store.hpp"
#include "core/log.hpp"
#include "core/process_wide.hpp"
#include "device/blob_route.hpp"
#include "device/client_registry.hpp"
#include "device/computer_name.hpp"
#include "device/device_frames.hpp"
#include "device/device_protocol.hpp"
#include "device/handshake_origin.hpp"
#include "device/message_routing.hpp"
#include "device/peer_deadline.hpp"
#include "device/session_outbox.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

using asio::ip::tcp;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

constexpr auto kTriageWindow = std::chrono::seconds(2);
constexpr auto kTriageRetry = std::chrono::milliseconds(5);
// How long a peer may take to finish its upgrade request, to take one frame we send, and to
// take the close frame after a kick.
constexpr auto kHandshakeDeadline = std::chrono::seconds(30);
constexpr auto kSendDeadline = std::chrono::seconds(60);
constexpr auto kCloseDeadline = std::chrono::seconds(2);
// What one read from the socket asks for at most: a frame's buffer grows with what arrives,
// not with what its header announces.
constexpr std::size_t kReadChunkBytes = 256 * 1024;
// The error of an upgrade that was refused and logged (once per peer) already.
constexpr std::string_view kRefusedUpgrade = "refused";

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

// Peers whose refused upgrade was logged already, by IP address. Bounded: a peer with
// ever new addresses (IPv6) starts the list afresh instead of growing it.
struct RefusedPeers {
  std::mutex lock;
  std::set<std::string> ips;
};
constexpr std::size_t kMaxRememberedRefusals = 1024;

bool first_refusal_of(const std::string& ip) {
  static ProcessWide<RefusedPeers> refused;
  auto& peers = refused.get();
  std::lock_guard guard(peers.lock);
  if (peers.ips.size() >= kMaxRememberedRefusals && !peers.ips.contains(ip))
    peers.ips.clear();
  return peers.ips.insert(ip).second;
}

const std::vector<std::string>& this_computers_host_names() {
  static const std::vector<std::string> names = own_host_names(kernel_host_name().value_or(""));
  return names;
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
  enum class Kind { hub, kick, outbox, text, ping, closed, read_error } kind;
  BroadcastItem hub;
  std::string text;  // outbox or device text; a ping's payload; the error for read_error
};

using EventChannel = asio::experimental::channel<void(error_code, SessionEvent)>;

// One WebSocket device. Every coroutine of a session runs on the session's strand.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(tcp::socket socket, std::string peer, std::string ip, AppRef app,
                BroadcastSender hub)
      : ws_(std::move(socket)),
        peer_(std::move(peer)),
        ip_(std::move(ip)),
        app_(std::move(app)),
        hub_sender_(std::move(hub)),
        events_(ws_.get_executor()) {}

  Task<void> run();

 private:
  // Stops the sources however `run` ends, an escaped exception included.
  struct StopGuard {
    ClientSession& session;
    ~StopGuard() { session.stop_sources(); }
  };

  Task<Status> accept_upgrade();
  Task<Status> send_text(std::string_view text);
  Task<Status> send_layout();
  Task<bool> deliver(SessionEvent event);

  Task<void> pump_hub();
  Task<void> pump_outbox();
  Task<void> pump_kick();
  Task<void> pump_device();
  Task<void> read_device_frames();

  Task<void> handle(SessionEvent event);
  void stop_sources();

  websocket::stream<tcp::socket> ws_;
  // Bytes from the device not taken yet; what followed the upgrade request comes first.
  boost::beast::flat_buffer input_;
  std::string peer_;
  std::string ip_;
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

// Reads the upgrade request within the handshake deadline, refuses foreign pages and
// rebinding host names, then completes the WebSocket handshake.
Task<Status> ClientSession::accept_upgrade() {
  PeerDeadline deadline(ws_.next_layer(), kHandshakeDeadline);
  http::request_parser<http::empty_body> parser;
  auto [read_error, read] = co_await http::async_read(ws_.next_layer(), input_, parser,
                                                      asio::as_tuple(asio::use_awaitable));
  (void)read;
  if (deadline.expired())
    co_return fail("handshake timed out");
  if (read_error)
    co_return fail(read_error.message());
  auto request = parser.release();
  auto header = [&request](http::field field) -> std::optional<std::string_view> {
    auto found = request.find(field);
    if (found == request.end())
      return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
  };
  if (auto refusal = refuse_upgrade(header(http::field::origin), header(http::field::host),
                                    this_computers_host_names())) {
    if (first_refusal_of(ip_))
      write_log("warn", "ws", "connection " + peer_ + " refused: " + *refusal);
    http::response<http::string_body> answer{http::status::forbidden, request.version()};
    answer.set(http::field::connection, "close");
    answer.prepare_payload();
    (void)co_await http::async_write(ws_.next_layer(), answer, asio::as_tuple(asio::use_awaitable));
    co_return fail(std::string(kRefusedUpgrade));
  }
  auto [accept_error] = co_await ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (deadline.expired())
    co_return fail("handshake timed out");
  if (accept_error)
    co_return fail(accept_error.message());
  co_return Status{};
}

Task<Status> ClientSession::send_text(std::string_view text) {
  PeerDeadline deadline(ws_.next_layer(), kSendDeadline);
  ws_.text(true);
  auto [ec, written] = co_await ws_.async_write(asio::buffer(text.data(), text.size()),
                                                asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (deadline.expired())
    co_return fail("send timed out");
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
  // A message that does not fit in memory ends this session only.
  try {
    co_await read_device_frames();
    co_return;
  } catch (const std::bad_alloc&) {
  }
  co_await deliver(SessionEvent{SessionEvent::Kind::read_error, {}, "out of memory"});
}

Task<void> ClientSession::read_device_frames() {
  DeviceFrameReader reader(kMaxDeviceMessageBytes);
  for (;;) {
    const auto pending = input_.data();
    auto step =
        reader.take(std::string_view(static_cast<const char*>(pending.data()), pending.size()));
    if (!step) {
      co_await deliver(SessionEvent{SessionEvent::Kind::read_error, {}, std::move(step).error()});
      co_return;
    }
    input_.consume(step->consumed);
    if (step->frame) {
      DeviceFrame& frame = *step->frame;
      if (frame.kind == DeviceFrame::Kind::close) {
        co_await deliver(SessionEvent{SessionEvent::Kind::closed, {}, {}});
        co_return;
      }
      SessionEvent event{SessionEvent::Kind::text, {}, std::move(frame.payload)};
      if (frame.kind == DeviceFrame::Kind::ping)
        event.kind = SessionEvent::Kind::ping;
      else if (frame.kind != DeviceFrame::Kind::text)
        continue;  // binary frames and pongs carry nothing for us
      if (!co_await deliver(std::move(event)))
        co_return;
      continue;
    }
    if (step->consumed > 0)
      continue;
    const std::size_t ask = std::clamp<std::size_t>(step->wanted, 4096, kReadChunkBytes);
    auto [ec, size] = co_await ws_.next_layer().async_read_some(
        input_.prepare(ask), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      co_await deliver(SessionEvent{SessionEvent::Kind::closed, {}, {}});
      co_return;
    }
    if (ec) {
      co_await deliver(SessionEvent{SessionEvent::Kind::read_error, {}, ec.message()});
      co_return;
    }
    input_.commit(size);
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
      // A close frame without status or reason; the device's answer is not waited for.
      static constexpr std::array<unsigned char, 2> kCloseFrame{0x88, 0x00};
      PeerDeadline deadline(ws_.next_layer(), kCloseDeadline);
      (void)co_await asio::async_write(ws_.next_layer(), asio::buffer(kCloseFrame),
                                       asio::as_tuple(asio::use_awaitable));
      running_ = false;
      break;
    }
    case SessionEvent::Kind::ping: {
      PeerDeadline deadline(ws_.next_layer(), kSendDeadline);
      (void)co_await ws_.async_pong(websocket::ping_data(event.text.data(), event.text.size()),
                                    asio::as_tuple(asio::use_awaitable));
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
  StopGuard stop{*this};

  // One frame per message, however long.
  ws_.auto_fragment(false);
  auto upgraded = co_await accept_upgrade();
  if (!upgraded) {
    if (upgraded.error() != kRefusedUpgrade)
      write_log("warn", "ws", "connection " + peer_ + " failed: " + upgraded.error());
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
}

}  // namespace

Task<void> run_client_session(tcp::socket socket, tcp::endpoint peer, AppRef app,
                              BroadcastSender hub) {
  if (co_await detect_blob_request(socket) == Triage::blob) {
    co_await route_blob_connection(std::move(socket), peer, app);
    co_return;
  }
  std::string ip = peer.address().to_string();
  std::string peer_text = ip + ":" + std::to_string(peer.port());
  auto session = std::make_shared<ClientSession>(std::move(socket), std::move(peer_text),
                                                 std::move(ip), std::move(app), std::move(hub));
  co_await session->run();
}

}  // namespace ostrel
