// The audio port end to end: a private PulseAudio plays a tone into a null sink, the companion
// records its monitor, and a device on loopback gets it over TCP (raw PCM, framed PCM, Opus)
// and UDP, decoded with libopus at the tone's frequency.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/audio_capture.hpp"
#include "audio/audio_server.hpp"
#include "core/app_prefs.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/audio_device.hpp"
#include "support/pulse_server.hpp"
#include "support/server_fixture.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::AudioDevice;
using testing::DeviceFrame;
using testing::OpusStreamDecoder;
using testing::PrivatePulseServer;
using testing::TonePlayer;

constexpr std::uint8_t kWantsUdp = 1, kWantsMono = 2;
using testing::kOpus;
using testing::kPcm;
constexpr double kToneHz = 1000;

Json relay_layout() {
  return Json::parse(R"({"boards":[{"pages":[{"buttons":[{"id":"a","buttonKind":"relay"}]}]}]})");
}

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

bool has_sound(const std::vector<std::int16_t>& samples) {
  return std::any_of(samples.begin(), samples.end(),
                     [](std::int16_t s) { return std::abs(s) > 1000; });
}

class AudioStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 48 kHz output as default (the stand-in sink of the fixture runs at 44.1 kHz).
    pulse_.add_default_sink("ostrel_audio");
    auto started = block_on(server_.sync(relay_layout()));
    ASSERT_TRUE(started) << started.error();
  }

  void TearDown() override {
    block_on(server_.sync(Json::object()));
    devices_.clear();
    // Every session leaves the capture before the sound server goes.
    while (capture_subscriber_count().load() != 0)
      std::this_thread::sleep_for(5ms);
  }

  AudioDevice& connect() {
    devices_.push_back(std::make_unique<AudioDevice>(server_.tcp_port()));
    return *devices_.back();
  }

  // Audio frames (type 1) of a TCP stream until `wanted` frames with sound were read.
  std::vector<DeviceFrame> sounding_frames(AudioDevice& device, std::size_t wanted,
                                           const std::function<bool(const DeviceFrame&)>& sounds) {
    std::vector<DeviceFrame> frames;
    while (frames.size() < wanted) {
      auto frame = device.read_frame_of(1);
      if (!frames.empty() || sounds(frame))
        frames.push_back(std::move(frame));
    }
    return frames;
  }

  PrivatePulseServer pulse_;
  AudioServer server_{0};
  std::vector<std::unique_ptr<AudioDevice>> devices_;
};

TEST_F(AudioStream, OpusOverTcpCarriesTheToneInNumberedFrames) {
  auto& device = connect();
  device.send_hello(0, kOpus, 255);
  const auto header = device.read_header_v2();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->rate, 48000u);
  EXPECT_EQ(header->channels, 2);
  EXPECT_EQ(header->codec, 1);
  EXPECT_EQ(header->level, 1);
  EXPECT_EQ(header->frame_ms, 20);
  EXPECT_NE(header->token, 0u);
  EXPECT_EQ(header->udp_port, 0);  // not asked for
  const auto config = device.read_frame();
  ASSERT_EQ(config.type, 2);
  EXPECT_EQ(config.payload, (std::vector<std::uint8_t>{1, 2, 20, 0, 0x00, 0x77, 0x01, 0x00}));

  TonePlayer tone("ostrel_audio", 48000, 2, kToneHz, 0.3);
  OpusStreamDecoder decoder(48000, 2);
  std::vector<std::int16_t> decoded;
  const auto frames = sounding_frames(
      device, 50, [&](const DeviceFrame& f) { return has_sound(decoder.decode(f.audio())); });
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_LE(frames[i].audio().size(), 1200u);
    const auto pcm = decoder.decode(frames[i].audio());
    ASSERT_EQ(pcm.size(), 960u * 2);
    decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    if (i > 0) {
      EXPECT_EQ(frames[i].sequence(), frames[i - 1].sequence() + 1);
      // A frame later, or more where the session fell behind on a loaded machine and dropped
      // captured sound, which the timestamps still count (the capture's blocks are about
      // 10 ms, not exactly, so the gap is no whole number of frames or blocks).
      const auto step = frames[i].timestamp() - frames[i - 1].timestamp();
      EXPECT_GE(step, 960u);
    }
  }
  EXPECT_NEAR(testing::dominant_frequency(decoded, 2, 48000), kToneHz, 20);
}

TEST_F(AudioStream, PcmMixedDownToOneChannel) {
  auto& device = connect();
  device.send_hello(kWantsMono, kPcm, 0);
  const auto header = device.read_header_v2();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->channels, 1);
  EXPECT_EQ(header->codec, 2);
  EXPECT_EQ(header->level, 0);
  EXPECT_EQ(header->frame_ms, 10);
  const auto config = device.read_frame();
  ASSERT_EQ(config.type, 2);
  // Level 0, one channel, 10 ms, 768 kbit/s (1 x 48000 x 16).
  EXPECT_EQ(config.payload, (std::vector<std::uint8_t>{0, 1, 10, 0, 0x00, 0xB8, 0x0B, 0x00}));

  TonePlayer tone("ostrel_audio", 48000, 2, kToneHz, 0.3);
  std::vector<std::int16_t> pcm;
  for (const auto& frame : sounding_frames(
           device, 100, [](const DeviceFrame& f) { return has_sound(samples_of(f.audio())); })) {
    ASSERT_EQ(frame.audio().size(), 480u * 2);
    const auto samples = samples_of(frame.audio());
    pcm.insert(pcm.end(), samples.begin(), samples.end());
  }
  EXPECT_NEAR(testing::dominant_frequency(pcm, 1, 48000), kToneHz, 20);
}

TEST_F(AudioStream, SilentDeviceGetsTheRawVersionOneStream) {
  auto& device = connect();  // sends nothing: version 1 after the hello wait
  const auto header = device.read_exactly(12);
  EXPECT_EQ(header, (std::vector<std::uint8_t>{'K', 'V', 'A', '1', 0x80, 0xBB, 0, 0, 2, 0, 16, 0}));
  TonePlayer tone("ostrel_audio", 48000, 2, kToneHz, 0.3);
  std::vector<std::int16_t> pcm;
  while (pcm.size() < 48000 * 2) {
    const auto samples = samples_of(device.read_exactly(4800));
    if (!pcm.empty() || has_sound(samples))
      pcm.insert(pcm.end(), samples.begin(), samples.end());
  }
  EXPECT_NEAR(testing::dominant_frequency(pcm, 2, 48000), kToneHz, 20);
}

// What the kernel holds of one loopback connection the server opened to `device_port`: the
// bytes the server's socket has not handed over plus those the device has not read yet.
std::uint64_t bytes_in_flight(std::uint16_t server_port, std::uint16_t device_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::uint64_t total = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(
          std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    const bool server_side = port_of(local) == server_port && port_of(remote) == device_port;
    const bool device_side = port_of(local) == device_port && port_of(remote) == server_port;
    const auto colon = queues.find(':');
    if (server_side)
      total += std::stoull(queues.substr(0, colon), nullptr, 16);  // not yet sent on
    if (device_side)
      total += std::stoull(queues.substr(colon + 1), nullptr, 16);  // not yet read
  }
  return total;
}

// A version 1 device that stops reading falls behind the capture; once it reads again it gets
// what the kernel still holds and then the newest sound, never the chunks that waited for it
// in the companion. Every frame carries its own number, and a second device reading all the
// time shows how far the capture has come.
TEST_F(AudioStream, VersionOneDeviceThatFellBehindGoesOnAtTheNewestChunk) {
  constexpr std::uint32_t kRate = 192000;  // fills the kernel's buffers in a few seconds
  constexpr std::uint64_t kChunkFrames = kRate / 100;
  pulse_.add_default_sink("ostrel_counter", kRate);
  // Levels as played: the normaliser's gain would change the numbers.
  struct NormaliserOff {
    bool was = audio_normalize_flag().exchange(false);
    ~NormaliserOff() { audio_normalize_flag() = was; }
  } normaliser_off;
  testing::CounterPlayer counter("ostrel_counter", kRate);
  // The numbers of the frames in a block of a raw stereo stream.
  const auto numbers_of = [](const std::vector<std::uint8_t>& bytes) {
    const auto samples = samples_of(bytes);
    std::vector<std::uint64_t> numbers;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
      numbers.push_back(testing::CounterPlayer::frame_number(samples[i], samples[i + 1]));
    return numbers;
  };
  const std::size_t block = kChunkFrames * 4;
  // The live device reads four chunks at a time, so that it keeps up on a busy machine.
  const auto newest_of = [&](AudioDevice& device) {
    const auto numbers = numbers_of(device.read_exactly(4 * block));
    return *std::max_element(numbers.begin(), numbers.end());
  };

  auto& live = connect();
  ASSERT_EQ(live.read_exactly(12)[0], 'K');
  std::uint64_t newest = 0;
  while (newest == 0)  // the counter has reached the capture
    newest = newest_of(live);
  // This device stops reading on purpose, for longer than a busy machine (or a sanitizer
  // build) lets the usual deadline for a device that takes nothing allow.
  server_.hub()->set_write_deadline(std::chrono::minutes(2));
  auto& paused = connect();
  ASSERT_EQ(paused.read_exactly(12)[0], 'K');

  // The paused device stops reading. The companion writes it what the kernel takes, then
  // waits. Once nothing more went in while the capture moved on by 40 chunks past every frame
  // played until then, the chunks queued for it (32 at most) were lost, and everything it
  // was written is older than that.
  std::uint64_t in_flight = bytes_in_flight(server_.tcp_port(), paused.local_port());
  std::uint64_t played_then = counter.frames_written();
  while (newest < played_then + 40 * kChunkFrames) {
    newest = std::max(newest, newest_of(live));
    const std::uint64_t now = bytes_in_flight(server_.tcp_port(), paused.local_port());
    if (now != in_flight) {
      in_flight = now;
      played_then = counter.frames_written();
    }
  }

  // Reading again: every frame up to the newest one the live device had is either what the
  // kernel held or newer; the 32 chunks before it never come.
  const std::uint64_t stale_from = newest - 16 * kChunkFrames;
  for (;;) {
    const auto numbers = numbers_of(paused.read_exactly(block));
    for (const auto number : numbers)
      ASSERT_FALSE(number >= stale_from && number < newest)
          << "frame " << number << " is " << (newest - number) / kChunkFrames
          << " chunks older than the newest at the time the device read again";
    if (std::any_of(numbers.begin(), numbers.end(), [&](auto n) { return n >= newest; }))
      break;
  }
}

TEST_F(AudioStream, LongSilenceIsSkippedButCountedInTheTimeStamps) {
  auto& device = connect();
  device.send_hello(0, kPcm, 0);
  ASSERT_TRUE(device.read_header_v2());
  ASSERT_EQ(device.read_frame().type, 2);
  // Each silent frame a frame after the one before, or more where the session fell behind on
  // a loaded machine and dropped captured chunks, which the timestamps count too.
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < 10; ++i) {
    const auto frame = device.read_frame_of(1);
    EXPECT_EQ(frame.sequence(), i);
    if (i > 0)
      EXPECT_GE(frame.timestamp(), last + 480);
    last = frame.timestamp();
    EXPECT_FALSE(has_sound(samples_of(frame.audio())));
  }
  // The sink keeps playing silence: let some of it be skipped before the tone starts. The next
  // frame sent is the first that is not silent, numbered right after the tenth, and its
  // timestamp leaves room for the silence skipped.
  std::this_thread::sleep_for(300ms);
  TonePlayer tone("ostrel_audio", 48000, 2, kToneHz, 0.3);
  const auto next = device.read_frame_of(1);
  EXPECT_EQ(next.sequence(), 10u);
  const auto samples = samples_of(next.audio());
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; }));
  EXPECT_GT(next.timestamp(), last + 480);
}

TEST_F(AudioStream, UdpOnRegistrationThenTcpOnRequest) {
  auto& device = connect();
  device.send_hello(kWantsUdp, kOpus, 255);
  const auto header = device.read_header_v2();
  ASSERT_TRUE(header);
  ASSERT_EQ(header->udp_port, server_.udp_port());
  ASSERT_NE(header->udp_port, 0);
  device.open_udp();
  device.register_udp(header->token, header->udp_port);
  const auto ack = device.receive_datagram(60000);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->size(), 8u);
  EXPECT_EQ(std::string(ack->begin(), ack->begin() + 4), "KVK2");
  EXPECT_EQ(device.read_frame_of(3).payload, std::vector<std::uint8_t>{1});

  TonePlayer tone("ostrel_audio", 48000, 2, kToneHz, 0.3);
  OpusStreamDecoder decoder(48000, 2);
  std::vector<std::int16_t> decoded;
  std::optional<std::uint32_t> last_sequence;
  while (decoded.size() < 48000 * 2) {
    device.register_udp(header->token, header->udp_port);  // keep-alive
    const auto datagram = device.receive_datagram(60000);
    ASSERT_TRUE(datagram);
    if (std::string(datagram->begin(), datagram->begin() + 4) == "KVK2")
      continue;
    ASSERT_GE(datagram->size(), 12u);
    const std::uint32_t token = (*datagram)[0] | ((*datagram)[1] << 8) | ((*datagram)[2] << 16) |
                                (static_cast<std::uint32_t>((*datagram)[3]) << 24);
    EXPECT_EQ(token, header->token);
    const DeviceFrame frame{1, {datagram->begin() + 4, datagram->end()}};
    if (last_sequence)
      EXPECT_EQ(frame.sequence(), *last_sequence + 1);
    last_sequence = frame.sequence();
    const auto pcm = decoder.decode(frame.audio());
    if (!decoded.empty() || has_sound(pcm))
      decoded.insert(decoded.end(), pcm.begin(), pcm.end());
  }
  EXPECT_NEAR(testing::dominant_frequency(decoded, 2, 48000), kToneHz, 20);

  // A request for TCP pins the stream there: registrations no longer move it.
  device.send_frame(17, {0});
  EXPECT_EQ(device.read_frame_of(3).payload, std::vector<std::uint8_t>{0});
  device.register_udp(header->token, header->udp_port);
  // Audio goes on over TCP and no transport frame comes (a loaded machine may also see the
  // quality control's config frames).
  for (int i = 0; i < 25; ++i)
    EXPECT_NE(device.read_frame().type, 3) << i;
  // Allowed again, the next registration the session sees moves it back (a registration
  // may overtake the request, so the device repeats it as it would anyway).
  device.send_frame(17, {1});
  for (;;) {
    device.register_udp(header->token, header->udp_port);
    const auto frame = device.read_frame();
    if (frame.type == 3) {
      EXPECT_EQ(frame.payload, std::vector<std::uint8_t>{1});
      break;
    }
  }
}

TEST_F(AudioStream, UdpFallsBackToTcpWithoutKeepAlives) {
  auto& device = connect();
  device.send_hello(kWantsUdp, kOpus, 255);
  const auto header = device.read_header_v2();
  ASSERT_TRUE(header);
  device.open_udp();
  const auto registered = std::chrono::steady_clock::now();
  device.register_udp(header->token, header->udp_port);
  EXPECT_EQ(device.read_frame_of(3).payload, std::vector<std::uint8_t>{1});
  EXPECT_EQ(device.read_frame_of(3).payload, std::vector<std::uint8_t>{0});
  EXPECT_GE(std::chrono::steady_clock::now() - registered, 5s);
  // Audio goes on over TCP (long silence is not sent at all: play something).
  TonePlayer tone("ostrel_audio", 48000, 2, kToneHz, 0.3);
  EXPECT_EQ(device.read_frame_of(1).type, 1);
}

// Only a live token from the address of its stream's connection is acknowledged: a
// registration from another address would move nothing.
TEST_F(AudioStream, RegistrationsAreAnsweredOnlyForLiveTokensFromTheirStreamsAddress) {
  auto& device = connect();
  device.send_hello(kWantsUdp, kOpus, 255);
  const auto header = device.read_header_v2();
  ASSERT_TRUE(header);
  asio::io_context io;
  asio::ip::udp::socket probe(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::udp::socket other_host(io, {asio::ip::make_address_v4("127.0.0.2"), 0});
  const asio::ip::udp::endpoint server(asio::ip::address_v4::loopback(), header->udp_port);
  const auto token = header->token;
  std::vector<std::uint8_t> valid = AudioDevice::registration_datagram(token);
  other_host.send_to(asio::buffer(valid), server);
  auto unknown = valid;
  unknown[4] ^= 0xFF;
  const std::vector<std::uint8_t> seven(valid.begin(), valid.begin() + 7);
  auto wrong_magic = valid;
  wrong_magic[3] = '3';
  auto long_one = valid;
  long_one.resize(100, 0x55);
  for (const auto& datagram : {unknown, seven, wrong_magic, long_one})
    probe.send_to(asio::buffer(datagram), server);
  // Datagrams on loopback keep their order: the first answer is the long one's.
  std::vector<std::uint8_t> answer(64);
  asio::ip::udp::endpoint from;
  answer.resize(probe.receive_from(asio::buffer(answer), from));
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{'K', 'V', 'K', '2', valid[4], valid[5], valid[6],
                                               valid[7]}));
  // The other host's datagram was handled before these, and any answer to it sent before
  // theirs.
  EXPECT_EQ(other_host.available(), 0u);
}

TEST_F(AudioStream, RefusalsComeAsErrorRecords) {
  pulse_.pactl({"set-default-sink", "ostrel_test"});  // 44.1 kHz: no Opus
  {
    auto& device = connect();
    device.send_hello(0, kOpus, 255);
    std::string text;
    EXPECT_FALSE(device.read_header_v2(&text));
    EXPECT_EQ(text, "native.audioCapture|no shared codec at 44100 Hz");
    EXPECT_TRUE(device.closed_by_peer());
  }
  {
    auto& device = connect();
    device.send_hello(0, kOpus | kPcm, 255);
    const auto header = device.read_header_v2();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->codec, 2);
    EXPECT_EQ(header->rate, 44100u);
    ASSERT_EQ(device.read_frame().type, 2);
    EXPECT_EQ(device.read_frame_of(1).audio().size(), 440u * 2 * 2);
  }
}

TEST_F(AudioStream, NoOutputDevice) {
  pulse_.pactl({"unload-module", "module-null-sink"});
  auto& device = connect();
  device.send_hello(0, kOpus, 255);
  std::string text;
  EXPECT_FALSE(device.read_header_v2(&text));
  EXPECT_EQ(text, "native.audioNoOutput|");
}

TEST_F(AudioStream, OneCaptureRunIsSharedAndLeasesNameTheirRun) {
  auto first = subscribe_capture();
  ASSERT_TRUE(first) << first.error();
  auto second = subscribe_capture();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->lease, second->lease);
  EXPECT_EQ(first->rate, 48000u);
  EXPECT_EQ(second->channels, 2);
  EXPECT_EQ(capture_subscriber_count().load(), 2u);
  release_capture(first->lease - 1);  // an earlier run's lease changes nothing
  EXPECT_EQ(capture_subscriber_count().load(), 2u);
  release_capture(first->lease);
  release_capture(second->lease);
  EXPECT_EQ(capture_subscriber_count().load(), 0u);
  auto next = subscribe_capture();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->lease, first->lease + 1);
  release_capture(next->lease);
}

// Devices start and end their streams over and over, in both codecs, while another device
// streams: they share its capture run, its stream goes on without a gap in numbering, and
// once they are gone only its session holds the capture.
TEST_F(AudioStream, StreamsStartingAndEndingBesideAnotherLeaveItWhole) {
  TonePlayer tone("ostrel_audio", 48000, 2, kToneHz, 0.3);  // silence is not sent
  auto& steady = connect();
  steady.send_hello(0, kPcm, 0);
  ASSERT_TRUE(steady.read_header_v2());
  std::uint32_t last_sequence = steady.read_frame_of(1).sequence();

  constexpr int kChurners = 3;
  constexpr int kRounds = 6;
  std::atomic<int> churners_done{0};
  std::atomic<int> streams_heard{0};
  std::vector<std::thread> churners;
  for (int c = 0; c < kChurners; ++c) {
    // Each from an address of its own: one address holds only a few sessions.
    churners.emplace_back([&, c] {
      const std::string address = "127.0.0." + std::to_string(10 + c);
      for (int round = 0; round < kRounds; ++round) {
        AudioDevice device(server_.tcp_port(), address);
        device.send_hello(0, round % 2 == 0 ? kOpus : kPcm, 0);
        if (device.read_header_v2() && device.read_frame_of(1).type == 1)
          ++streams_heard;
      }
      ++churners_done;
    });
  }
  while (churners_done < kChurners) {
    const auto frame = steady.read_frame_of(1);
    EXPECT_EQ(frame.sequence(), last_sequence + 1);
    last_sequence = frame.sequence();
  }
  for (auto& churner : churners)
    churner.join();
  EXPECT_EQ(streams_heard.load(), kChurners * kRounds);
  EXPECT_TRUE(testing::eventually([] { return capture_subscriber_count().load() == 1; }));
  EXPECT_EQ(steady.read_frame_of(1).sequence(), last_sequence + 1);
}

TEST_F(AudioStream, TheCaptureFollowsANewDefaultOutput) {
  pulse_.pactl(
      {"load-module", "module-null-sink", "sink_name=ostrel_headset", "rate=48000", "channels=2"});
  auto& device = connect();
  device.send_hello(0, kPcm, 0);
  ASSERT_TRUE(device.read_header_v2());
  ASSERT_EQ(device.read_frame().type, 2);
  TonePlayer tone("ostrel_headset", 48000, 2, 440, 0.3);
  pulse_.pactl({"set-default-sink", "ostrel_headset"});
  std::vector<std::int16_t> pcm;
  for (const auto& frame : sounding_frames(
           device, 100, [](const DeviceFrame& f) { return has_sound(samples_of(f.audio())); })) {
    const auto samples = samples_of(frame.audio());
    pcm.insert(pcm.end(), samples.begin(), samples.end());
  }
  EXPECT_NEAR(testing::dominant_frequency(pcm, 2, 48000), 440, 10);
}

TEST(AudioServerTest, ATakenPortIsReportedAndLeavesTheServerStopped) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::any(), 0});
  const auto port = taken.local_endpoint().port();
  AudioServer server(port);
  auto result = block_on(server.sync(relay_layout()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "native.audioBind|" + std::to_string(port) + ": Address already in use");
  EXPECT_FALSE(server.running());
}

TEST(AudioServerTest, RunsExactlyWhileTheLayoutHasARelayButton) {
  AudioServer server(0);
  ASSERT_TRUE(block_on(server.sync(relay_layout())));
  EXPECT_TRUE(server.running());
  const auto port = server.tcp_port();
  ASSERT_TRUE(block_on(server.sync(relay_layout())));  // the same layout: nothing changes
  EXPECT_EQ(server.tcp_port(), port);
  ASSERT_TRUE(block_on(server.sync(Json::parse(R"({"boards":[]})"))));
  EXPECT_FALSE(server.running());
  EXPECT_EQ(server.hub()->udp_socket(), nullptr);
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  boost::system::error_code refused;
  probe.connect({asio::ip::address_v4::loopback(), port}, refused);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace ostrel
