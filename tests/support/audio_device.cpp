/*
 * Plays the far end of an audio stream for tests, and the sound sources that feed it. AudioDevice
 * connects over TCP in its constructor, sends a hello, reads the header and then frames; the token
 * and port in that header are what register_udp takes, once open_udp has made the socket.
 * OpusStreamDecoder turns packets into samples, and dominant_frequency estimates the pitch of a
 * tone. The players write generated samples to a PulseAudio sink from a thread of their own.
 * Numbers on the wire have their low byte first.
 */
#include "support/audio_device.hpp"

#include <opus/opus.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace ostrel::testing {

namespace asio = boost::asio;

namespace {

// Needs four readable bytes: 40 1f 00 00 gives 0x1f40 = 8000. Each byte is widened before the
// shift, as shifting a plain int by 24 could run into its sign bit.
std::uint32_t u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

void receive_timeout(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

}  // namespace

// The payload starts with two four-byte numbers, the sequence and then the timestamp, and the
// audio follows from byte 8. These accessors therefore need a payload of at least eight bytes.
std::uint32_t DeviceFrame::sequence() const {
  return u32(payload.data());
}
std::uint32_t DeviceFrame::timestamp() const {
  return u32(payload.data() + 4);
}
std::vector<std::uint8_t> DeviceFrame::audio() const {
  return {payload.begin() + 8, payload.end()};
}

AudioDevice::AudioDevice(std::uint16_t port) : AudioDevice(port, "127.0.0.1") {}

AudioDevice::AudioDevice(std::uint16_t port, const std::string& source_address) {
  socket_.open(asio::ip::tcp::v4());
  socket_.bind({asio::ip::make_address_v4(source_address), 0});
  socket_.connect({asio::ip::address_v4::loopback(), port});
  receive_timeout(socket_.native_handle(), 60);
}

void AudioDevice::send(const std::vector<std::uint8_t>& bytes) {
  asio::write(socket_, asio::buffer(bytes));
}

void AudioDevice::send_hello(std::uint8_t flags, std::uint8_t codecs, std::uint8_t level) {
  send({'K', 'V', 'H', '2', 2, flags, codecs, level});
}

// The length takes two bytes, low one first: 300 bytes of payload are announced as 44, 1. Payloads
// must stay within 65535 bytes to fit.
void AudioDevice::send_frame(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> bytes = {type, static_cast<std::uint8_t>(payload.size()),
                                     static_cast<std::uint8_t>(payload.size() >> 8)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  send(bytes);
}

std::uint16_t AudioDevice::local_port() const {
  return socket_.local_endpoint().port();
}

std::vector<std::uint8_t> AudioDevice::read_exactly(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Loops until the buffer is full and throws on an error or an early close, so callers never get
  // a short result.
  asio::read(socket_, asio::buffer(bytes));
  return bytes;
}

// The first four bytes decide what follows. After "KVE1" comes a length and an error text, which
// is read off the stream even if the caller passes no place for it, and the result is empty.
// Anything but "KVE1" or "KVA2" throws.
std::optional<HeaderV2> AudioDevice::read_header_v2(std::string* error_text) {
  const auto magic = read_exactly(4);
  if (std::string(magic.begin(), magic.end()) == "KVE1") {
    const auto length = read_exactly(2);
    const auto text = read_exactly(length[0] | (length[1] << 8));
    if (error_text)
      *error_text = std::string(text.begin(), text.end());
    return std::nullopt;
  }
  if (std::string(magic.begin(), magic.end()) != "KVA2")
    throw std::runtime_error("not a version 2 header");
  // The last two of these sixteen bytes are not used, but must be read so that the next read
  // starts at a frame.
  const auto rest = read_exactly(16);
  HeaderV2 header;
  header.rate = u32(&rest[0]);
  header.channels = rest[4];
  header.codec = rest[5];
  header.level = rest[6];
  header.frame_ms = rest[7];
  header.token = u32(&rest[8]);
  header.udp_port = static_cast<std::uint16_t>(rest[12] | (rest[13] << 8));
  return header;
}

DeviceFrame AudioDevice::read_frame() {
  const auto head = read_exactly(3);
  DeviceFrame frame;
  frame.type = head[0];
  frame.payload = read_exactly(head[1] | (head[2] << 8));
  return frame;
}

// Frames of other types are dropped on the way and cannot be read again. The loop ends with a
// match or with an exception from the read.
DeviceFrame AudioDevice::read_frame_of(std::uint8_t type) {
  for (;;) {
    auto frame = read_frame();
    if (frame.type == type)
      return frame;
  }
}

// A close is only seen after the data before it, so whatever still arrives is read and thrown
// away. An error other than an end of stream or a reset gives false.
bool AudioDevice::closed_by_peer() {
  std::vector<std::uint8_t> sink(4096);
  boost::system::error_code error;
  for (;;) {
    socket_.read_some(asio::buffer(sink), error);
    if (error)
      return error == asio::error::eof || error == asio::error::connection_reset;
  }
}

void AudioDevice::open_udp() {
  // Bound to a free loopback port at once; a second call replaces the socket and with it the port.
  udp_.emplace(io_, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
}

// Each cast keeps the lowest byte, so the token 0x01020304 goes out as 04 03 02 01, the order u32
// reads.
std::vector<std::uint8_t> AudioDevice::registration_datagram(std::uint32_t token) {
  return {'K',
          'V',
          'U',
          '2',
          static_cast<std::uint8_t>(token),
          static_cast<std::uint8_t>(token >> 8),
          static_cast<std::uint8_t>(token >> 16),
          static_cast<std::uint8_t>(token >> 24)};
}

void AudioDevice::register_udp(std::uint32_t token, std::uint16_t udp_port) {
  const auto datagram = registration_datagram(token);
  // Needs open_udp first. It is sent from the socket that receive_datagram reads, so its sender
  // address is the one to stream to.
  udp_->send_to(asio::buffer(datagram), {asio::ip::address_v4::loopback(), udp_port});
}

std::optional<std::vector<std::uint8_t>> AudioDevice::receive_datagram(int patience_ms) {
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval limit{patience_ms / 1000, (patience_ms % 1000) * 1000};
  ::setsockopt(udp_->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Larger than any UDP payload, so no datagram is cut off.
  std::vector<std::uint8_t> buffer(65536);
  asio::ip::udp::endpoint from;
  boost::system::error_code error;
  const auto size = udp_->receive_from(asio::buffer(buffer), from, 0, error);
  if (error)
    return std::nullopt;
  buffer.resize(size);
  return buffer;
}

OpusStreamDecoder::OpusStreamDecoder(std::uint32_t rate, int channels) : channels_(channels) {
  int error = 0;
  decoder_ = opus_decoder_create(static_cast<opus_int32>(rate), channels, &error);
  if (error != OPUS_OK)
    throw std::runtime_error("opus_decoder_create failed");
}

OpusStreamDecoder::~OpusStreamDecoder() {
  opus_decoder_destroy(decoder_);
}

// The decoder keeps state from packet to packet, so a stream needs its own decoder and its packets
// in order. 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can last; 20 ms of stereo
// at that rate give 960 frames and so 1920 samples.
std::vector<std::int16_t> OpusStreamDecoder::decode(const std::vector<std::uint8_t>& packet) {
  std::vector<std::int16_t> out(5760 * static_cast<std::size_t>(channels_));
  const int frames = opus_decode(decoder_, packet.data(), static_cast<opus_int32>(packet.size()),
                                 out.data(), 5760, 0);
  if (frames < 0)
    throw std::runtime_error("opus_decode failed");
  out.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
  return out;
}

double dominant_frequency(const std::vector<std::int16_t>& samples, int channels,
                          std::uint32_t rate) {
  // The median distance between rising zero crossings: a gap in the tone (the player fell
  // behind on a loaded machine) spoils a few periods, not the estimate.
  std::vector<std::size_t> periods;
  std::optional<std::size_t> last_rise;
  const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
  for (std::size_t f = 1; f < frames; ++f) {
    // Looks at the first channel only. Zero counts as risen, so a sample of exactly zero does not
    // hide a crossing or count it twice.
    if (samples[(f - 1) * channels] < 0 && samples[f * channels] >= 0) {
      if (last_rise)
        periods.push_back(f - *last_rise);
      last_rise = f;
    }
  }
  // It takes two rises to make one period; silence or a shorter sound gives 0.
  if (periods.empty())
    return 0;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  // Periods are whole frames, so the result is slightly coarse: 440 Hz at 48000 Hz has a period of
  // 109 frames and reads as about 440.4.
  return static_cast<double>(rate) / static_cast<double>(periods[periods.size() / 2]);
}

SamplePlayer::SamplePlayer(const std::string& sink, std::uint32_t rate, int channels,
                           Generator generator) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, rate, static_cast<std::uint8_t>(channels)};
  int error = 0;
  // Opened before the thread starts, so a failure is thrown to whoever constructs the player;
  // thrown inside the thread it would end the process.
  pa_simple* stream = pa_simple_new(nullptr, "ostrel tone", PA_STREAM_PLAYBACK, sink.c_str(),
                                    "tone", &spec, nullptr, nullptr, &error);
  if (!stream)
    throw std::runtime_error(std::string("pa_simple_new: ") + pa_strerror(error));
  thread_ = std::thread([this, stream, rate, channels, generator = std::move(generator)] {
    // One block is 10 ms: 480 frames at 48000 Hz, or 960 samples in stereo. The stop flag is
    // looked at between blocks.
    std::vector<std::int16_t> block(rate / 100 * static_cast<std::size_t>(channels));
    std::uint64_t frame = 0;
    while (!stop_.load()) {
      // The frame number runs on across blocks, so the generated signal has no jump where they
      // meet.
      for (std::size_t i = 0; i < block.size() / static_cast<std::size_t>(channels); ++i, ++frame) {
        for (int c = 0; c < channels; ++c)
          block[i * channels + c] = generator(frame, c);
      }
      int ignored = 0;
      if (pa_simple_write(stream, block.data(), block.size() * 2, &ignored) < 0)
        break;
      // Counts frames handed to PulseAudio, which need not have been played yet.
      written_.store(frame);
    }
    pa_simple_free(stream);
  });
}

// The flag comes first, or the join would wait for a loop that does not end. The thread frees the
// stream itself.
SamplePlayer::~SamplePlayer() {
  stop_.store(true);
  thread_.join();
}

// The peak is a share of full scale and must not exceed 1, or the sample would not fit in 16 bits.
// The channel is ignored, so all channels carry the same tone.
TonePlayer::TonePlayer(const std::string& sink, std::uint32_t rate, int channels, double hz,
                       double peak)
    : SamplePlayer(sink, rate, channels, [rate, hz, peak](std::uint64_t frame, int) {
        return static_cast<std::int16_t>(
            std::lround(peak * 32767 * std::sin(2 * std::numbers::pi * hz * frame / rate)));
      }) {}

CounterPlayer::CounterPlayer(const std::string& sink, std::uint32_t rate)
    : SamplePlayer(sink, rate, 2, [](std::uint64_t frame, int channel) {
        // The left sample carries the low 14 bits of the frame number and the right one the next
        // 14: frame 20000 gives 3616 and 1. Fourteen bits keep both samples non-negative. The pair
        // repeats after 2^28 frames, about 93 minutes at 48000 Hz.
        return static_cast<std::int16_t>((frame >> (channel == 0 ? 0 : 14)) & 0x3fff);
      }) {}

// Joins the two halves again: 3616 and 1 give 16384 + 3616 = 20000. This works only on samples
// that arrive bit for bit, without a volume change, resampling or lossy coding.
std::uint64_t CounterPlayer::frame_number(std::int16_t low, std::int16_t high) {
  return (static_cast<std::uint64_t>(high & 0x3fff) << 14) |
         static_cast<std::uint64_t>(low & 0x3fff);
}

}  // namespace ostrel::testing
