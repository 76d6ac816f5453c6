#include "audio/audio_server.hpp"

#include <array>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <random>
#include <vector>
#include "audio/fill_text.hpp"

#include "audio/audio_session.hpp"
#include "audio/audio_wire.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/process_wide.hpp"

namespace ostrel {

using asio::ip::tcp;
using asio::ip::udp;

std::shared_ptr<udp::socket> AudioSessionHub::udp_socket() {
  std::lock_guard guard(udp_lock_);
  return udp_;
}

void AudioSessionHub::set_udp_socket(std::shared_ptr<udp::socket> socket) {
  std::lock_guard guard(udp_lock_);
  udp_ = std::move(socket);
}

std::uint32_t AudioSessionHub::new_token() {
  thread_local std::mt19937 random{std::random_device{}()};
  for (;;) {
    const auto token = static_cast<std::uint32_t>(random());
    std::lock_guard guard(registry_lock_);
    if (token != 0 && !registry_.contains(token))
      return token;
  }
}

void AudioSessionHub::register_session(std::uint32_t token, const asio::ip::address& peer,
                                       std::shared_ptr<AddressQueue> addresses) {
  std::lock_guard guard(registry_lock_);
  registry_[token] = Registered{peer, std::move(addresses)};
}

void AudioSessionHub::unregister_session(std::uint32_t token) {
  std::lock_guard guard(registry_lock_);
  registry_.erase(token);
}

bool AudioSessionHub::route(std::uint32_t token, const udp::endpoint& source) {
  std::lock_guard guard(registry_lock_);
  auto it = registry_.find(token);
  return it != registry_.end() && it->second.peer == source.address() &&
         it->second.addresses->push_bounded(source, kMaxQueuedAddresses);
}

bool AudioSessionHub::begin_session(const asio::ip::address& peer) {
  std::lock_guard guard(sessions_lock_);
  if (sessions_ >= kMaxAudioSessions)
    return false;
  unsigned& own = sessions_by_address_[peer];
  if (own >= kMaxAudioSessionsPerAddress)
    return false;
  ++own;
  ++sessions_;
  return true;
}

void AudioSessionHub::end_session(const asio::ip::address& peer) {
  std::lock_guard guard(sessions_lock_);
  auto found = sessions_by_address_.find(peer);
  if (found != sessions_by_address_.end() && --found->second == 0)
    sessions_by_address_.erase(found);
  --sessions_;
}

unsigned AudioSessionHub::sessions() {
  std::lock_guard guard(sessions_lock_);
  return sessions_;
}

bool layout_has_relay_button(const Json& value) {
  // An explicit stack: the layout's depth is the page's to choose.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* at = pending.back();
    pending.pop_back();
    if (at->is_object()) {
      auto kind = at->find("buttonKind");
      if (kind != at->end() && kind->is_string() && kind->get_ref<const std::string&>() == "relay")
        return true;
      for (const auto& [key, child] : at->items())
        pending.push_back(&child);
    } else if (at->is_array()) {
      for (const auto& child : *at)
        pending.push_back(&child);
    }
  }
  return false;
}

// The running listener: its strand, sockets, and what stops its two loops.
struct AudioServer::Listener {
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<udp::socket> udp;
  asio::cancellation_signal stop_udp;
  std::shared_ptr<AsyncQueue<bool>> ended = AsyncQueue<bool>::create();
  std::shared_ptr<AudioSessionHub> hub;

  explicit Listener(asio::any_io_executor executor)
      : strand(asio::make_strand(executor)), acceptor(strand) {}
};

namespace {

// Gives the session's place back however it ends.
Task<void> run_counted_session(tcp::socket socket, asio::ip::address peer,
                               std::shared_ptr<AudioSessionHub> hub) {
  struct Place {
    AudioSessionHub& hub;
    asio::ip::address peer;
    ~Place() { hub.end_session(peer); }
  } place{*hub, peer};
  co_await run_audio_session(std::move(socket), hub);
}

Task<void> accept_audio_clients(std::shared_ptr<AudioServer::Listener> listener) {
  for (;;) {
    boost::system::error_code error;
    tcp::socket socket =
        co_await listener->acceptor.async_accept(asio::make_strand(Runtime::instance().executor()),
                                                 asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted || !listener->acceptor.is_open())
      break;  // the listener ends without a line of its own
    if (error) {
      // Out of descriptors (a flood) or a connection gone before it was taken: the listener
      // stays, and tries again once the moment has passed.
      listener->hub->count_failed_accept();
      asio::steady_timer pause(listener->strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    const auto peer = socket.remote_endpoint(error);
    if (error || !listener->hub->begin_session(peer.address())) {
      socket.close(error);  // full: refused before anything is read or allocated for it
      continue;
    }
    auto session_executor = socket.get_executor();
    spawn_on(session_executor,
             run_counted_session(std::move(socket), peer.address(), listener->hub));
  }
  // The UDP loop ends with the accept loop.
  listener->stop_udp.emit(asio::cancellation_type::terminal);
  listener->ended->push(true);
}

Task<void> run_registration_loop(std::shared_ptr<AudioServer::Listener> listener) {
  std::array<std::uint8_t, kRegistrationReadSize> buffer;
  asio::steady_timer pause(listener->strand);
  for (;;) {
    udp::endpoint source;
    boost::system::error_code error;
    const std::size_t size = co_await listener->udp->async_receive_from(
        asio::buffer(buffer), source,
        asio::bind_cancellation_slot(listener->stop_udp.slot(),
                                     asio::redirect_error(asio::use_awaitable, error)));
    if (error == asio::error::operation_aborted)
      co_return;
    if (error && error != asio::error::message_size) {
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::bind_cancellation_slot(
          listener->stop_udp.slot(), asio::redirect_error(asio::use_awaitable, error)));
      if (error == asio::error::operation_aborted)
        co_return;
      continue;
    }
    // A longer datagram arrives cut to the buffer.
    const ByteView datagram(buffer.data(), std::min(size, buffer.size()));
    const auto token = decode_registration(datagram);
    if (!token || !listener->hub->route(*token, source))
      continue;
    const auto ack = encode_acknowledgement(datagram);
    boost::system::error_code ignored;
    listener->udp->send_to(asio::buffer(ack), source, 0, ignored);
  }
}

// "0.0.0.0:port" bound with address reuse and a backlog of 128, or the system's text.
Expected<tcp::acceptor, std::string> bind_tcp(tcp::acceptor acceptor, std::uint16_t port) {
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  acceptor.open(endpoint.protocol(), error);
  if (!error)
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error)
    acceptor.bind(endpoint, error);
  if (!error)
    acceptor.listen(128, error);
  if (error)
    return fail(error.message());
  return acceptor;
}

}  // namespace

AudioServer::AudioServer(std::uint16_t port) : port_(port) {}
AudioServer::~AudioServer() = default;

bool AudioServer::running() {
  std::lock_guard guard(slot_lock_);
  return slot_ != nullptr;
}

std::uint16_t AudioServer::tcp_port() {
  std::lock_guard guard(slot_lock_);
  boost::system::error_code error;
  return slot_ ? slot_->acceptor.local_endpoint(error).port() : 0;
}

std::uint16_t AudioServer::udp_port() {
  std::lock_guard guard(slot_lock_);
  boost::system::error_code error;
  return slot_ && slot_->udp ? slot_->udp->local_endpoint(error).port() : 0;
}

Task<Status> AudioServer::sync(const Json& layout) {
  const bool wanted = layout_has_relay_button(layout);
  auto serialised = co_await syncing_.lock();
  if (running() == wanted)
    co_return Status{};
  co_await stop();
  hub_->set_udp_socket(nullptr);  // sessions keep their own clones
  if (!wanted)
    co_return Status{};
  co_return co_await start();
}

Task<void> AudioServer::stop() {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard guard(slot_lock_);
    listener = std::exchange(slot_, nullptr);
  }
  if (!listener)
    co_return;
  asio::post(listener->strand, [listener] {
    boost::system::error_code ignored;
    listener->acceptor.close(ignored);  // the accept loop ends, and the UDP loop with it
  });
  co_await listener->ended->pop();
}

Task<Status> AudioServer::start() {
  auto listener = std::make_shared<Listener>(Runtime::instance().executor());
  auto bound = bind_tcp(std::move(listener->acceptor), port_);
  if (!bound)
    co_return fail(format_keyed_error("native.audioBind", fill("{}: {}", port_, bound.error())));
  listener->acceptor = std::move(*bound);
  boost::system::error_code unknown;
  const auto tcp_bound = listener->acceptor.local_endpoint(unknown).port();
  write_log("info", "audio", fill("listening on tcp://0.0.0.0:{}", tcp_bound));

  auto udp = std::make_shared<udp::socket>(listener->strand);
  boost::system::error_code error;
  udp->open(udp::v4(), error);
  if (!error)
    udp->bind(udp::endpoint(asio::ip::address_v4::any(), port_), error);
  if (error) {
    write_log("warn", "audio",
              fill("udp port {} unavailable, v2 clients will use tcp: {}", port_, error.message()));
  } else {
    write_log("info", "audio",
              fill("listening on udp://0.0.0.0:{}", udp->local_endpoint(unknown).port()));
    listener->udp = udp;
    hub_->set_udp_socket(udp);
  }
  listener->hub = hub_;

  spawn_on(listener->strand, accept_audio_clients(listener));
  if (listener->udp)
    spawn_on(listener->strand, run_registration_loop(listener));
  {
    std::lock_guard guard(slot_lock_);
    slot_ = listener;
  }
  co_return Status{};
}

AudioServer& audio_server() {
  static ProcessWide<AudioServer> server(kAudioPort);
  return server.get();
}

}  // namespace ostrel
