#include "device/client_session.hpp"

#include <sys/socket.h>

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
#include <cerrno>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <tuple>

#include "core/async_mutex.hpp"
#include "core/layout_store.hpp"
#include "core/log.hpp"
#include "core/process_wide.hpp"
#include "device/blob_route.hpp"
#include "device/client_registry.hpp"
#include "device/computer_name.hpp"
#include "device/device_frames.hpp"
#include "device/device_protocol.hpp"
#include "device/handshake_origin.hpp"
#include "device/memory_return.hpp"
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
// take the close frame after a kick or in answer to its own.
constexpr auto kHandshakeDeadline = std::chrono::seconds(30);
constexpr auto kSendDeadline = std::chrono::seconds(60);
constexpr auto kCloseDeadline = std::chrono::seconds(2);
// The program waits for the devices' close frames only briefly when it ends.
constexpr auto kGoingAwayDeadline = std::chrono::seconds(1);
// What one read from the socket asks for at most: a frame's buffer grows with what arrives,
// not with what its header announces.
constexpr std::size_t kReadChunkBytes = 256 * 1024;
// A layout of a few hundred kilobytes fits the socket's send buffer whole, so it goes out in
// one write instead of a first part and a wait for the rest (the system doubles the figure
// for its own bookkeeping). A stalled device holds at most about twice this in the system.
constexpr int kSendBufferBytes = 256 * 1024;
// The error of an upgrade that was refused and logged (once per peer) already.
constexpr std::string_view kRefusedUpgrade = "refused";

enum class Triage { websocket, blob };

constexpr std::string_view kBlobGet = "GET /blob/";
constexpr std::string_view kBlobPut = "PUT /blob/";

// What the first bytes of a connection say, `wanted` of them looked at; none while they may
// still grow into a blob request.
std::optional<Triage> triage_of(std::string_view seen, std::size_t wanted) {
  if (seen.size() == wanted)
    return seen == kBlobGet || seen == kBlobPut ? Triage::blob : Triage::websocket;
  if (!kBlobGet.starts_with(seen) && !kBlobPut.starts_with(seen))
    return Triage::websocket;
  return std::nullopt;
}

bool would_block(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Looks at the first bytes without consuming them: "GET /blob/" and "PUT /blob/" share the
// port with WebSocket upgrades.
Task<Triage> detect_blob_request(tcp::socket& socket) {
  std::array<char, 10> peeked{};
  // They have usually arrived with the connection: then nothing waits, and the session goes
  // on without a trip through the executor.
  const ssize_t ready =
      ::recv(socket.native_handle(), peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
  if (ready == 0 || (ready < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    co_return Triage::websocket;  // the peer closed, or a peek error
  if (ready > 0) {
    if (auto decided = triage_of(std::string_view(peeked.data(), static_cast<std::size_t>(ready)),
                                 peeked.size()))
      co_return *decided;
  }
  const auto deadline = std::chrono::steady_clock::now() + kTriageWindow;
  asio::steady_timer timer(socket.get_executor());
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
    if (auto decided = triage_of(std::string_view(peeked.data(), count), peeked.size()))
      co_return *decided;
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

// Counts the session among those that hear broadcasts until it ends.
class ListeningGuard {
 public:
  ListeningGuard() { client_registry().start_listening(); }
  ListeningGuard(const ListeningGuard&) = delete;
  ListeningGuard& operator=(const ListeningGuard&) = delete;
  ~ListeningGuard() { client_registry().stop_listening(); }
};

// Close statuses (RFC 6455, 7.4.1): a message too big to take, a message left hanging, and the
// program ending.
constexpr std::uint16_t kCloseMessageTooBig = 1009;
constexpr std::uint16_t kClosePolicyViolation = 1008;
constexpr std::uint16_t kCloseGoingAway = 1001;

// A close frame's payload: the status, most significant byte first.
std::array<char, 2> close_frame_payload(std::uint16_t status) {
  return {static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
}

struct SessionEvent {
  // close: the device's close frame; closed: the end of its stream.
  enum class Kind { kick, text, ping, close, closed, read_error } kind;
  std::string text;  // device text; a ping's or a close frame's payload; read_error's error
  // read_error: the status of the close frame that tells the device why; none for a broken
  // stream, which is ended without one.
  std::uint16_t close_status = 0;
};

// One whole frame to send; the payload is owned by the caller until the write completes.
struct OutFrame {
  unsigned char opcode = WsFrameHead::kText;
  std::string_view payload;
};

// Lets each call write whatever the socket takes: Asio's own conditions cut every call at
// 64 KiB, which would split a large layout into several system calls.
std::size_t whole_writes(const error_code& ec, std::size_t /*written*/) {
  return ec ? 0 : std::numeric_limits<std::size_t>::max();
}

// Drops the first `count` bytes of a gathered write that the socket took already.
void drop_written(std::vector<asio::const_buffer>& buffers, std::size_t count) {
  auto first = buffers.begin();
  while (first != buffers.end() && count >= first->size()) {
    count -= first->size();
    ++first;
  }
  buffers.erase(buffers.begin(), first);
  if (count > 0 && !buffers.empty())
    buffers.front() += count;
}

using EventChannel = asio::experimental::channel<void(error_code, SessionEvent)>;

// One WebSocket device. Every coroutine of a session runs on the session's strand.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(tcp::socket socket, std::string peer, std::string ip, AppRef app,
                BroadcastSender hub, SessionBudgets budgets)
      : ws_(std::move(socket)),
        peer_(std::move(peer)),
        ip_(std::move(ip)),
        app_(std::move(app)),
        hub_sender_(std::move(hub)),
        budgets_(std::move(budgets)),
        outbox_(SessionOutboxQueue::create(SessionOutboxQueue::kDefaultByteLimit,
                                           budgets_.queued_replies)),
        events_(ws_.get_executor()),
        message_timer_(ws_.get_executor()) {}

  Task<void> run();

 private:
  // Stops the sources however `run` ends, an escaped exception included.
  struct StopGuard {
    ClientSession& session;
    ~StopGuard() { session.stop_sources(); }
  };

  Task<Status> accept_upgrade();
  Task<AsyncMutex::Guard> lock_writes();
  Task<Status> write_frames(std::span<const OutFrame> frames);
  Task<Status> write_frames_locked(std::span<const OutFrame> frames,
                                   std::chrono::steady_clock::duration limit,
                                   const AsyncMutex::Guard& held);
  Task<Status> send_text(std::string_view text);
  Task<Status> send_layout();
  Task<bool> deliver(SessionEvent event);
  Task<void> refuse(const std::string& error, std::uint16_t close_status);
  void end_session();
  void end_for_overflow();

  Task<void> pump_hub();
  Task<void> pump_outbox();
  Task<void> pump_kick();
  Task<void> close_going_away();
  Task<void> answer_close(std::optional<std::uint16_t> status);
  Task<void> pump_device();
  // Reads and handles the device's messages; the event that ended the reading, if any.
  Task<std::optional<SessionEvent>> read_device_frames();

  Task<void> handle(SessionEvent event);
  void stop_sources();

  websocket::stream<tcp::socket> ws_;
  // Bytes from the device not taken yet; what followed the upgrade request comes first.
  boost::beast::flat_buffer input_;
  std::string peer_;
  std::string ip_;
  AppRef app_;
  BroadcastSender hub_sender_;
  SessionBudgets budgets_;
  std::optional<BroadcastReceiver> hub_;
  SessionOutbox outbox_;
  KickSignalRef kick_ = KickSignal::create();
  EventChannel events_;
  // Whoever writes holds it: the hub, the outbox and the event loop each write whole frames.
  AsyncMutex write_lock_;
  asio::cancellation_signal stop_kick_wait_;
  // What the unfinished message holds, against the bound of all sessions, while the device's
  // frames are read; and the deadline of its next bytes.
  std::optional<ByteCharge> unfinished_;
  asio::steady_timer message_timer_;
  bool standby_ = false;
  bool running_ = true;
  bool kicked_ = false;  // nothing is written after the close frame
};

// Reads the upgrade request within the handshake deadline, refuses foreign pages and
// rebinding host names, then completes the WebSocket handshake.
Task<Status> ClientSession::accept_upgrade() {
  auto& socket = ws_.next_layer();
  // Reads and writes try the socket first and wait only for what it cannot do at once.
  error_code blocking_error;
  socket.non_blocking(true, blocking_error);
  if (blocking_error)
    co_return fail(blocking_error.message());
  error_code unsized;  // the system's own size serves as well, only later
  socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), unsized);
  http::request_parser<http::empty_body> parser;
  // The request has usually arrived whole with the connection; only one still on its way is
  // waited for, within the deadline.
  error_code read_error;
  http::read(socket, input_, parser, read_error);
  std::optional<PeerDeadline> deadline;
  if (would_block(read_error)) {
    deadline.emplace(socket, kHandshakeDeadline);
    auto [rest_error, read] =
        co_await http::async_read(socket, input_, parser, asio::as_tuple(asio::use_awaitable));
    (void)read;
    if (deadline->expired())
      co_return fail("handshake timed out");
    read_error = rest_error;
  }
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
  // The answer is a few hundred bytes into an empty socket buffer: written at once.
  error_code accept_error;
  ws_.accept(request, accept_error);
  if (accept_error)
    co_return fail(accept_error.message());
  co_return Status{};
}

// Frames go out in order in one gathered write. The socket is non-blocking: what fits in its
// buffer (usually everything) is written at once, without a trip through the executor; only
// the rest waits for the peer, under the deadline.
Task<AsyncMutex::Guard> ClientSession::lock_writes() {
  auto held = write_lock_.try_lock();
  if (!held.owns_lock())
    held = co_await write_lock_.lock();
  co_return held;
}

Task<Status> ClientSession::write_frames(std::span<const OutFrame> frames) {
  auto held = co_await lock_writes();
  if (kicked_)
    co_return fail("kicked");
  co_return co_await write_frames_locked(frames, kSendDeadline, held);
}

Task<Status> ClientSession::write_frames_locked(std::span<const OutFrame> frames,
                                                std::chrono::steady_clock::duration limit,
                                                const AsyncMutex::Guard& /*held*/) {
  std::vector<WsFrameHead> heads;
  heads.reserve(frames.size());
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(2 * frames.size());
  for (const auto& frame : frames) {
    heads.push_back(ws_frame_head(frame.opcode, frame.payload.size()));
    buffers.push_back(asio::buffer(heads.back().bytes.data(), heads.back().size));
    if (!frame.payload.empty())
      buffers.push_back(asio::buffer(frame.payload.data(), frame.payload.size()));
  }
  auto& socket = ws_.next_layer();
  error_code ec;
  const std::size_t written = socket.write_some(buffers, ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
    co_return fail(ec.message());
  drop_written(buffers, written);
  if (buffers.empty())
    co_return Status{};
  PeerDeadline deadline(socket, limit);
  auto [rest_error, rest] = co_await asio::async_write(socket, buffers, whole_writes,
                                                       asio::as_tuple(asio::use_awaitable));
  (void)rest;
  if (deadline.expired())
    co_return fail("send timed out");
  if (rest_error)
    co_return fail(rest_error.message());
  co_return Status{};
}

Task<Status> ClientSession::send_text(std::string_view text) {
  const OutFrame frame{WsFrameHead::kText, text};
  co_return co_await write_frames(std::span(&frame, 1));
}

Task<Status> ClientSession::send_layout() {
  const auto layout = co_await layout_for_devices(*app_);
  const std::string text = ws_message_text("sync_layout", *layout);
  co_return co_await send_text(text);
}

// Hands one event to the loop; waits until the loop takes it. False once the loop is gone.
Task<bool> ClientSession::deliver(SessionEvent event) {
  auto [ec] = co_await events_.async_send(error_code{}, std::move(event),
                                          asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// Ends the session for a message past the limits or left hanging, telling the device why with
// a close frame when the socket takes it at once: a device that sends without reading gets
// no wait.
Task<void> ClientSession::refuse(const std::string& error, std::uint16_t close_status) {
  write_log("warn", "ws", "client " + peer_ + " error: " + error);
  running_ = false;
  auto held = write_lock_.try_lock();
  if (!held.owns_lock() || kicked_)
    co_return;  // a frame is half written: nothing may go between its parts
  const auto status = close_frame_payload(close_status);
  const OutFrame close{WsFrameHead::kClose, std::string_view(status.data(), status.size())};
  kicked_ = true;  // nothing more after the close frame
  (void)co_await write_frames_locked(std::span(&close, 1), std::chrono::seconds(0), held);
}

// The program ends: a close frame saying so, given a short while to go out; the device's
// answer is not waited for.
Task<void> ClientSession::close_going_away() {
  running_ = false;
  auto held = co_await lock_writes();
  if (kicked_)
    co_return;
  kicked_ = true;
  const auto status = close_frame_payload(kCloseGoingAway);
  const OutFrame close{WsFrameHead::kClose, std::string_view(status.data(), status.size())};
  (void)co_await write_frames_locked(std::span(&close, 1), kGoingAwayDeadline, held);
}

// The device closed first: its close frame is answered, or its library reports an abnormal
// closure. The wait for a frame being written and the answer share one short bound, so a
// device that closes and no longer reads is let go soon.
Task<void> ClientSession::answer_close(std::optional<std::uint16_t> status) {
  running_ = false;
  PeerDeadline bound(ws_.next_layer(), kCloseDeadline);
  auto held = co_await lock_writes();
  if (kicked_ || bound.expired())
    co_return;
  kicked_ = true;
  std::array<char, 2> payload{};
  std::string_view body;
  if (status) {
    payload = close_frame_payload(*status);
    body = std::string_view(payload.data(), payload.size());
  }
  const OutFrame close{WsFrameHead::kClose, body};
  (void)co_await write_frames_locked(std::span(&close, 1), kCloseDeadline, held);
}

// Ends the session: the event loop stops at its next turn.
void ClientSession::end_session() {
  running_ = false;
  events_.close();
}

void ClientSession::end_for_overflow() {
  write_log("warn", "ws",
            "client " + peer_ + " error: replies left unread past " +
                std::to_string(SessionOutboxQueue::kDefaultByteLimit) + " bytes for it or " +
                std::to_string(budgets_.queued_replies->limit()) + " for all devices");
  end_session();
  stop_sources();
}

// Broadcasts go from the hub straight to the socket: what arrived meanwhile is taken along
// and written together, so a busy hub costs one wake-up and one write per batch.
Task<void> ClientSession::pump_hub() {
  auto self = shared_from_this();
  std::vector<std::shared_ptr<const std::string>> batch;
  std::vector<OutFrame> frames;
  for (;;) {
    // What is ready already is taken without parking, which would resume through the
    // executor even so.
    std::optional<BroadcastItem> item = hub_->try_recv();
    if (!item)
      item = co_await hub_->recv();
    bool lagged = false;
    for (; item; item = hub_->try_recv()) {
      if (item->kind == BroadcastItem::Kind::closed) {
        end_session();
        co_return;
      }
      if (item->kind == BroadcastItem::Kind::lagged) {
        lagged = true;
        write_log("warn", "ws",
                  "client " + peer_ + " lagged by " + std::to_string(item->lost) +
                      " messages, resyncing layout");
        break;
      }
      if (!standby_ || item->text->find(kSyncLayoutMarker) != std::string::npos)
        batch.push_back(std::move(item->text));
    }
    frames.clear();
    for (const auto& text : batch)
      frames.push_back(OutFrame{WsFrameHead::kText, *text});
    const bool written = frames.empty() || (co_await write_frames(frames)).has_value();
    batch.clear();
    if (!written) {
      end_session();
      co_return;
    }
    if (lagged)
      (void)co_await send_layout();
  }
}

Task<void> ClientSession::pump_outbox() {
  auto self = shared_from_this();
  while (auto text = co_await outbox_->pop()) {
    const bool written = (co_await send_text(*text)).has_value();
    outbox_->written(text->size());
    if (!written) {
      end_session();
      co_return;
    }
  }
}

Task<void> ClientSession::pump_kick() {
  auto self = shared_from_this();
  if (!co_await kick_->wait())
    co_return;
  if (!kick_->try_take())
    co_return;
  co_await deliver(SessionEvent{SessionEvent::Kind::kick, {}});
}

Task<void> ClientSession::pump_device() {
  auto self = shared_from_this();
  // A message that does not fit in memory ends this session only.
  std::optional<SessionEvent> last = SessionEvent{SessionEvent::Kind::read_error, "out of memory"};
  try {
    last = co_await read_device_frames();
  } catch (const std::bad_alloc&) {
  }
  // Handed on once the reading is over and what it held is given back.
  unfinished_.reset();
  input_.clear();
  input_.shrink_to_fit();
  if (last)
    co_await deliver(std::move(*last));
}

Task<std::optional<SessionEvent>> ClientSession::read_device_frames() {
  DeviceFrameReader reader(kMaxDeviceMessageBytes);
  // When the budget takes the charge back for another host's message, the wait for more of
  // this one ends; unless the message has ended meanwhile, which clears the charge.
  auto executor = ws_.get_executor();
  std::weak_ptr<ClientSession> weak = weak_from_this();
  ByteCharge& unfinished = unfinished_.emplace(budgets_.unfinished_messages, ip_, [weak, executor] {
    asio::post(executor, [weak] {
      auto session = weak.lock();
      if (session && session->unfinished_ && session->unfinished_->taken_back())
        session->message_timer_.cancel();
    });
  });
  // Past the bound of all sessions: this message was refused, or given up for another host's.
  const auto over_budget = [&] {
    std::string error = "unfinished messages of all devices past " +
                        std::to_string(budgets_.unfinished_messages->limit()) + " bytes";
    if (unfinished.taken_back())
      error += ", and its host held more than its share";
    return SessionEvent{SessionEvent::Kind::read_error, std::move(error), kCloseMessageTooBig};
  };
  std::optional<MessagePace> pace;  // while a message is unfinished
  for (;;) {
    const auto pending = input_.data();
    auto step =
        reader.take(std::string_view(static_cast<const char*>(pending.data()), pending.size()));
    if (!step) {
      const std::uint16_t status =
          DeviceFrameReader::is_too_big(step.error()) ? kCloseMessageTooBig : 0;
      co_return SessionEvent{SessionEvent::Kind::read_error, std::move(step).error(), status};
    }
    input_.consume(step->consumed);
    // A large message's buffer is not kept for the small ones that follow.
    if (input_.size() == 0 && input_.capacity() > kReadChunkBytes)
      input_.shrink_to_fit();
    if (step->frame) {
      DeviceFrame& frame = *step->frame;
      if (frame.kind == DeviceFrame::Kind::close)
        co_return SessionEvent{SessionEvent::Kind::close, std::move(frame.payload)};
      if (frame.kind == DeviceFrame::Kind::text || frame.kind == DeviceFrame::Kind::binary) {
        // Whole now, however long its handling takes.
        pace.reset();
        (void)unfinished.set_to(0);
      }
      SessionEvent event{SessionEvent::Kind::text, std::move(frame.payload)};
      if (frame.kind == DeviceFrame::Kind::ping)
        event.kind = SessionEvent::Kind::ping;
      else if (frame.kind != DeviceFrame::Kind::text)
        continue;  // binary frames and pongs carry nothing for us
      // Handled here, in order, on the session's strand: every frame already read is handled
      // without a hand-over to the event loop, so the broadcasts they cause reach the other
      // sessions together once this one waits for the socket, one write per device for all.
      co_await handle(std::move(event));
      if (!running_) {
        end_session();  // the event loop waits for its channel, not for this flag
        co_return std::nullopt;
      }
      continue;
    }
    if (step->consumed > 0)
      continue;
    const std::size_t ask = std::clamp<std::size_t>(step->wanted, 4096, kReadChunkBytes);
    const bool in_message = input_.size() > 0 || reader.in_message();
    if (!in_message)
      pace.reset();
    else if (!pace)
      pace.emplace(budgets_.message_pace, MessagePace::Clock::now(),
                   input_.size() + reader.held_bytes());
    if (!unfinished.set_to(in_message ? input_.size() + reader.held_bytes() + ask : 0))
      co_return over_budget();
    auto read =
        ws_.next_layer().async_read_some(input_.prepare(ask), asio::as_tuple(asio::use_awaitable));
    error_code ec;
    std::size_t size = 0;
    if (in_message) {
      // A message begun and left hanging, or trickling in, would hold its bytes for as long
      // as the peer likes.
      const auto deadline = pace->deadline();
      message_timer_.expires_at(deadline.at);
      auto outcome = co_await (std::move(read) ||
                               message_timer_.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (outcome.index() == 1) {
        if (unfinished.taken_back())
          co_return over_budget();
        const auto& rule = budgets_.message_pace;
        co_return SessionEvent{SessionEvent::Kind::read_error,
                               deadline.stalled
                                   ? "message unfinished, nothing more for " +
                                         std::to_string(rule.stall_limit.count()) + " ms"
                                   : "message unfinished, slower than " +
                                         std::to_string(rule.min_bytes_per_second) +
                                         " bytes a second on average",
                               kClosePolicyViolation};
      }
      std::tie(ec, size) = std::get<0>(outcome);
      if (size > 0)
        pace->arrived(MessagePace::Clock::now(), size);
    } else {
      std::tie(ec, size) = co_await std::move(read);
    }
    if (ec == asio::error::eof)
      co_return SessionEvent{SessionEvent::Kind::closed, {}};
    if (ec)
      co_return SessionEvent{SessionEvent::Kind::read_error, ec.message()};
    input_.commit(size);
  }
}

Task<void> ClientSession::handle(SessionEvent event) {
  switch (event.kind) {
    case SessionEvent::Kind::kick: {
      if (kick_->going_away()) {
        co_await close_going_away();
        break;
      }
      write_log("info", "ws", "client " + peer_ + " disconnected from dashboard");
      auto held = co_await lock_writes();
      kicked_ = true;
      const std::string kicked = ws_message_text("kicked", nullptr);
      const OutFrame notice{WsFrameHead::kText, kicked};
      (void)co_await write_frames_locked(std::span(&notice, 1), kSendDeadline, held);
      // A close frame without status or reason; the device's answer is not waited for.
      const OutFrame close{WsFrameHead::kClose, {}};
      (void)co_await write_frames_locked(std::span(&close, 1), kCloseDeadline, held);
      running_ = false;
      break;
    }
    case SessionEvent::Kind::ping: {
      const OutFrame pong{WsFrameHead::kPong, event.text};
      (void)co_await write_frames(std::span(&pong, 1));
      break;
    }
    case SessionEvent::Kind::close:
      write_log("info", "ws", "client closed: " + peer_);
      co_await answer_close(close_answer_status(event.text));
      break;
    case SessionEvent::Kind::closed:
      write_log("info", "ws", "client closed: " + peer_);
      running_ = false;
      break;
    case SessionEvent::Kind::read_error:
      if (event.close_status != 0) {
        co_await refuse(event.text, event.close_status);
        break;
      }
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
      auto routed = co_await route_device_message(std::move(event.text), context);
      standby_ = context.standby;
      if (!routed)
        co_await refuse(routed.error(), kCloseMessageTooBig);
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
  ListeningGuard listening;
  auto executor = ws_.get_executor();
  std::weak_ptr<ClientSession> weak = weak_from_this();
  outbox_->on_overflow([weak, executor] {
    asio::post(executor, [weak] {
      if (auto session = weak.lock())
        session->end_for_overflow();
    });
  });

  Json hello = Json::object();
  hello["minClientProtocol"] = kMinClientProtocol;
  // Only the first hello waits for the name (on the blocking pool); later ones take it as is.
  if (const std::string* known = known_computer_name()) {
    hello["name"] = *known;
  } else {
    auto read_name = [] { return computer_name(); };
    hello["name"] = co_await run_blocking(std::move(read_name));
  }
  hello["os"] = "linux";
  hello["protocol"] = kProtocolVersion;
  hello["version"] = app_->version();
  (void)co_await send_text(ws_message_text("hello", hello));
  (void)co_await send_layout();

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
                              BroadcastSender hub, SessionBudgets budgets) {
  if (co_await detect_blob_request(socket) == Triage::blob) {
    co_await route_blob_connection(std::move(socket), peer, app);
    co_return;
  }
  std::string ip = peer.address().to_string();
  std::string peer_text = ip + ":" + std::to_string(peer.port());
  auto session =
      std::make_shared<ClientSession>(std::move(socket), std::move(peer_text), std::move(ip),
                                      std::move(app), std::move(hub), std::move(budgets));
  co_await session->run();
  // What the session held goes back to the system once devices stop coming and going.
  return_memory_when_quiet();
}

}  // namespace ostrel
