#pragma once
// The device side of the audio port for tests: a blocking client that sends a hello, reads
// the header and frames, and decodes Opus with libopus; and a tone played into a sink.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct OpusDecoder;

namespace ostrel::testing {

// The codecs a device names in its hello.
inline constexpr std::uint8_t kOpus = 1;
inline constexpr std::uint8_t kPcm = 2;

struct DeviceFrame {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
  // Audio frames (type 1, or a datagram): numbering and data.
  std::uint32_t sequence() const;
  std::uint32_t timestamp() const;
  std::vector<std::uint8_t> audio() const;
};

struct HeaderV2 {
  std::uint32_t rate = 0;
  std::uint8_t channels = 0, codec = 0, level = 0, frame_ms = 0;
  std::uint32_t token = 0;
  std::uint16_t udp_port = 0;
};

class AudioDevice {
 public:
  // Connects to 127.0.0.1:port. Reads give up after a minute (a hung test, not a timing check).
  explicit AudioDevice(std::uint16_t port);
  // From another loopback address ("127.0.0.N"): as a device of another host.
  AudioDevice(std::uint16_t port, const std::string& source_address);

  void send(const std::vector<std::uint8_t>& bytes);
  void send_hello(std::uint8_t flags, std::uint8_t codecs, std::uint8_t level);
  void send_frame(std::uint8_t type, const std::vector<std::uint8_t>& payload);
  std::vector<std::uint8_t> read_exactly(std::size_t size);
  // The header, or the error record's text when the companion refused.
  std::optional<HeaderV2> read_header_v2(std::string* error_text = nullptr);
  DeviceFrame read_frame();
  // The next frame of the type, skipping others.
  DeviceFrame read_frame_of(std::uint8_t type);
  // True once the companion has closed the connection (reads to its end).
  bool closed_by_peer();
  // The device's own port on loopback.
  std::uint16_t local_port() const;

  // The registration datagram a device sends for its token ("KVU2", token little-endian).
  static std::vector<std::uint8_t> registration_datagram(std::uint32_t token);
  // A UDP socket on 127.0.0.1 that registers with the token and receives audio datagrams.
  void open_udp();
  void register_udp(std::uint32_t token, std::uint16_t udp_port);
  // The next datagram, or nothing after `patience_ms`.
  std::optional<std::vector<std::uint8_t>> receive_datagram(int patience_ms);

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::optional<boost::asio::ip::udp::socket> udp_;
};

// Decodes Opus packets of one stream into interleaved 16-bit samples.
class OpusStreamDecoder {
 public:
  OpusStreamDecoder(std::uint32_t rate, int channels);
  ~OpusStreamDecoder();
  OpusStreamDecoder(const OpusStreamDecoder&) = delete;
  OpusStreamDecoder& operator=(const OpusStreamDecoder&) = delete;
  // The samples of one packet; throws when libopus refuses it.
  std::vector<std::int16_t> decode(const std::vector<std::uint8_t>& packet);

 private:
  ::OpusDecoder* decoder_ = nullptr;
  int channels_;
};

// The main frequency of the first channel of interleaved samples, from its zero crossings
// (whole-sample periods: within 2 % at 1 kHz and 48 kHz).
double dominant_frequency(const std::vector<std::int16_t>& samples, int channels,
                          std::uint32_t rate);

// Samples played into a PulseAudio sink from a thread of its own until the object goes.
class SamplePlayer {
 public:
  // The sample of one channel of the frame with that number (counted from 0).
  using Generator = std::function<std::int16_t(std::uint64_t frame, int channel)>;
  SamplePlayer(const std::string& sink, std::uint32_t rate, int channels, Generator generator);
  ~SamplePlayer();
  SamplePlayer(const SamplePlayer&) = delete;
  SamplePlayer& operator=(const SamplePlayer&) = delete;

  // How many frames the sound server has taken so far: no frame it plays back or records
  // can carry a later number.
  std::uint64_t frames_written() const { return written_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread thread_;
};

// A sine in every channel.
class TonePlayer : public SamplePlayer {
 public:
  TonePlayer(const std::string& sink, std::uint32_t rate, int channels, double hz, double peak);
};

// Stereo whose every frame carries its own number: channel 0 the low 14 bits, channel 1 the
// next 14, so no sample comes near the capture's peak limiter. A null sink and its monitor
// carry them unchanged (with the level normaliser off), so a device can tell which moment of
// the playback each frame it gets was captured at.
class CounterPlayer : public SamplePlayer {
 public:
  CounterPlayer(const std::string& sink, std::uint32_t rate);
  // The number a frame of that player carries.
  static std::uint64_t frame_number(std::int16_t low, std::int16_t high);
};

}  // namespace ostrel::testing
