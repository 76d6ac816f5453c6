/*
 * Works out whether this process can send keys to other windows, and reports it. The session type
 * comes from environment variables, and a Wayland session is answered with no before any X
 * connection is made. Otherwise one check asks the X server for the XTEST extension and a second,
 * stronger one really builds a synthesizer. Both answers, with the path of the running executable,
 * go into a diagnostics record that also names the next step to recommend.
 */
#include "shell/input_permission.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's `#define Status int` would replace our own result type below.
#undef Status
#include <glib.h>

#include <memory>
#include <system_error>

#include "actions/key_synthesis.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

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

// An unset variable and an empty one both come back as "", so callers treat them alike.
std::string environment(const char* name) {
  const char* value = g_getenv(name);
  return value ? value : "";
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty())
    return std::nullopt;
  return path;
}

}  // namespace

// A missing path is written as null rather than left out, so readers find the same six keys each
// time.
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

// Wayland is tested first because XWayland sets DISPLAY too: WAYLAND_DISPLAY=wayland-0 with
// DISPLAY=:0 gives wayland, not x11.
InputSession detect_input_session() {
  if (ascii_lower(environment("XDG_SESSION_TYPE")) == "wayland" ||
      !environment("WAYLAND_DISPLAY").empty())
    return InputSession::wayland;
  return environment("DISPLAY").empty() ? InputSession::none : InputSession::x11;
}

// The values in the text are read from the environment again, so `session` should be a fresh
// result of detect_input_session.
std::string describe_input_session(InputSession session) {
  switch (session) {
    case InputSession::wayland:
      return "Wayland session (XDG_SESSION_TYPE=" + environment("XDG_SESSION_TYPE") +
             ", WAYLAND_DISPLAY=" + environment("WAYLAND_DISPLAY") +
             "): keys from buttons reach only X11 applications (XWayland, DISPLAY=" +
             environment("DISPLAY") +
             "); Wayland windows never receive them. Log in to an X11 session for keys to "
             "reach every window.";
    case InputSession::x11:
      return "X11 session (DISPLAY=" + environment("DISPLAY") +
             "): keys from buttons go to the focused window when the X server offers XTEST.";
    case InputSession::none:
      break;
  }
  return "No graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): buttons cannot "
         "send keys.";
}

void log_input_session() {
  const InputSession session = detect_input_session();
  write_log(session == InputSession::x11 ? "info" : "warn", "input",
            describe_input_session(session));
}

// Asks only whether the server offers XTEST; no key is sent and no synthesizer made. The
// connection is closed again on return, and a display that cannot be opened counts as no.
bool is_accessibility_trusted(bool /*prompt*/) {
  if (detect_input_session() == InputSession::wayland)
    return false;
  DisplayPtr display = open_display();
  if (!display)
    return false;
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  return XQueryExtension(display.get(), "XTEST", &opcode, &first_event, &first_error) == True;
}

bool probe_input_permission() {
  // XWayland accepts XTEST, but only its own X11 clients see the keys: the user's Wayland
  // windows stay out of reach, so synthesis cannot be said to work.
  if (detect_input_session() == InputSession::wayland)
    return false;
  // Held until the function returns, so it covers both the making and the dropping of the
  // synthesizer. Failing to get the lock counts as a failed probe.
  auto guard = synthesizer_lock().lock();
  if (!guard)
    return false;
  // Made exactly as a key sequence makes it, and dropped at once.
  return create_synthesizer(default_synthesizer_settings()).has_value();
}

bool request_input_permission() {
  return is_accessibility_trusted(true);
}

// The probe matters only when trusted, and the packaging only when not: trusted with a failed
// probe gives "restart_app", whatever the packaging. The views point at string literals, so they
// stay valid.
std::string_view recommended_input_action(bool trusted, bool probe_succeeded, bool packaged_app) {
  if (trusted)
    return probe_succeeded ? "allow" : "restart_app";
  return packaged_app ? "remove_stale_entry" : "open_settings";
}

// Judges by the names in the path alone, without touching the disk:
// /opt/Foo.app/Contents/MacOS/foo gives /opt/Foo.app, while /usr/bin/foo stops at the first test.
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

// Queries nothing itself, so any mix of answers can be passed in. Without an executable both paths
// stay empty and the application counts as not packaged.
InputPermissionDiagnostics make_input_permission_diagnostics(
    std::string bundle_identifier, const std::optional<std::filesystem::path>& executable,
    bool trusted, bool probe_succeeded) {
  InputPermissionDiagnostics record;
  record.trusted = trusted;
  record.bundleIdentifier = std::move(bundle_identifier);
  if (executable) {
    // The native path may hold bytes that are not UTF-8, which JSON text cannot carry. The bundle
    // search below still works on the unconverted path.
    record.executablePath = utf8_lossy(executable->native());
    if (auto bundle = find_app_bundle_path(*executable))
      record.appBundlePath = utf8_lossy(bundle->native());
  }
  // Derived from the bundle path so the two cannot disagree, and set before the recommendation
  // that reads it.
  record.isPackagedApp = record.appBundlePath.has_value();
  record.recommendedAction =
      std::string(recommended_input_action(trusted, probe_succeeded, record.isPackagedApp));
  return record;
}

// In a Wayland session both checks are false, so an executable outside a bundle is given
// "open_settings".
InputPermissionDiagnostics get_input_permission_diagnostics(const AppHandle& app) {
  const auto executable = current_executable();
  const bool trusted = is_accessibility_trusted(false);
  const bool probe = probe_input_permission();
  return make_input_permission_diagnostics(app.identifier(), executable, trusted, probe);
}

// Never succeeds: each call returns the same keyed error.
Status open_accessibility_settings() {
  return fail(format_keyed_error("native.openSettingsFailed", kNoInputPermissionSettings));
}

}  // namespace ostrel
