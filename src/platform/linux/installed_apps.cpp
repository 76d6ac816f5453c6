#include "platform/installed_apps.hpp"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>

#include "core/text.hpp"

namespace ostrel {

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GDesktopAppInfo, ObjectUnref>;

struct FreeText {
  void operator()(gchar* text) const { g_free(text); }
};
using TextPtr = std::unique_ptr<gchar, FreeText>;

// A desktop entry's id is its path below "applications" with "/" turned into "-".
std::string desktop_id(const std::filesystem::path& relative) {
  std::string id = relative.generic_string();
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

std::optional<InstalledApp> read_entry(const std::filesystem::path& file) {
  // NULL for anything but a valid application entry, or one whose TryExec program is
  // missing. Hidden=true means deleted; NoDisplay and OnlyShowIn decide "should show".
  AppInfoPtr info(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info || g_desktop_app_info_get_is_hidden(info.get()) ||
      !g_app_info_should_show(G_APP_INFO(info.get())))
    return std::nullopt;
  const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
  if (!name || !*name)
    return std::nullopt;
  InstalledApp app{name, file.string(), std::nullopt};
  if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.get()))) {
    TextPtr text(g_icon_to_string(icon));
    if (text)
      app.icon = text.get();
  }
  return app;
}

}  // namespace

OrderedJson InstalledApp::to_json() const {
  OrderedJson json = OrderedJson::object();
  json["name"] = name;
  json["path"] = path;
  if (icon)
    json["icon"] = *icon;
  return json;
}

std::vector<std::filesystem::path> desktop_data_dirs() {
  std::vector<std::filesystem::path> dirs{g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
    dirs.emplace_back(*dir);
  return dirs;
}

std::vector<InstalledApp> list_installed_apps(const std::vector<std::filesystem::path>& data_dirs) {
  std::vector<InstalledApp> apps;
  std::set<std::string> seen_ids;
  for (const auto& data_dir : data_dirs) {
    const auto root = data_dir / "applications";
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const auto& file = it->path();
      if (file.extension() != ".desktop" || !it->is_regular_file(error))
        continue;
      // The first folder's entry wins, whether or not it is shown: a user's copy with
      // NoDisplay=true hides the system's entry.
      if (!seen_ids.insert(desktop_id(file.lexically_relative(root))).second)
        continue;
      if (auto app = read_entry(file))
        apps.push_back(std::move(*app));
    }
  }
  std::stable_sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
  return apps;
}

}  // namespace ostrel
