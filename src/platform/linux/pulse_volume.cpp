#include "platform/linux/pulse_volume.hpp"

#include "core/product.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace ostrel {

namespace {

constexpr const char* kDefaultSink = "@DEFAULT_SINK@";
// A server that accepts the connection but never answers must not hold the caller forever.
constexpr auto kPatience = std::chrono::seconds(5);

struct MainloopFree {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextClose {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct OperationUnref {
  void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
using Operation = std::unique_ptr<pa_operation, OperationUnref>;

struct SinkState {
  bool done = false;
  bool found = false;
  pa_cvolume volume{};
  bool muted = false;
};

void on_default_sink_volume(pa_context* /*context*/, const pa_sink_info* info, int eol,
                            void* data) {
  auto& state = *static_cast<SinkState*>(data);
  if (eol != 0 || !info) {
    state.done = true;
    return;
  }
  state.found = true;
  state.volume = info->volume;
  state.muted = info->mute != 0;
}

struct SuccessState {
  bool done = false;
  bool ok = false;
};

void on_success(pa_context* /*context*/, int success, void* data) {
  auto& state = *static_cast<SuccessState*>(data);
  state.done = true;
  state.ok = success != 0;
}

// One connection to the server, driven by its own main loop on the calling thread.
class PulseClient {
 public:
  // Connects to the server the environment names (PULSE_SERVER, else the user's own).
  static Expected<PulseClient, std::string> connect() {
    PulseClient client;
    client.loop_.reset(pa_mainloop_new());
    if (!client.loop_)
      return fail("cannot create a main loop");
    client.context_.reset(
        pa_context_new(pa_mainloop_get_api(client.loop_.get()), std::string(kDisplayName).c_str()));
    if (!client.context_)
      return fail("cannot create a context");
    pa_context* context = client.context_.get();
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail(client.error_text());
    const bool settled = client.run_until([context] {
      return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
             pa_context_get_state(context) == PA_CONTEXT_READY;
    });
    if (!settled)
      return fail("Timeout");
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
      return fail(client.error_text());
    return client;
  }

  Expected<SinkState, std::string> default_sink() {
    SinkState state;
    Operation operation(pa_context_get_sink_info_by_name(context_.get(), kDefaultSink,
                                                         on_default_sink_volume, &state));
    if (!operation)
      return fail(error_text());
    if (!run_until([&state] { return state.done; }))
      return fail("Timeout");
    if (!state.found)
      return fail(error_text());
    return state;
  }

  Status set_default_sink_volume(const pa_cvolume& volume) {
    SuccessState state;
    Operation operation(pa_context_set_sink_volume_by_name(context_.get(), kDefaultSink, &volume,
                                                           on_success, &state));
    if (!operation)
      return fail(error_text());
    if (!run_until([&state] { return state.done; }))
      return fail("Timeout");
    if (!state.ok)
      return fail(error_text());
    return {};
  }

 private:
  PulseClient() = default;

  std::string error_text() const { return pa_strerror(pa_context_errno(context_.get())); }

  template <class Done>
  bool run_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return false;
      if (pa_mainloop_prepare(loop_.get(), static_cast<int>(left.count())) < 0 ||
          pa_mainloop_poll(loop_.get()) < 0 || pa_mainloop_dispatch(loop_.get()) < 0) {
        return false;
      }
    }
    return true;
  }

  // The context goes before the loop it lives on.
  std::unique_ptr<pa_mainloop, MainloopFree> loop_;
  std::unique_ptr<pa_context, ContextClose> context_;
};

}  // namespace

Expected<RawVolume, std::string> PulseVolumeControl::read() {
  auto client = PulseClient::connect();
  if (!client)
    return fail(std::move(client).error());
  auto sink = client->default_sink();
  if (!sink)
    return fail(std::move(sink).error());
  const double percent = 100.0 * pa_cvolume_max(&sink->volume) / PA_VOLUME_NORM;
  return RawVolume{static_cast<float>(std::round(percent)), sink->muted};
}

Status PulseVolumeControl::set_percent(int percent) {
  auto client = PulseClient::connect();
  if (!client)
    return fail("Set volume failed: " + client.error());
  auto sink = client->default_sink();
  if (!sink)
    return fail("Set volume failed: " + sink.error());
  const auto target =
      static_cast<pa_volume_t>(std::lround(static_cast<double>(percent) * PA_VOLUME_NORM / 100.0));
  pa_cvolume volume = sink->volume;
  pa_cvolume_scale(&volume, target);
  if (auto set = client->set_default_sink_volume(volume); !set)
    return fail("Set volume failed: " + set.error());
  return {};
}

}  // namespace ostrel
