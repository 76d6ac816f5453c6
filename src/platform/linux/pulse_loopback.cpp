/*
 * Records what the default output plays by reading its monitor source through a PulseAudio main
 * loop that is iterated by hand. open() connects, finds the default sink and its monitor, starts
 * the record stream and then subscribes to server changes. run() iterates the same loop, so
 * blocks, errors and default-sink changes arrive as callbacks on its thread. All of them share one
 * State, whose address is their userdata and must stay fixed while the stream and context live.
 * stop() ends run() through an atomic flag and a wakeup.
 */
#include "platform/audio_loopback.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <optional>

namespace ostrel {

struct AudioLoopback::State {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  LoopbackFormat format;
  std::string sink;  // the default sink being recorded
  std::atomic<bool> stopping{false};
  const DataHandler* on_data = nullptr;
  const ErrorHandler* on_error = nullptr;

  // Goes from user to used: the stream belongs to the context, and the context runs on the loop.
  // The null checks let a State that open() filled only partly be destroyed.
  ~State() {
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop)
      pa_mainloop_free(loop);
  }

  std::string context_error() const { return pa_strerror(pa_context_errno(context)); }

  // Runs the loop until `done` holds or the context fails.
  template <class Done>
  bool iterate_until(Done done) {
    // The callbacks that make `done` true run inside pa_mainloop_iterate, which blocks until there
    // is something to dispatch. Testing `done` first avoids blocking for an answer already
    // received.
    while (!done()) {
      const auto state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(state))
        return false;
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
        return false;
    }
    return true;
  }

  void report(const std::string& text) const {
    if (on_error && *on_error)
      (*on_error)(text);
  }
};

namespace {

struct SinkQuery {
  bool done = false;
  bool found = false;
  pa_sample_spec spec{};
  std::string monitor;
};

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* query = static_cast<SinkQuery*>(userdata);
  // A nonzero eol ends the list, or reports an error when negative. For an unknown sink `found`
  // stays false and sink_info returns nothing.
  if (eol != 0) {
    query->done = true;
    return;
  }
  if (info && !query->found) {
    query->found = true;
    query->spec = info->sample_spec;
    query->monitor = info->monitor_source_name ? info->monitor_source_name : "";
  }
}

struct ServerQuery {
  bool done = false;
  std::string default_sink;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<ServerQuery*>(userdata);
  if (info && info->default_sink_name)
    query->default_sink = info->default_sink_name;
  // Set even without info, so the wait in default_sink ends; the name is then empty, which open()
  // reports as no default output.
  query->done = true;
}

std::optional<std::string> default_sink(AudioLoopback::State& s) {
  ServerQuery query;
  pa_operation* op = pa_context_get_server_info(s.context, on_server_info, &query);
  if (!op)
    return std::nullopt;
  // The callback writes into `query` on this stack frame, so the answer is awaited here.
  const bool ok = s.iterate_until([&] { return query.done; });
  pa_operation_unref(op);
  if (!ok)
    return std::nullopt;
  return query.default_sink;
}

std::optional<SinkQuery> sink_info(AudioLoopback::State& s, const std::string& name) {
  SinkQuery query;
  pa_operation* op =
      pa_context_get_sink_info_by_name(s.context, name.c_str(), on_sink_info, &query);
  if (!op)
    return std::nullopt;
  const bool ok = s.iterate_until([&] { return query.done; });
  pa_operation_unref(op);
  if (!ok || !query.found)
    return std::nullopt;
  return query;
}

void on_stream_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* s = static_cast<AudioLoopback::State*>(userdata);
  const void* data = nullptr;
  std::size_t length = 0;
  // Peeking does not consume: each fragment, a hole included, must be dropped before the next
  // peek, but an empty buffer must not be. The bytes handed to on_data are valid only until that
  // drop, so a handler that keeps them has to copy.
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &data, &length) < 0) {
      s->report(s->context_error());
      return;
    }
    if (length == 0)
      return;
    // A hole (data == nullptr) carries no samples: nothing is delivered for it.
    if (data && s->on_data && *s->on_data)
      (*s->on_data)({static_cast<const std::uint8_t*>(data), length});
    pa_stream_drop(stream);
  }
}

void on_move_done(pa_context* context, int success, void* userdata) {
  if (!success)
    static_cast<AudioLoopback::State*>(userdata)->report(pa_strerror(pa_context_errno(context)));
}

void on_new_default(pa_context*, const pa_server_info* info, void* userdata) {
  auto* s = static_cast<AudioLoopback::State*>(userdata);
  // Server events also come for changes other than the default sink; comparing names avoids a
  // needless move.
  if (!info || !info->default_sink_name || s->sink == info->default_sink_name || !s->stream)
    return;
  s->sink = info->default_sink_name;
  const std::string monitor = s->sink + ".monitor";
  // Pulse converts to the stream's format, so devices keep the stream they negotiated.
  pa_operation* op = pa_context_move_source_output_by_name(
      s->context, pa_stream_get_index(s->stream), monitor.c_str(), on_move_done, s);
  if (op)
    pa_operation_unref(op);
}

void on_server_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t,
                     void* userdata) {
  // The event value packs the facility together with the kind of change, so it is masked before
  // comparing. The event does not carry the new default's name, which is why the server is asked
  // for it.
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER)
    return;
  pa_operation* op = pa_context_get_server_info(context, on_new_default, userdata);
  if (op)
    pa_operation_unref(op);
}

}  // namespace

// The flag in LoopbackError is true when the server connection, the default output or its monitor
// is not to be had, and false for other failures. The State is owned from the start, so every
// early return releases what was created up to then.
Expected<std::unique_ptr<AudioLoopback>, LoopbackError> AudioLoopback::open(unsigned block_ms) {
  auto state = std::make_unique<State>();
  State& s = *state;
  const auto failed = [](std::string text) {
    return Unexpected(LoopbackError{false, std::move(text)});
  };
  s.loop = pa_mainloop_new();
  if (!s.loop)
    return failed("cannot create the PulseAudio main loop");
  s.context = pa_context_new(pa_mainloop_get_api(s.loop), "Ostrel Companion");
  if (!s.context)
    return failed("cannot create the PulseAudio context");
  if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return Unexpected(LoopbackError{true, s.context_error()});
  if (!s.iterate_until([&] { return pa_context_get_state(s.context) == PA_CONTEXT_READY; }))
    return Unexpected(LoopbackError{true, s.context_error()});

  const auto sink = default_sink(s);
  if (!sink)
    return failed(s.context_error());
  if (sink->empty())
    return Unexpected(LoopbackError{true, "no default output"});
  const auto info = sink_info(s, *sink);
  if (!info || info->monitor.empty())
    return Unexpected(LoopbackError{true, "the default output has no monitor"});
  s.sink = *sink;

  pa_sample_spec spec = info->spec;
  s.format.float32 = spec.format == PA_SAMPLE_FLOAT32LE || spec.format == PA_SAMPLE_FLOAT32BE;
  // Consumers see only little-endian float or 16-bit samples; the server converts other formats,
  // such as 24-bit, to 16-bit. Rate and channels stay those of the sink.
  spec.format = s.format.float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
  s.format.rate = spec.rate;
  s.format.channels = spec.channels;
  if (spec.channels == 0)
    return failed("channel count must be at least 1");
  if (spec.rate == 0)
    return failed("sample rate must be at least 1 Hz");

  s.stream = pa_stream_new(s.context, "Ostrel audio stream", &spec, nullptr);
  if (!s.stream)
    return failed(s.context_error());
  pa_stream_set_read_callback(s.stream, on_stream_read, &s);
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);  // -1: the server's choice
  // Fragment size sets how much audio comes per block: 20 ms of 48000 Hz stereo float is 960
  // frames of 8 bytes, 7680 bytes.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(block_ms * 1000ULL, &spec));
  const auto flags = PA_STREAM_ADJUST_LATENCY;
  if (pa_stream_connect_record(s.stream, info->monitor.c_str(), &attr, flags) < 0)
    return failed(s.context_error());
  // A stream can fail while its context stays good, so the wait also ends on a bad stream state,
  // and the state is tested again afterwards.
  const bool ready = s.iterate_until([&] {
    const auto st = pa_stream_get_state(s.stream);
    return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
  });
  if (!ready || pa_stream_get_state(s.stream) != PA_STREAM_READY)
    return failed(s.context_error());

  // Subscribed last, because a move needs the index of a connected stream.
  pa_context_set_subscribe_callback(s.context, on_server_event, &s);
  pa_operation* op = pa_context_subscribe(s.context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
  if (op)
    pa_operation_unref(op);
  return std::unique_ptr<AudioLoopback>(new AudioLoopback(std::move(state)));
}

AudioLoopback::AudioLoopback(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioLoopback::~AudioLoopback() = default;

const LoopbackFormat& AudioLoopback::format() const {
  return state_->format;
}

void AudioLoopback::run(const DataHandler& on_data, const ErrorHandler& on_error) {
  State& s = *state_;
  // The handlers are borrowed for the length of this call and cleared before it returns; callbacks
  // test for null because open() iterates the loop without any.
  s.on_data = &on_data;
  s.on_error = &on_error;
  while (!s.stopping.load()) {
    if (pa_mainloop_iterate(s.loop, 1, nullptr) < 0 ||
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(s.context))) {
      s.report(s.context_error());  // the server went away: no more blocks will come
      break;
    }
  }
  s.on_data = nullptr;
  s.on_error = nullptr;
}

void AudioLoopback::stop() {
  // The flag goes first: woken before it was set, run() could see false and block again. Nothing
  // resets it, so a later run() returns at once.
  state_->stopping.store(true);
  pa_mainloop_wakeup(state_->loop);
}

}  // namespace ostrel
