#include "support/fake_mpris_player.hpp"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ostrel::testing {

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="PlayPause"/>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
  </interface>
</node>)";

GDBusConnection* connect_to(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) {
    const std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("fake player: no bus: " + text);
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

}  // namespace

struct FakeMprisPlayer::State {
  std::string name;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  std::thread thread;

  mutable std::mutex lock;  // the fields below; read by the bus callbacks on the thread
  FakeTrack track;
  FakeTrack next_track;
  std::string status = "Stopped";
  std::atomic<int> nexts{0};
  std::atomic<int> play_pauses{0};
  std::atomic<int> previouses{0};
  bool busy = false;
  std::condition_variable busy_ended;

  GVariant* metadata() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                          g_variant_new_object_path("/org/ostrel/track/1"));
    g_variant_builder_add(&builder, "{sv}", "xesam:title",
                          g_variant_new_string(track.title.c_str()));
    const gchar* artists[] = {track.artist.c_str(), nullptr};
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
    g_variant_builder_add(&builder, "{sv}", "xesam:album",
                          g_variant_new_string(track.album.c_str()));
    if (!track.art_url.empty())
      g_variant_builder_add(&builder, "{sv}", "mpris:artUrl",
                            g_variant_new_string(track.art_url.c_str()));
    return g_variant_builder_end(&builder);
  }

  GVariant* property(const char* property_name) const {
    std::lock_guard guard(lock);
    if (g_strcmp0(property_name, "PlaybackStatus") == 0)
      return g_variant_new_string(status.c_str());
    return metadata();
  }

  void emit_changed() {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", property("PlaybackStatus"));
    g_variant_builder_add(&changed, "{sv}", "Metadata", property("Metadata"));
    g_dbus_connection_emit_signal(
        connection, nullptr, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", kInterface, &changed, nullptr), nullptr);
  }

  // Runs `job` on the player's thread and waits for it.
  void on_thread(const std::function<void()>& job) {
    std::promise<void> done;
    struct Call {
      const std::function<void()>* job;
      std::promise<void>* done;
    } call{&job, &done};
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          (*c->job)();
          c->done->set_value();
          return G_SOURCE_REMOVE;
        },
        &call);
    done.get_future().wait();
  }
};

namespace {

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto& state = *static_cast<FakeMprisPlayer::State*>(data);
  if (g_strcmp0(method, "Next") == 0) {
    ++state.nexts;
    {
      std::lock_guard guard(state.lock);
      state.track = state.next_track;
      state.status = "Playing";
    }
    state.emit_changed();
  } else if (g_strcmp0(method, "PlayPause") == 0) {
    ++state.play_pauses;
    {
      std::lock_guard guard(state.lock);
      state.status = state.status == "Playing" ? "Paused" : "Playing";
    }
    state.emit_changed();
  } else if (g_strcmp0(method, "Previous") == 0) {
    ++state.previouses;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                 GError**, gpointer data) {
  return static_cast<FakeMprisPlayer::State*>(data)->property(property);
}

const GDBusInterfaceVTable kVtable = {on_method, on_get, nullptr, {}};

void stop_player(std::unique_ptr<FakeMprisPlayer::State>& state) {
  if (!state)
    return;
  {
    std::lock_guard guard(state->lock);
    state->busy = false;
  }
  state->busy_ended.notify_all();
  // From inside the loop: a quit before the loop runs would be lost.
  g_main_context_invoke(
      state->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state->loop);
  if (state->thread.joinable())
    state->thread.join();
  g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
  g_object_unref(state->connection);
  g_main_loop_unref(state->loop);
  g_main_context_unref(state->context);
  state.reset();
}

}  // namespace

FakeMprisPlayer::FakeMprisPlayer(const std::string& bus_address, const std::string& name)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.name = "org.mpris.MediaPlayer2." + name;
  state.connection = connect_to(bus_address);
  std::promise<std::string> ready;
  state.thread = std::thread([&state, &ready] {
    g_main_context_push_thread_default(state.context);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    state.registration = g_dbus_connection_register_object(
        state.connection, kPath, node->interfaces[0], &kVtable, &state, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        state.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", state.name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 answer = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    if (error != nullptr)
      g_error_free(error);
    ready.set_value(state.registration != 0 && answer == 1 ? "" : "cannot own " + state.name);
    g_main_loop_run(state.loop);
    g_dbus_connection_unregister_object(state.connection, state.registration);
    g_main_context_pop_thread_default(state.context);
  });
  if (const std::string failure = ready.get_future().get(); !failure.empty()) {
    stop_player(state_);
    throw std::runtime_error(failure);
  }
}

FakeMprisPlayer::~FakeMprisPlayer() {
  stop_player(state_);
}

void FakeMprisPlayer::set_track(const FakeTrack& track) {
  state_->on_thread([&] {
    {
      std::lock_guard guard(state_->lock);
      state_->track = track;
    }
    state_->emit_changed();
  });
}

void FakeMprisPlayer::set_status(const std::string& status) {
  state_->on_thread([&] {
    {
      std::lock_guard guard(state_->lock);
      state_->status = status;
    }
    state_->emit_changed();
  });
}

void FakeMprisPlayer::set_next_track(const FakeTrack& track) {
  std::lock_guard guard(state_->lock);
  state_->next_track = track;
}

int FakeMprisPlayer::next_calls() const {
  return state_->nexts.load();
}

int FakeMprisPlayer::play_pause_calls() const {
  return state_->play_pauses.load();
}

int FakeMprisPlayer::previous_calls() const {
  return state_->previouses.load();
}

void FakeMprisPlayer::stop_answering() {
  {
    std::lock_guard guard(state_->lock);
    state_->busy = true;
  }
  // The player's thread waits in a job of its own; once it does, nothing else runs there.
  struct Hold {
    State* state;
    std::promise<void> waiting;
  } hold{state_.get(), {}};
  auto waiting = hold.waiting.get_future();
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        auto* held = static_cast<Hold*>(data);
        State& state = *held->state;
        std::unique_lock guard(state.lock);
        held->waiting.set_value();
        state.busy_ended.wait(guard, [&state] { return !state.busy; });
        return G_SOURCE_REMOVE;
      },
      &hold);
  waiting.wait();
}

void FakeMprisPlayer::answer_again() {
  {
    std::lock_guard guard(state_->lock);
    state_->busy = false;
  }
  state_->busy_ended.notify_all();
}

bool call_player(const std::string& bus_address, const std::string& name,
                 const std::string& method) {
  GDBusConnection* connection = connect_to(bus_address);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, ("org.mpris.MediaPlayer2." + name).c_str(), kPath, kInterface, method.c_str(),
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  const bool ok = reply != nullptr;
  if (reply != nullptr)
    g_variant_unref(reply);
  if (error != nullptr)
    g_error_free(error);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return ok;
}

}  // namespace ostrel::testing
