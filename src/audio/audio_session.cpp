#include "audio/audio_session.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include "audio/fill_text.hpp"

#include "audio/audio_capture.hpp"
#include "audio/audio_server.hpp"
#include "audio/audio_wire.hpp"
#include "audio/quality_control.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "device/peer_deadline.hpp"

namespace ostrel {

using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kHelloWait = std::chrono::milliseconds(400);
constexpr auto kKeepAliveLimit = std::chrono::seconds(5);
constexpr auto kSlowSend = std::chrono::milliseconds(61);
constexpr std::size_t kDeviceRead = 256;
constexpr unsigned kSilentFramesSent = 10;

// Something one of the session's sources delivered; the loop acknowledges it before the source
// reads again, so nothing piles up while the session writes to a slow device.
struct SessionEvent {
  enum class Kind { capture, address, tick, data, data_end };
  Kind kind = Kind::data_end;
  BroadcastItem capture;
  udp::endpoint address;
  std::array<std::uint8_t, kDeviceRead> data{};
  std::size_t size = 0;
  std::shared_ptr<AsyncQueue<bool>> ack;
};
using EventQueue = AsyncQueue<SessionEvent>;

// Reads one source into the event queue, one event at a time.
template <class Read>
Task<void> pump(std::shared_ptr<EventQueue> events, std::shared_ptr<AsyncQueue<bool>> ack,
                Read read) {
  for (;;) {
    std::optional<SessionEvent> event = co_await read();
    if (!event)
      co_return;
    event->ack = ack;
    const bool last = event->kind == SessionEvent::Kind::data_end ||
                      (event->kind == SessionEvent::Kind::capture &&
                       event->capture.kind == BroadcastItem::Kind::closed);
    if (!events->push(std::move(*event)) || last)
      co_return;
    if (!co_await ack->pop())
      co_return;
  }
}

std::string peer_text(const tcp::endpoint& peer) {
  const auto address = peer.address();
  return address.is_v6() ? fill("[{}]:{}", address.to_string(), peer.port())
                         : fill("{}:{}", address.to_string(), peer.port());
}

std::string endpoint_text(const udp::endpoint& peer) {
  const auto address = peer.address();
  return address.is_v6() ? fill("[{}]:{}", address.to_string(), peer.port())
                         : fill("{}:{}", address.to_string(), peer.port());
}

struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};

bool opus_rate(std::uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// Everything a running session owns; its sources are pumps on the session's strand.
class Session {
 public:
  Session(std::shared_ptr<tcp::socket> socket, tcp::endpoint peer,
          std::shared_ptr<AudioSessionHub> hub)
      : socket_(std::move(socket)), peer_(std::move(peer)), hub_(std::move(hub)) {}

  Task<void> run();

 private:
  Task<std::optional<ClientHello>> read_hello();
  Task<bool> write(ByteView bytes);
  Task<bool> send_error_record(const std::string& text);
  Task<void> stream_v1();
  Task<void> stream_v2(const ClientHello& hello);
  void start_pumps(bool with_addresses, bool with_ticks);
  std::shared_ptr<AsyncQueue<bool>> new_ack();
  void stop_pumps();

  Task<bool> on_capture(const BroadcastItem& item);
  Task<bool> send_frame(ByteView payload);
  Task<bool> on_device_data(ByteView bytes);
  Task<bool> on_address(const udp::endpoint& address);
  Task<bool> on_tick();
  ConfigFrame current_config() const;

  std::shared_ptr<tcp::socket> socket_;
  tcp::endpoint peer_;
  std::shared_ptr<AudioSessionHub> hub_;
  std::optional<std::string> write_error_;

  std::shared_ptr<BroadcastReceiver> chunks_;
  std::uint32_t rate_ = 0;
  std::uint16_t capture_channels_ = 0;
  std::shared_ptr<EventQueue> events_ = EventQueue::create();
  std::shared_ptr<AddressQueue> addresses_;
  std::shared_ptr<asio::steady_timer> ticker_;
  std::vector<std::shared_ptr<AsyncQueue<bool>>> acks_;

  // Version 2 state.
  unsigned channels_ = 0;
  bool downmix_ = false;
  Codec codec_ = Codec::pcm;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
  std::vector<std::uint8_t> packet_ = std::vector<std::uint8_t>(kMaxOpusPacket);
  QualityProfile profile_;
  LevelState levels_;
  ComplexityState complexity_;
  std::uint32_t token_ = 0;
  std::shared_ptr<udp::socket> udp_;
  std::optional<udp::endpoint> udp_peer_;  // set while audio goes over UDP
  bool tcp_only_ = false;
  Clock::time_point last_keepalive_;
  std::vector<std::int16_t> samples_;
  unsigned silent_frames_ = 0;
  std::uint32_t sequence_ = 0;
  std::uint32_t timestamp_ = 0;
  std::vector<std::uint8_t> inbound_;
  Bytes out_;
};

Task<std::optional<ClientHello>> Session::read_hello() {
  using namespace asio::experimental::awaitable_operators;
  std::array<std::uint8_t, kClientHelloSize> bytes{};
  asio::steady_timer deadline(socket_->get_executor(), kHelloWait);
  auto result = co_await (
      asio::async_read(*socket_, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable)) ||
      deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (result.index() != 0 || std::get<0>(std::get<0>(result)))
    co_return std::nullopt;
  co_return decode_client_hello(bytes);
}

Task<bool> Session::write(ByteView bytes) {
  boost::system::error_code error;
  PeerDeadline deadline(*socket_, hub_->write_deadline());
  co_await asio::async_write(*socket_, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, error));
  if (deadline.expired()) {
    write_error_ = "send timed out";
    co_return false;
  }
  if (error) {
    write_error_ = error.message();
    co_return false;
  }
  co_return true;
}

Task<bool> Session::send_error_record(const std::string& text) {
  const auto record = encode_error_record(text);
  const bool written = co_await write(record);
  boost::system::error_code ignored;
  socket_->shutdown(tcp::socket::shutdown_send, ignored);
  co_return written;
}

std::shared_ptr<AsyncQueue<bool>> Session::new_ack() {
  acks_.push_back(AsyncQueue<bool>::create());
  return acks_.back();
}

void Session::start_pumps(bool with_addresses, bool with_ticks) {
  auto executor = socket_->get_executor();
  spawn_on(executor,
           pump(events_, new_ack(), [chunks = chunks_]() -> Task<std::optional<SessionEvent>> {
             SessionEvent event;
             event.kind = SessionEvent::Kind::capture;
             event.capture = co_await chunks->recv();
             co_return event;
           }));
  spawn_on(executor,
           pump(events_, new_ack(), [socket = socket_]() -> Task<std::optional<SessionEvent>> {
             SessionEvent event;
             boost::system::error_code error;
             event.size = co_await socket->async_read_some(
                 asio::buffer(event.data), asio::redirect_error(asio::use_awaitable, error));
             event.kind =
                 error || event.size == 0 ? SessionEvent::Kind::data_end : SessionEvent::Kind::data;
             co_return event;
           }));
  if (with_addresses) {
    spawn_on(executor, pump(events_, new_ack(),
                            [addresses = addresses_]() -> Task<std::optional<SessionEvent>> {
                              auto address = co_await addresses->pop();
                              if (!address)
                                co_return std::nullopt;
                              SessionEvent event;
                              event.kind = SessionEvent::Kind::address;
                              event.address = *address;
                              co_return event;
                            }));
  }
  if (with_ticks) {
    ticker_ = std::make_shared<asio::steady_timer>(executor);
    spawn_on(executor,
             pump(events_, new_ack(), [ticker = ticker_]() -> Task<std::optional<SessionEvent>> {
               ticker->expires_after(std::chrono::seconds(1));
               boost::system::error_code error;
               co_await ticker->async_wait(asio::redirect_error(asio::use_awaitable, error));
               if (error)
                 co_return std::nullopt;
               SessionEvent event;
               event.kind = SessionEvent::Kind::tick;
               co_return event;
             }));
  }
}

void Session::stop_pumps() {
  events_->close();
  for (auto& ack : acks_)
    ack->close();
  if (addresses_)
    addresses_->close();
  if (ticker_)
    ticker_->cancel();
  if (chunks_)
    chunks_->close();
  boost::system::error_code ignored;
  socket_->shutdown(tcp::socket::shutdown_both, ignored);
  socket_->close(ignored);
}

Task<void> Session::run() {
  boost::system::error_code ignored;
  socket_->set_option(tcp::no_delay(true), ignored);
  const auto hello = co_await read_hello();

  auto subscribed = co_await run_blocking([] { return subscribe_capture(); });
  if (!subscribed) {
    co_await send_error_record(subscribed.error());
    socket_->close(ignored);
  } else {
    const std::uint64_t lease = subscribed->lease;
    rate_ = subscribed->rate;
    capture_channels_ = subscribed->channels;
    chunks_ = std::make_shared<BroadcastReceiver>(std::move(subscribed->chunks));
    if (hello)
      co_await stream_v2(*hello);
    else
      co_await stream_v1();
    // Ends in this order: registry entry, address channel, UDP clone, encoder, chunks, socket.
    if (token_ != 0)
      hub_->unregister_session(token_);
    stop_pumps();
    udp_.reset();
    encoder_.reset();
    chunks_.reset();
    release_capture(lease);
  }
  if (write_error_)
    write_log("warn", "audio", fill("client {} ended: {}", peer_text(peer_), *write_error_));
}

Task<void> Session::stream_v1() {
  if (!co_await write(encode_stream_header_v1(rate_, capture_channels_)))
    co_return;
  start_pumps(false, false);
  for (;;) {
    auto event = co_await events_->pop();
    if (!event)
      co_return;
    if (event->kind == SessionEvent::Kind::data_end)
      co_return;
    if (event->kind == SessionEvent::Kind::capture) {
      const auto& item = event->capture;
      if (item.kind == BroadcastItem::Kind::closed)
        co_return;
      if (item.kind == BroadcastItem::Kind::text &&
          !co_await write(
              {reinterpret_cast<const std::uint8_t*>(item.text->data()), item.text->size()}))
        co_return;
      if (item.kind == BroadcastItem::Kind::lagged) {
        // Continue at the newest chunk, silently: the chunks still queued here are as stale
        // as the missed ones, and playing them would keep the device that far behind.
        bool closed = false;
        while (auto queued = chunks_->try_recv()) {
          if (queued->kind == BroadcastItem::Kind::closed) {
            closed = true;
            break;
          }
        }
        if (closed)
          co_return;
      }
    }
    event->ack->push(true);  // device data is read and dropped
  }
}

ConfigFrame Session::current_config() const {
  const bool opus = codec_ == Codec::opus;
  return ConfigFrame{.level = opus ? levels_.level : std::uint8_t{0},
                     .channels = profile_.channels,
                     .frame_ms = profile_.frame_ms,
                     .flags = 0,
                     .bitrate = profile_.bitrate};
}

Task<void> Session::stream_v2(const ClientHello& hello) {
  channels_ = hello.wants_mono && capture_channels_ == 2 ? 1 : capture_channels_;
  downmix_ = hello.wants_mono && capture_channels_ == 2;
  if (hello.offers_opus && opus_rate(rate_)) {
    codec_ = Codec::opus;
  } else if (hello.offers_pcm) {
    codec_ = Codec::pcm;
  } else {
    co_await send_error_record(
        format_keyed_error("native.audioCapture", fill("no shared codec at {} Hz", rate_)));
    co_return;
  }
  levels_.level = starting_level(hello.level);
  if (codec_ == Codec::opus) {
    int error = OPUS_OK;
    encoder_.reset(opus_encoder_create(static_cast<opus_int32>(rate_), static_cast<int>(channels_),
                                       OPUS_APPLICATION_AUDIO, &error));
    if (error != OPUS_OK || !encoder_) {
      co_await send_error_record(format_keyed_error(
          "native.audioCapture", fill("opus_encoder_create failed ({})", error)));
      co_return;
    }
    profile_ = quality_profile(downmix_, levels_.level);
    apply_quality_profile(encoder_.get(), channels_, profile_, 0);
  } else {
    profile_ = QualityProfile{channels_ * rate_ * 16, static_cast<std::uint8_t>(channels_), 10};
  }
  if (hello.wants_udp)
    udp_ = hub_->udp_socket();
  token_ = hub_->new_token();
  addresses_ = AddressQueue::create();
  if (udp_)
    hub_->register_session(token_, peer_.address(), addresses_);

  std::uint16_t udp_port = 0;
  if (udp_) {
    boost::system::error_code error;
    const auto local = udp_->local_endpoint(error);
    udp_port = error ? 0 : local.port();
  }
  const std::uint8_t level = codec_ == Codec::opus ? levels_.level : 0;
  if (!co_await write(encode_stream_header_v2({.rate = rate_,
                                               .channels = static_cast<std::uint8_t>(channels_),
                                               .codec = codec_,
                                               .level = level,
                                               .frame_ms = profile_.frame_ms,
                                               .token = token_,
                                               .udp_port = udp_port})))
    co_return;
  write_log("debug", "audio",
            fill("v2 client {}: {} {} Hz {} ch, level {}, udp {}", peer_text(peer_),
                 codec_ == Codec::opus ? "opus" : "pcm", rate_, channels_, level,
                 udp_ ? "offered" : "off"));
  if (!co_await write(encode_config_frame(current_config())))
    co_return;
  last_keepalive_ = Clock::now();
  start_pumps(true, true);

  for (;;) {
    auto event = co_await events_->pop();
    if (!event)
      co_return;
    bool go_on = true;
    switch (event->kind) {
      case SessionEvent::Kind::capture:
        go_on = co_await on_capture(event->capture);
        break;
      case SessionEvent::Kind::address:
        go_on = co_await on_address(event->address);
        break;
      case SessionEvent::Kind::tick:
        go_on = co_await on_tick();
        break;
      case SessionEvent::Kind::data:
        go_on = co_await on_device_data({event->data.data(), event->size});
        break;
      case SessionEvent::Kind::data_end:
        go_on = false;
        break;
    }
    if (!go_on)
      co_return;
    event->ack->push(true);
  }
}

Task<bool> Session::on_capture(const BroadcastItem& item) {
  if (item.kind == BroadcastItem::Kind::closed)
    co_return false;
  if (item.kind == BroadcastItem::Kind::lagged) {
    // Continue at the newest chunk: what is still queued for this session is dropped too.
    std::uint64_t dropped = item.lost;
    while (auto queued = chunks_->try_recv()) {
      if (queued->kind != BroadcastItem::Kind::text) {
        if (queued->kind == BroadcastItem::Kind::lagged)
          dropped += queued->lost;
        else
          break;
      } else {
        ++dropped;
      }
    }
    write_log("debug", "audio", fill("session lagged, dropped {} chunks", dropped));
    levels_.lagged = true;
    // The partial frame waiting here goes too; its time counts like the dropped chunks', so
    // the next frame's timestamp is where its sound really starts.
    timestamp_ += static_cast<std::uint32_t>(samples_.size() / std::max(channels_, 1u));
    samples_.clear();
    timestamp_ += static_cast<std::uint32_t>(std::uint64_t{rate_} * dropped / 100);
    co_return true;
  }
  const std::string& bytes = *item.text;
  const std::size_t count = bytes.size() / 2;
  const auto sample = [&](std::size_t i) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                   (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8)));
  };
  if (downmix_) {
    for (std::size_t i = 0; i + 1 < count; i += 2)
      samples_.push_back(static_cast<std::int16_t>((int{sample(i)} + int{sample(i + 1)}) / 2));
  } else {
    for (std::size_t i = 0; i < count; ++i)
      samples_.push_back(sample(i));
  }

  const std::size_t frame = std::size_t{rate_ / 1000} * profile_.frame_ms * channels_;
  if (frame == 0)
    co_return true;
  std::size_t start = 0;
  bool ok = true;
  while (ok && samples_.size() - start >= frame) {
    const std::int16_t* first = samples_.data() + start;
    const bool silent = std::all_of(first, first + frame, [](std::int16_t s) { return s == 0; });
    silent_frames_ = silent ? silent_frames_ + 1 : 0;
    if (silent && silent_frames_ > kSilentFramesSent) {
      timestamp_ += static_cast<std::uint32_t>(frame / channels_);
      start += frame;
      continue;
    }
    if (codec_ == Codec::opus) {
      const auto began = Clock::now();
      const int size = opus_encode(encoder_.get(), first, static_cast<int>(frame / channels_),
                                   packet_.data(), static_cast<opus_int32>(packet_.size()));
      complexity_.encode_time += Clock::now() - began;
      complexity_.encoded_frames += frame / channels_;
      if (size < 0) {
        write_log("error", "audio", fill("encode error: opus_encode failed ({})", size));
        co_return false;
      }
      ok = co_await send_frame({packet_.data(), static_cast<std::size_t>(size)});
    } else {
      ok = co_await send_frame({reinterpret_cast<const std::uint8_t*>(first), frame * 2});
    }
    start += frame;
  }
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(start));
  co_return ok;
}

Task<bool> Session::send_frame(ByteView payload) {
  out_.clear();
  bool ok = true;
  if (udp_peer_ && udp_) {
    append_audio_datagram(out_, token_, sequence_, timestamp_, payload);
    boost::system::error_code ignored;
    udp_->send_to(asio::buffer(out_), *udp_peer_, 0, ignored);
  } else {
    append_audio_frame(out_, sequence_, timestamp_, payload);
    const auto began = Clock::now();
    ok = co_await write(out_);
    if (Clock::now() - began >= kSlowSend)
      levels_.slow_send = true;
  }
  ++sequence_;
  timestamp_ += static_cast<std::uint32_t>(rate_ / 1000 * profile_.frame_ms);
  co_return ok;
}

Task<bool> Session::on_device_data(ByteView bytes) {
  inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
  auto parsed = parse_device_frames(inbound_);
  inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
  for (const auto& event : parsed.events) {
    if (const auto* report = std::get_if<ReportEvent>(&event)) {
      add_report(levels_, *report);
      continue;
    }
    const auto request = std::get<RequestEvent>(event);
    if (request.value != 0) {
      tcp_only_ = false;
      continue;
    }
    write_log("debug", "audio", "client asked for tcp");
    tcp_only_ = true;
    udp_peer_.reset();
    if (!co_await write(encode_transport_frame(false)))
      co_return false;
  }
  co_return true;
}

// The hub routes only registrations from the connection's own address.
Task<bool> Session::on_address(const udp::endpoint& address) {
  if (tcp_only_)
    co_return true;
  last_keepalive_ = Clock::now();
  if (udp_peer_ && *udp_peer_ == address)
    co_return true;
  write_log("debug", "audio", fill("tcp -> udp ({})", endpoint_text(address)));
  udp_peer_ = address;
  co_return co_await write(encode_transport_frame(true));
}

Task<bool> Session::on_tick() {
  if (udp_peer_ && Clock::now() - last_keepalive_ > kKeepAliveLimit) {
    write_log("debug", "audio", "udp -> tcp (no keepalive)");
    udp_peer_.reset();
    if (!co_await write(encode_transport_frame(false)))
      co_return false;
  }
  if (codec_ != Codec::opus)
    co_return true;
  if (const auto complexity = complexity_tick(complexity_, rate_)) {
    opus_encoder_ctl(encoder_.get(), OPUS_SET_COMPLEXITY(std::min(*complexity, 10)));
    write_log("debug", "audio", fill("encoder complexity -> {}", *complexity));
  }
  const auto decision = level_tick(levels_, downmix_, udp_peer_.has_value());
  if (decision.apply) {
    apply_quality_profile(encoder_.get(), channels_, decision.profile, decision.fec_loss);
    profile_ = decision.profile;
  }
  if (decision.log_line)
    write_log("debug", "audio", *decision.log_line);
  if (decision.config)
    co_return co_await write(encode_config_frame(*decision.config));
  co_return true;
}

}  // namespace

Task<void> run_audio_session(tcp::socket socket, std::shared_ptr<AudioSessionHub> hub) {
  boost::system::error_code error;
  auto peer = socket.remote_endpoint(error);
  auto session = std::make_shared<Session>(std::make_shared<tcp::socket>(std::move(socket)), peer,
                                           std::move(hub));
  co_await session->run();
}

}  // namespace ostrel
