#include "shell/input_permission.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's `#define Status int` would replace our own result type below.
#undef Status
#include <glib.h>

#include <cctype>
#include <memory>
#include <system_error>
#include <vector>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "shell/gobject_ptr.hpp"

namespace ostrel {

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of our own to the display named by DISPLAY, never GTK's: the probe must see
// what a fresh synthesizer would see.
DisplayPtr open_display() {
  return DisplayPtr(XOpenDisplay(nullptr));
}

// A desktop's accessibility page: the program and the arguments that open it, and the
// XDG_CURRENT_DESKTOP names it belongs to.
struct SettingsPage {
  const char* program;
  std::vector<const char*> arguments;
  std::vector<std::string_view> desktops;
};

const std::vector<SettingsPage>& settings_pages() {
  static const std::vector<SettingsPage> pages{
      {"gnome-control-center", {"universal-access"}, {"gnome", "unity", "budgie"}},
      {"systemsettings", {"kcm_access"}, {"kde"}},
      {"systemsettings5", {"kcm_access"}, {"kde"}},
      {"xfce4-accessibility-settings", {}, {"xfce"}},
  };
  return pages;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool belongs_to_current_desktop(const SettingsPage& page) {
  const char* current = g_getenv("XDG_CURRENT_DESKTOP");
  if (!current)
    return false;
  const std::string names = lower(current);
  std::string_view rest = names;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view name = rest.substr(0, colon);
    for (std::string_view desktop : page.desktops) {
      if (name == desktop)
        return true;
    }
    rest = colon == rest.npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

// The page of the running desktop when it is installed, else the first installed one.
std::optional<std::pair<const SettingsPage*, std::string>> find_settings_page() {
  for (const bool own_desktop_only : {true, false}) {
    for (const auto& page : settings_pages()) {
      if (own_desktop_only && !belongs_to_current_desktop(page))
        continue;
      GCharPtr found(g_find_program_in_path(page.program));
      if (found)
        return std::make_pair(&page, std::string(found.get()));
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty())
    return std::nullopt;
  return path;
}

}  // namespace

OrderedJson InputPermissionDiagnostics::to_json() const {
  OrderedJson json = OrderedJson::object();
  json["trusted"] = trusted;
  json["bundleIdentifier"] = bundleIdentifier;
  json["executablePath"] = executablePath ? OrderedJson(*executablePath) : OrderedJson(nullptr);
  json["appBundlePath"] = appBundlePath ? OrderedJson(*appBundlePath) : OrderedJson(nullptr);
  json["isPackagedApp"] = isPackagedApp;
  json["recommendedAction"] = recommendedAction;
  return json;
}

bool is_accessibility_trusted(bool /*prompt*/) {
  DisplayPtr display = open_display();
  if (!display)
    return false;
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  return XQueryExtension(display.get(), "XTEST", &opcode, &first_event, &first_error) == True;
}

bool probe_input_permission() {
  DisplayPtr display = open_display();
  if (!display)
    return false;
  int first_event = 0;
  int first_error = 0;
  int major = 0;
  int minor = 0;
  return XTestQueryExtension(display.get(), &first_event, &first_error, &major, &minor) == True;
}

bool request_input_permission() {
  return is_accessibility_trusted(true);
}

std::string_view recommended_input_action(bool trusted, bool probe_succeeded, bool packaged_app) {
  if (trusted)
    return probe_succeeded ? "allow" : "restart_app";
  return packaged_app ? "remove_stale_entry" : "open_settings";
}

std::optional<std::filesystem::path> find_app_bundle_path(const std::filesystem::path& executable) {
  const auto macos = executable.parent_path();
  if (macos.filename() != "MacOS")
    return std::nullopt;
  const auto contents = macos.parent_path();
  if (contents.filename() != "Contents")
    return std::nullopt;
  const auto bundle = contents.parent_path();
  const std::string name = bundle.filename().string();
  if (!is_valid_utf8(name) || !name.ends_with(".app"))
    return std::nullopt;
  return bundle;
}

InputPermissionDiagnostics make_input_permission_diagnostics(
    std::string bundle_identifier, const std::optional<std::filesystem::path>& executable,
    bool trusted, bool probe_succeeded) {
  InputPermissionDiagnostics record;
  record.trusted = trusted;
  record.bundleIdentifier = std::move(bundle_identifier);
  if (executable) {
    record.executablePath = utf8_lossy(executable->native());
    if (auto bundle = find_app_bundle_path(*executable))
      record.appBundlePath = utf8_lossy(bundle->native());
  }
  record.isPackagedApp = record.appBundlePath.has_value();
  record.recommendedAction =
      std::string(recommended_input_action(trusted, probe_succeeded, record.isPackagedApp));
  return record;
}

InputPermissionDiagnostics get_input_permission_diagnostics(const AppHandle& app) {
  const auto executable = current_executable();
  const bool trusted = is_accessibility_trusted(false);
  const bool probe = probe_input_permission();
  return make_input_permission_diagnostics(app.identifier(), executable, trusted, probe);
}

Status open_accessibility_settings() {
  auto page = find_settings_page();
  if (!page) {
    return fail(format_keyed_error("native.openSettingsFailed",
                                   "no accessibility settings on this desktop"));
  }
  std::vector<gchar*> argv;
  argv.push_back(page->second.data());
  for (const char* argument : page->first->arguments)
    argv.push_back(const_cast<gchar*>(argument));
  argv.push_back(nullptr);
  GError* raw_error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the child, so no zombie is left behind
  // although nobody waits for it.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &raw_error)) {
    GErrorPtr error(raw_error);
    return fail(format_keyed_error("native.openSettingsFailed",
                                   error ? error->message : "cannot start the settings"));
  }
  return {};
}

}  // namespace ostrel
