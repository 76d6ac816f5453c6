#pragma once
// Records what the default output plays: the monitor source of PulseAudio's default sink, in
// the sink's own rate and channel count. When the default sink changes (a headset plugged
// in) the recording moves to the new sink's monitor; the format stays that of the start.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/expected.hpp"

namespace ostrel {

struct LoopbackFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;  // of the device; callers may keep fewer
  bool float32 = false;        // else signed 16-bit
};

// Why a loopback could not start. `no_output` means there is no default output at all.
struct LoopbackError {
  bool no_output = false;
  std::string text;
};

class AudioLoopback {
 public:
  // Blocks with interleaved samples in the format, whole frames only.
  using DataHandler = std::function<void(std::span<const std::uint8_t>)>;
  // Failures while recording; the recording goes on.
  using ErrorHandler = std::function<void(const std::string&)>;

  // Connects and starts recording; `block_ms` is the size of the blocks asked for.
  static Expected<std::unique_ptr<AudioLoopback>, LoopbackError> open(unsigned block_ms);
  ~AudioLoopback();
  AudioLoopback(const AudioLoopback&) = delete;
  AudioLoopback& operator=(const AudioLoopback&) = delete;

  const LoopbackFormat& format() const;
  // Delivers blocks on the calling thread until stop() is called (from any thread) or the
  // server goes away (reported through on_error).
  void run(const DataHandler& on_data, const ErrorHandler& on_error);
  void stop();

  struct State;

 private:
  explicit AudioLoopback(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel
