#include "platform/linux/mpris_reader.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <mutex>

#include "platform/linux/artwork_fetch.hpp"

namespace ostrel {

namespace {

constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
// A player that does not answer within this is taken as it last answered in this poll.
constexpr int kCallTimeoutMs = 500;
// A command is sent once, and a busy player still carries it out when it gets to it: it is
// reported failed only when the player has not answered within this.
constexpr int kCommandTimeoutMs = 5000;
// Players asked per poll: a bus crowded with names cannot make one poll take long.
constexpr std::size_t kMaxPlayersAsked = 16;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gpointer data) const { g_free(data); }
};
using VariantOwner = std::unique_ptr<GVariant, VariantUnref>;
using ConnectionOwner = std::unique_ptr<GDBusConnection, GObjectUnref>;

VariantOwner call(GDBusConnection* connection, const char* destination, const char* path,
                  const char* interface, const char* method, GVariant* args,
                  const char* reply_type) {
  GError* raw_error = nullptr;
  VariantOwner reply(g_dbus_connection_call_sync(
      connection, destination, path, interface, method, args, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  return reply;
}

std::string text_entry(GVariant* dictionary, const char* key) {
  VariantOwner value(g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_STRING));
  return value ? g_variant_get_string(value.get(), nullptr) : "";
}

std::string joined_artists(GVariant* metadata) {
  VariantOwner value(g_variant_lookup_value(metadata, "xesam:artist", G_VARIANT_TYPE("as")));
  if (!value)
    return text_entry(metadata, "xesam:artist");  // some players send one string
  std::string joined;
  GVariantIter iter;
  g_variant_iter_init(&iter, value.get());
  const gchar* artist = nullptr;
  while (g_variant_iter_next(&iter, "&s", &artist)) {
    if (!joined.empty())
      joined += ", ";
    joined += artist;
  }
  return joined;
}

std::optional<PlayerReport> ask_player(GDBusConnection* connection, const std::string& name) {
  VariantOwner reply =
      call(connection, name.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "GetAll",
           g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), "(a{sv})");
  if (!reply)
    return std::nullopt;
  VariantOwner properties(g_variant_get_child_value(reply.get(), 0));
  PlayerReport report;
  report.bus_name = name;
  report.status = text_entry(properties.get(), "PlaybackStatus");
  VariantOwner metadata(
      g_variant_lookup_value(properties.get(), "Metadata", G_VARIANT_TYPE("a{sv}")));
  if (metadata) {
    report.title = text_entry(metadata.get(), "xesam:title");
    report.artist = joined_artists(metadata.get());
    report.album = text_entry(metadata.get(), "xesam:album");
    report.art_url = text_entry(metadata.get(), "mpris:artUrl");
  }
  return report;
}

std::vector<std::string> player_names(GDBusConnection* connection) {
  VariantOwner reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "ListNames", nullptr, "(as)");
  std::vector<std::string> names;
  if (!reply)
    return names;
  VariantOwner list(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) {
    if (std::string_view(name).starts_with(kPlayerPrefix))
      names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxPlayersAsked)
    names.resize(kMaxPlayersAsked);
  return names;
}

// Every player of `names` as it answers now; one that does not answer in time has its name only.
std::vector<PlayerReport> ask_players(GDBusConnection* connection,
                                      const std::vector<std::string>& names) {
  std::vector<PlayerReport> players;
  for (const auto& name : names) {
    auto report = ask_player(connection, name);
    if (!report) {
      report.emplace();
      report->bus_name = name;
      report->answered = false;
    }
    players.push_back(std::move(*report));
  }
  return players;
}

}  // namespace

struct MprisReader::State {
  std::optional<std::string> bus_address;
  std::mutex lock;  // one read at a time
  ConnectionOwner connection;
  PlayerFocus focus;
  // The last cover, by what its URL named then: unchanged covers are not fetched again.
  std::string art_key;
  std::optional<std::string> artwork;

  GDBusConnection* connect() {
    if (connection && !g_dbus_connection_is_closed(connection.get()))
      return connection.get();
    connection.reset();
    GError* raw_error = nullptr;
    std::unique_ptr<gchar, GFree> address(
        bus_address ? g_strdup(bus_address->c_str())
                    : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!address)
      return nullptr;
    // A private connection: GLib's shared one ends the process when the bus goes away.
    connection.reset(g_dbus_connection_new_for_address_sync(
        static_cast<const gchar*>(address.get()),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    error.reset(raw_error);
    if (!connection)
      return nullptr;
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection.get();
  }

  std::optional<std::string> cover(const std::string& url) {
    if (url.empty())
      return std::nullopt;
    std::string key = artwork_cache_key(url);
    if (key != art_key) {
      art_key = std::move(key);
      auto bytes = fetch_artwork(url);
      artwork = bytes ? fit_artwork(std::move(*bytes)) : std::nullopt;
    }
    return artwork;
  }
};

MprisReader::MprisReader(std::optional<std::string> bus_address)
    : state_(std::make_unique<State>()) {
  state_->bus_address = std::move(bus_address);
}

MprisReader::~MprisReader() = default;

std::optional<MediaInfo> MprisReader::read() {
  std::lock_guard guard(state_->lock);
  GDBusConnection* connection = state_->connect();
  if (connection == nullptr)
    return std::nullopt;
  auto player = state_->focus.choose(ask_players(connection, player_names(connection)));
  if (!player)
    return std::nullopt;
  MediaInfo info;
  info.title = std::move(player->title);
  info.artist = std::move(player->artist);
  info.album = std::move(player->album);
  info.playing = player->status == "Playing";
  info.artwork = state_->cover(player->art_url);
  return info;
}

std::optional<Status> MprisReader::command(PlayerCommand command) {
  std::lock_guard guard(state_->lock);
  GDBusConnection* connection = state_->connect();
  if (connection == nullptr)
    return std::nullopt;
  // The player now playing shows, while it is on the bus: the key goes where the device shows
  // it would, whatever a player answers at this moment. Without one, the choice of a look now,
  // else the first player that answers.
  const auto names = player_names(connection);
  std::string target = state_->focus.chosen();
  if (std::find(names.begin(), names.end(), target) == names.end()) {
    auto players = ask_players(connection, names);
    const auto answered =
        std::find_if(players.begin(), players.end(), [](const auto& p) { return p.answered; });
    target = answered != players.end() ? answered->bus_name : std::string();
    if (auto chosen = state_->focus.choose(std::move(players)))
      target = chosen->bus_name;
    if (target.empty())
      return std::nullopt;
  }
  state_->focus.commanded(target);
  const char* method = command == PlayerCommand::play_pause ? "PlayPause"
                       : command == PlayerCommand::next     ? "Next"
                                                            : "Previous";
  GError* raw_error = nullptr;
  VariantOwner reply(g_dbus_connection_call_sync(
      connection, target.c_str(), kPlayerPath, "org.mpris.MediaPlayer2.Player", method, nullptr,
      G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCommandTimeoutMs, nullptr,
      &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!reply)
    return fail(target + " " + method + ": " + (error ? error->message : "no answer"));
  return Status{};
}

}  // namespace ostrel
