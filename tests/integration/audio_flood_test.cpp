// Hostile input on the audio port: thousands of connections and a datagram flood while a
// real device streams. The device keeps its stream, the sessions stay within their bound and
// the companion's memory with them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "audio/audio_server.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/unique_fd.hpp"
#include "support/audio_device.hpp"
#include "support/process_memory.hpp"
#include "support/pulse_server.hpp"
#include "support/server_fixture.hpp"  // eventually

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;

using testing::kPcm;

TEST(AudioFlood, ConnectionsAndDatagramsPastTheBoundLeaveTheStreamingDeviceServed) {
  testing::PrivatePulseServer pulse;
  pulse.add_default_sink("ostrel_audio");
  AudioServer server(0);
  auto started = block_on(server.sync(Json::parse(R"({"b":[{"buttonKind":"relay"}]})")));
  ASSERT_TRUE(started) << started.error();
  const auto port = server.tcp_port();
  testing::TonePlayer tone("ostrel_audio", 48000, 2, 1000, 0.3);  // silence is not sent

  testing::AudioDevice device(port);
  device.send_hello(0, kPcm, 0);
  ASSERT_TRUE(device.read_header_v2());
  std::uint32_t last_sequence = device.read_frame_of(1).sequence();

  // The most sessions seen at once, sampled while the flood runs.
  std::atomic<bool> flooding{true};
  std::atomic<unsigned> most{0};
  std::thread sampler([&] {
    while (flooding) {
      most = std::max(most.load(), server.hub()->sessions());
      std::this_thread::yield();
    }
  });
  std::ofstream("/proc/self/clear_refs") << "5";
  const long peak_before = testing::peak_rss_kib();

  std::atomic<bool> flood_done{false};
  std::vector<tcp::socket> connections;
  asio::io_context io;
  std::thread flood([&] {
    const tcp::endpoint target(asio::ip::address_v4::loopback(), port);
    for (int i = 0; i < 2000; ++i) {
      tcp::socket socket(io);
      boost::system::error_code error;
      socket.connect(target, error);
      if (!error)
        connections.push_back(std::move(socket));
    }
    // Junk, registrations with made-up tokens, and truncated ones, from many source ports.
    std::mt19937 random(7);
    const udp::endpoint udp_target(asio::ip::address_v4::loopback(), server.udp_port());
    for (int source = 0; source < 50; ++source) {
      udp::socket sender(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
      for (int i = 0; i < 400; ++i) {
        std::vector<std::uint8_t> datagram;
        switch (i % 3) {
          case 0:
            datagram.resize(random() % 1500);
            for (auto& byte : datagram)
              byte = static_cast<std::uint8_t>(random());
            break;
          case 1:
            datagram = testing::AudioDevice::registration_datagram(random());
            break;
          default:
            datagram = testing::AudioDevice::registration_datagram(random());
            datagram.resize(random() % datagram.size());
        }
        boost::system::error_code ignored;
        sender.send_to(asio::buffer(datagram), udp_target, 0, ignored);
      }
    }
    flood_done = true;
  });
  // The device reads its stream the whole time, and it goes on without a gap in numbering.
  int frames_during = 0;
  while (!flood_done || frames_during < 50) {
    const auto frame = device.read_frame_of(1);
    EXPECT_EQ(frame.sequence(), last_sequence + 1);
    last_sequence = frame.sequence();
    ++frames_during;
  }
  flood.join();
  flooding = false;
  sampler.join();

  EXPECT_EQ(connections.size(), 2000u);
  EXPECT_LE(most.load(), kMaxAudioSessions);
  EXPECT_LE(server.hub()->sessions(), kMaxAudioSessions);
  // Streams for the flood were never held beyond the sessions' bound.
  if (!testing::kSanitizerHeap)
    EXPECT_LT(testing::peak_rss_kib() - peak_before, 64 * 1024);

  // The flood's sessions end with their connections; the device's stream remains.
  connections.clear();
  EXPECT_TRUE(testing::eventually([&] { return server.hub()->sessions() == 1; }, 120s));
  EXPECT_EQ(device.read_frame_of(1).sequence(), last_sequence + 1);
  block_on(server.sync(Json::object()));
}

// 64 connections from one host that never read (nor send a hello) once held every place
// for as long as they stayed open. A host holds a few places now, and a session whose device
// takes none of its stream for seconds ends.
TEST(AudioFlood, IdleConnectionsThatNeverReadLockNoDeviceOut) {
  testing::PrivatePulseServer pulse;
  pulse.add_default_sink("ostrel_audio");
  AudioServer server(0);
  ASSERT_TRUE(block_on(server.sync(Json::parse(R"({"b":[{"buttonKind":"relay"}]})"))));
  const auto port = server.tcp_port();
  testing::TonePlayer tone("ostrel_audio", 48000, 2, 1000, 0.3);  // silence is not sent
  testing::reset_peak_rss();
  const long peak_before = testing::peak_rss_kib();

  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 64; ++i) {
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.2"), 0));
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    idle.push_back(std::move(socket));
  }
  EXPECT_LE(server.hub()->sessions(), kMaxAudioSessionsPerAddress);

  // A device of another host is served while the flood's connections stay open.
  const auto flood_began = std::chrono::steady_clock::now();
  testing::AudioDevice device(port, "127.0.0.1");
  device.send_hello(0, kPcm, 0);
  ASSERT_TRUE(device.read_header_v2());
  device.read_frame_of(1);
  RecordProperty("device_served_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - flood_began)
                                      .count()));

  // The flood's sessions, whose sockets take nothing, end; the connections are still open.
  EXPECT_TRUE(testing::eventually([&] { return server.hub()->sessions() == 1; }, 120s));
  EXPECT_EQ(idle.size(), 64u);
  EXPECT_EQ(device.read_frame_of(1).type, 1);
  if (!testing::kSanitizerHeap)
    EXPECT_LT(testing::peak_rss_kib() - peak_before, 32 * 1024);
  block_on(server.sync(Json::object()));
}

TEST(AudioFlood, RunningOutOfDescriptorsDoesNotEndTheListener) {
  testing::PrivatePulseServer pulse;
  AudioServer server(0);
  ASSERT_TRUE(block_on(server.sync(Json::parse(R"({"b":[{"buttonKind":"relay"}]})"))));
  const tcp::endpoint target(asio::ip::address_v4::loopback(), server.tcp_port());

  // A few descriptors above what is open now: the flood takes them all, on both of its ends.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const auto open_now =
      static_cast<rlim_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
  rlimit tight = saved;
  tight.rlim_cur = open_now + 40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  asio::io_context io;
  std::vector<tcp::socket> connections;
  bool exhausted = false;
  for (int i = 0; i < 200 && !exhausted; ++i) {
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(target, error);
    exhausted = error == asio::error::no_descriptors;
    if (!error)
      connections.push_back(std::move(socket));
  }
  // The listener meets a failed accept once a connection waits for it with no descriptor left.
  // The flood's sessions end unheard and give theirs back: each time, one goes to one more
  // connection and the rest are held, until the listener has counted a failed accept.
  std::vector<UniqueFd> held;
  const auto hold_free_descriptors = [&] {
    for (UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); fd.valid();
         fd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)))
      held.push_back(std::move(fd));
  };
  const bool accept_failed = testing::eventually(
      [&] {
        const std::size_t held_before = held.size();
        hold_free_descriptors();
        if (held.size() > held_before) {
          held.pop_back();
          tcp::socket socket(io);
          boost::system::error_code error;
          socket.open(tcp::v4(), error);
          hold_free_descriptors();
          if (!error)
            socket.connect(target, error);
          if (!error)
            connections.push_back(std::move(socket));
        }
        return server.hub()->failed_accepts() > 0;
      },
      120s);
  held.clear();
  connections.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(exhausted);
  EXPECT_TRUE(accept_failed);

  // A device is served again: at once, or once the flood's last connections (still queued for
  // the listener) have come and gone from their places.
  const auto served = [&] {
    try {
      testing::AudioDevice device(server.tcp_port());
      device.send_hello(0, kPcm, 0);
      return device.read_header_v2().has_value();
    } catch (const std::exception&) {
      return false;  // refused while the places were full
    }
  };
  EXPECT_TRUE(testing::eventually(served, 180s));
  block_on(server.sync(Json::object()));
}

}  // namespace
}  // namespace ostrel
