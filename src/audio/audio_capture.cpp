#include "audio/audio_capture.hpp"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include "audio/fill_text.hpp"

#include "audio/level_normaliser.hpp"
#include "audio/now_playing.hpp"
#include "core/app_prefs.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/process_wide.hpp"
#include "core/task_condition.hpp"
#include "platform/audio_loopback.hpp"

namespace ostrel {

namespace {

constexpr unsigned kBlockMs = 10;

// The stop message to a capture thread, and the recording it interrupts once it has one.
struct StopSignal {
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;
  AudioLoopback* loopback = nullptr;

  void stop() {
    std::lock_guard guard(lock);
    stopped = true;
    if (loopback)
      loopback->stop();
    changed.notify_all();
  }
};

struct CaptureRun {
  std::shared_ptr<StopSignal> stop;
  BroadcastSender chunks;
  std::uint64_t generation = 0;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};

struct CaptureSlot {
  std::mutex lock;
  std::optional<CaptureRun> run;
  unsigned subscribers = 0;
  std::uint64_t next_generation = 0;
};

CaptureSlot& capture_slot() {
  static ProcessWide<CaptureSlot> slot;
  return slot.get();
}

struct CaptureFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};
using CaptureReport = Expected<CaptureFormat>;

std::uint64_t seconds_since_start() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count());
}

void on_capture_error(CaptureErrorThrottle& throttle, const std::string& text) {
  const auto [count, logged] = throttle.record(seconds_since_start());
  if (logged)
    write_log("error", "audio", fill("capture error: {} ({} so far)", text, count));
}

void run_capture_thread(std::promise<CaptureReport> report, BroadcastSender chunks,
                        std::shared_ptr<StopSignal> stop, std::uint64_t generation) {
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), std::string("ostrel-audio-capture").substr(0, 15).c_str());
  auto opened = AudioLoopback::open(kBlockMs);
  if (!opened) {
    const auto& error = opened.error();
    report.set_value(fail(error.no_output ? format_keyed_error("native.audioNoOutput", "")
                                          : format_keyed_error("native.audioCapture", error.text)));
    return;
  }
  auto loopback = std::move(*opened);
  const LoopbackFormat format = loopback->format();
  const auto published = static_cast<std::uint16_t>(std::min<unsigned>(format.channels, 2));
  auto normaliser = new_level_normaliser(format.rate, published);
  {
    std::lock_guard guard(stop->lock);
    stop->loopback = loopback.get();
  }
  report.set_value(CaptureFormat{format.rate, published});

  // The error count starts again with each run; the callbacks all come on this thread.
  CaptureErrorThrottle throttle;
  const AudioLoopback::DataHandler on_data = [&](std::span<const std::uint8_t> block) {
    auto samples = convert_capture_block(block, format.float32, format.channels, published);
    if (samples.empty())
      return;
    process_levels(normaliser, {reinterpret_cast<std::uint8_t*>(samples.data()), samples.size()},
                   audio_normalize_flag().load());
    chunks.send(std::make_shared<const std::string>(std::move(samples)));
  };
  const AudioLoopback::ErrorHandler on_error = [&](const std::string& text) {
    on_capture_error(throttle, text);
  };
  {
    std::unique_lock guard(stop->lock);
    if (!stop->stopped) {
      guard.unlock();
      loopback->run(on_data, on_error);
      guard.lock();
    }
    // The recording may end on its own (the sound server went away): wait for the stop.
    stop->changed.wait(guard, [&] { return stop->stopped; });
    stop->loopback = nullptr;
  }
  loopback.reset();

  auto& slot = capture_slot();
  std::lock_guard guard(slot.lock);
  if (slot.run && slot.run->generation == generation) {
    slot.run.reset();
    slot.subscribers = 0;
    capture_subscriber_count().store(0);
  }
}

}  // namespace

std::atomic<unsigned>& capture_subscriber_count() {
  static ProcessWide<std::atomic<unsigned>> count(0u);
  return count.get();
}

namespace {
TaskCondition& capture_subscriptions() {
  static ProcessWide<TaskCondition> subscriptions;
  return subscriptions.get();
}
}  // namespace

Task<void> until_capture_subscribed() {
  co_await capture_subscriptions().wait_until([] { return capture_subscriber_count().load() > 0; });
}

Expected<CaptureSubscription> subscribe_capture() {
  auto& slot = capture_slot();
  std::unique_lock guard(slot.lock);
  if (slot.run) {
    ++slot.subscribers;
  } else {
    auto chunks = BroadcastSender::create(kCaptureChunkSlots);
    auto stop = std::make_shared<StopSignal>();
    const std::uint64_t generation = ++slot.next_generation;
    std::promise<CaptureReport> report;
    auto reported = report.get_future();
    try {
      std::thread(run_capture_thread, std::move(report), chunks, stop, generation).detach();
    } catch (const std::system_error& error) {
      return fail(format_keyed_error("native.audioCapture", error.code().message()));
    }
    CaptureReport format =
        fail(format_keyed_error("native.audioCapture", "receiving on a closed channel"));
    try {
      format = reported.get();
    } catch (const std::future_error&) {
      // The thread ended without a report: the text above stands.
    }
    if (!format)
      return fail(std::move(format.error()));
    slot.run =
        CaptureRun{std::move(stop), std::move(chunks), generation, format->rate, format->channels};
    slot.subscribers = 1;
  }
  capture_subscriber_count().store(slot.subscribers);
  CaptureSubscription joined{slot.run->chunks.subscribe(), slot.run->generation, slot.run->rate,
                             slot.run->channels};
  guard.unlock();  // the waiters' signals have guards of their own, never taken inside this one
  capture_subscriptions().notify_all();
  request_now_playing_refresh();
  return joined;
}

void release_capture(std::uint64_t lease) {
  auto& slot = capture_slot();
  std::lock_guard guard(slot.lock);
  if (!slot.run || slot.run->generation != lease)
    return;
  if (slot.subscribers > 0)
    --slot.subscribers;
  capture_subscriber_count().store(slot.subscribers);
  if (slot.subscribers == 0) {
    slot.run->stop->stop();
    slot.run.reset();
  }
}

std::string convert_capture_block(std::span<const std::uint8_t> block, bool float32,
                                  unsigned device_channels, unsigned published_channels) {
  const std::size_t sample_bytes = float32 ? 4 : 2;
  if (device_channels == 0)
    return {};
  const std::size_t frames = block.size() / sample_bytes / device_channels;
  const unsigned kept = std::min(published_channels, device_channels);
  std::string out(frames * kept * 2, '\0');
  for (std::size_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < kept; ++c) {
      const std::uint8_t* in = block.data() + (f * device_channels + c) * sample_bytes;
      std::int16_t value;
      if (float32) {
        float sample;
        std::memcpy(&sample, in, 4);
        value = std::isnan(sample)
                    ? 0
                    : static_cast<std::int16_t>(std::clamp(sample * 32768.0f, -32768.0f, 32767.0f));
      } else {
        value = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[0] | (in[1] << 8)));
      }
      const auto bits = static_cast<std::uint16_t>(value);
      out[(f * kept + c) * 2] = static_cast<char>(bits & 0xFF);
      out[(f * kept + c) * 2 + 1] = static_cast<char>(bits >> 8);
    }
  }
  return out;
}

std::pair<std::uint64_t, bool> CaptureErrorThrottle::record(std::uint64_t second) {
  ++count_;
  if (last_logged_ == second)
    return {count_, false};
  last_logged_ = second;
  return {count_, true};
}

}  // namespace ostrel
