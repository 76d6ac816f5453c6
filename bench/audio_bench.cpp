// Audio streaming figures, each beside a reference from the same run:
//  - Opus encode CPU for one stereo 48 kHz stream, against `opusenc` on the same PCM;
//  - capture to wire: from the capture handing a block with a click to the sessions until a
//    device on loopback TCP has the frame holding it, against the goal of one frame + 2 ms;
//  - the companion's CPU with 8 listening devices against one;
//  - idle: no device listening, the capture is stopped and the process costs (next to) nothing.
// Runs in one process with the real audio server and a private PulseAudio with a null sink.
//   ostrel_audio_bench [--seconds N]   (N: PCM length encoded, default 60)

#include <opus/opus.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "audio/audio_capture.hpp"
#include "audio/audio_server.hpp"
#include "audio/quality_control.hpp"
#include "bench_table.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/audio_device.hpp"
#include "support/pulse_server.hpp"

extern char** environ;

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 48000;
constexpr int kChannels = 2;
constexpr std::uint8_t kOpus = 1;
constexpr int kComplexity = 9;  // the sessions' starting complexity
constexpr std::uint8_t kLevel = 1;
constexpr int kClickPeriod = 300;  // ms between clicks

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Music-like stereo: a few drifting partials, a beat and a little noise.
std::vector<std::int16_t> test_signal(int seconds) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds) * kRate * kChannels);
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0, 0.02);
  for (std::size_t i = 0; i < pcm.size() / kChannels; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beat = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 2 * t);
    double left = 0.2 * std::sin(2 * std::numbers::pi * (220 + 20 * std::sin(t)) * t) +
                  0.1 * beat * std::sin(2 * std::numbers::pi * 660 * t) + noise(random);
    double right = 0.2 * std::sin(2 * std::numbers::pi * (330 + 15 * std::cos(t)) * t) +
                   0.1 * beat * std::sin(2 * std::numbers::pi * 1320 * t) + noise(random);
    pcm[2 * i] = static_cast<std::int16_t>(std::clamp(left, -1.0, 1.0) * 32767);
    pcm[2 * i + 1] = static_cast<std::int16_t>(std::clamp(right, -1.0, 1.0) * 32767);
  }
  return pcm;
}

// Our side: the encoder set up as a session sets it up, every 20 ms frame encoded.
double our_encode_seconds(const std::vector<std::int16_t>& pcm) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
  const QualityProfile profile = quality_profile(false, kLevel);
  apply_quality_profile(encoder, kChannels, profile, 0);
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(kComplexity));
  const std::size_t frame = kRate / 1000 * profile.frame_ms;
  std::vector<unsigned char> packet(4000);
  std::size_t bytes = 0;
  const double before = thread_cpu_seconds();
  for (std::size_t at = 0; at + frame * kChannels <= pcm.size(); at += frame * kChannels)
    bytes += static_cast<std::size_t>(
        std::max(0, opus_encode(encoder, pcm.data() + at, static_cast<int>(frame), packet.data(),
                                static_cast<opus_int32>(packet.size()))));
  const double spent = thread_cpu_seconds() - before;
  opus_encoder_destroy(encoder);
  if (bytes == 0)
    throw std::runtime_error("nothing encoded");
  return spent;
}

// The peer: opusenc on the same PCM with the same bitrate, complexity and frame size; its
// CPU from the kernel's account of the child.
double opusenc_seconds(const std::filesystem::path& raw, const std::filesystem::path& out) {
  const QualityProfile profile = quality_profile(false, kLevel);
  std::vector<std::string> args = {"opusenc",
                                   "--quiet",
                                   "--raw",
                                   "--raw-rate",
                                   "48000",
                                   "--raw-chan",
                                   "2",
                                   "--raw-bits",
                                   "16",
                                   "--bitrate",
                                   std::to_string(profile.bitrate / 1000),
                                   "--comp",
                                   std::to_string(kComplexity),
                                   "--framesize",
                                   std::to_string(profile.frame_ms),
                                   raw.string(),
                                   out.string()};
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "opusenc", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("opusenc is not installed (scripts/install-deps.sh)");
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("opusenc failed");
  const auto seconds = [](const timeval& v) { return v.tv_sec + v.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Plays silence with a short loud burst every `period` into the sink, from its own thread.
class ClickPlayer {
 public:
  ClickPlayer(const std::string& sink, std::chrono::milliseconds period) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, kChannels};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = kRate / 100 * kChannels * 2;  // 10 ms queued: clicks leave on time
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "ostrel bench", PA_STREAM_PLAYBACK, sink.c_str(), "clicks",
                            &spec, nullptr, &attr, &error);
    if (!stream_)
      throw std::runtime_error(std::string("pa_simple_new: ") + pa_strerror(error));
    thread_ = std::thread([this, blocks = period.count() / 10] {
      std::vector<std::int16_t> silence(kRate / 100 * kChannels, 0);
      std::vector<std::int16_t> burst(kRate / 100 * kChannels);
      for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<std::int16_t>(
            12000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i / 2) / kRate));
      int ignored = 0;
      for (long block = 0; !stop_.load(); ++block) {
        const auto& data = block % blocks == 0 ? burst : silence;
        if (pa_simple_write(stream_, data.data(), data.size() * 2, &ignored) < 0)
          break;
      }
    });
  }
  ~ClickPlayer() {
    stop_ = true;
    thread_.join();
    pa_simple_free(stream_);
  }

 private:
  pa_simple* stream_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool loud(const std::int16_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::abs(samples[i]) > 4000)
      return true;
  }
  return false;
}

// Onsets of sound after silence, as (arrival time) for each click, in order.
class OnsetLog {
 public:
  void feed(bool sounding, Clock::time_point at) {
    std::lock_guard guard(lock_);
    if (sounding && !was_sounding_)
      onsets_.push_back(at);
    was_sounding_ = sounding;
  }
  std::vector<Clock::time_point> onsets() {
    std::lock_guard guard(lock_);
    return onsets_;
  }

 private:
  std::mutex lock_;
  bool was_sounding_ = true;  // the first onset counts only after some silence
  std::vector<Clock::time_point> onsets_;
};

struct LatencyFigures {
  double median_ms = 0;
  double p95_ms = 0;
  double frame_ms = 0;
};

LatencyFigures capture_to_wire(AudioServer& server, int clicks) {
  // The capture's own view: a subscriber like the sessions, noting when each block arrives.
  auto subscription = subscribe_capture();
  if (!subscription)
    throw std::runtime_error("capture: " + subscription.error());
  OnsetLog captured, delivered;
  std::atomic<bool> stop{false};
  auto chunks = std::make_shared<BroadcastReceiver>(std::move(subscription->chunks));
  std::thread observer([&] {
    while (!stop) {
      auto item = block_on(chunks->recv());
      if (item.kind == BroadcastItem::Kind::closed)
        break;
      if (item.kind != BroadcastItem::Kind::text)
        continue;
      const auto now = Clock::now();
      captured.feed(
          loud(reinterpret_cast<const std::int16_t*>(item.text->data()), item.text->size() / 2),
          now);
    }
  });
  testing::AudioDevice device(server.tcp_port());
  device.send_hello(0, 2 /*PCM: the frame is the samples, no decoder in the way*/, kLevel);
  const auto header = device.read_header_v2();
  if (!header)
    throw std::runtime_error("no stream header");
  LatencyFigures figures;
  figures.frame_ms = header->frame_ms;
  {
    ClickPlayer player("ostrel_bench", std::chrono::milliseconds(kClickPeriod));
    while (delivered.onsets().size() < static_cast<std::size_t>(clicks) + 1) {
      const auto frame = device.read_frame_of(1);
      const auto audio = frame.audio();
      delivered.feed(loud(reinterpret_cast<const std::int16_t*>(audio.data()), audio.size() / 2),
                     Clock::now());
    }
  }
  stop = true;
  release_capture(subscription->lease);
  chunks->close();
  observer.join();
  const auto from = captured.onsets();
  const auto to = delivered.onsets();
  // Each click the device heard, against the nearest click the capture handed over (within
  // half a period, so a click lost to a lagging session shifts no pair). The observer is one
  // more subscriber woken like the sessions: it may note a click after the device already has
  // it, a delay below what it can see, counted as 0. The first click may be partial.
  const auto half_period = std::chrono::milliseconds(kClickPeriod) / 2;
  std::vector<double> delays;
  for (std::size_t i = 1; i < to.size(); ++i) {
    const auto after = std::lower_bound(from.begin(), from.end(), to[i]);
    auto nearest = from.end();
    if (after != from.end())
      nearest = after;
    if (after != from.begin() && (nearest == from.end() || to[i] - *(after - 1) < *nearest - to[i]))
      nearest = after - 1;
    if (nearest == from.end())
      continue;
    const auto delay = to[i] - *nearest;
    if (delay > half_period || -delay > half_period)
      continue;
    delays.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(delay).count()));
  }
  std::sort(delays.begin(), delays.end());
  if (delays.empty())
    throw std::runtime_error("no clicks measured");
  figures.median_ms = delays[delays.size() / 2];
  figures.p95_ms = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
  return figures;
}

// The whole process's CPU per second of wall time while `devices` Opus devices listen.
double listening_cpu(AudioServer& server, int devices, std::chrono::seconds window) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> ready{0};
  for (int i = 0; i < devices; ++i) {
    readers.emplace_back([&, i] {
      // Each phone from an address of its own, as phones on a network are.
      testing::AudioDevice device(server.tcp_port(), "127.0.1." + std::to_string(i + 1));
      device.send_hello(0, kOpus, kLevel);
      if (!device.read_header_v2())
        return;
      device.read_frame_of(1);
      ++ready;
      while (!stop)
        device.read_frame_of(1);
    });
  }
  while (ready.load() < devices)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the sessions' start
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(window);
  const double cpu = process_cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  stop = true;
  for (auto& reader : readers)
    reader.join();
  return cpu / wall;
}

int run(int seconds) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("ostrel-audio-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto pcm = test_signal(seconds);
  std::ofstream(dir / "in.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(pcm.data()),
             static_cast<std::streamsize>(pcm.size() * 2));

  // Best of three for each, alternating, so both see the same machine.
  double ours = 1e9, peer = 1e9;
  for (int round = 0; round < 3; ++round) {
    ours = std::min(ours, our_encode_seconds(pcm));
    peer = std::min(peer, opusenc_seconds(dir / "in.raw", dir / "out.opus"));
  }
  bench::Table encode({"companion", "opusenc"});
  encode.add("CPU ms per second of stereo 48 kHz audio, Opus 96 kbit/s",
             {ours * 1000 / seconds, peer * 1000 / seconds}, false);
  std::cout << "### Opus encode (goal: ratio at most 1.10)\n";
  encode.print(std::cout);

  testing::PrivatePulseServer pulse;
  pulse.add_default_sink("ostrel_bench");
  AudioServer server(0);
  if (auto started = block_on(server.sync(Json::parse(R"({"b":{"buttonKind":"relay"}})")));
      !started)
    throw std::runtime_error(started.error());

  const auto latency = capture_to_wire(server, 30);
  bench::Table wire({"companion", "goal (frame + 2 ms)"});
  wire.add("capture to wire, median ms", {latency.median_ms, latency.frame_ms + 2}, false);
  wire.add("capture to wire, p95 ms", {latency.p95_ms, latency.frame_ms + 2}, false);
  std::cout << "\n### Capture to wire (" << latency.frame_ms << " ms frames)\n";
  wire.print(std::cout);

  {
    testing::TonePlayer tone("ostrel_bench", kRate, kChannels, 440, 0.3);
    const double one = listening_cpu(server, 1, std::chrono::seconds(5));
    const double eight = listening_cpu(server, 8, std::chrono::seconds(5));
    bench::Table phones({"8 phones", "1 phone"});
    phones.add("process CPU ms per s while streaming Opus", {eight * 1000, one * 1000}, false);
    std::cout << "\n### Several phones (goal: ratio at most 8)\n";
    phones.print(std::cout);
  }

  // Nobody listens: the capture stops; what the process costs then.
  while (capture_subscriber_count().load() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string recordings = pulse.pactl({"list", "short", "source-outputs"});
  const double cpu_before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double idle = (process_cpu_seconds() - cpu_before) / 3;
  std::cout << "\n### Idle, no phone listening\n"
            << "capture stopped: " << (recordings.empty() ? "yes" : "no (" + recordings + ")")
            << "; process CPU " << std::fixed << std::setprecision(2) << idle * 1000
            << " ms per s\n";
  block_on(server.sync(Json::object()));
  fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    return ostrel::run(seconds);
  } catch (const std::exception& error) {
    std::cerr << "audio bench: " << error.what() << "\n";
    return 1;
  }
}
