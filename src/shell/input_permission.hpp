#pragma once
// Whether this process may synthesize keyboard input, for the settings page's permission
// panel. On X11 nobody grants anything: input can be synthesized exactly when the X display
// opens and offers the XTEST extension, so "trusted" means that. In a Wayland session the
// keys reach only X11 applications (through XWayland), never the user's Wayland windows, so
// there the answer is always false.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"

namespace ostrel {

struct InputPermissionDiagnostics {
  bool trusted = false;
  std::string bundleIdentifier;
  std::optional<std::string> executablePath;
  std::optional<std::string> appBundlePath;
  bool isPackagedApp = false;
  std::string recommendedAction;

  // Keys in field order.
  OrderedJson to_json() const;
  friend bool operator==(const InputPermissionDiagnostics&,
                         const InputPermissionDiagnostics&) = default;
};

enum class InputSession { x11, wayland, none };

// Wayland when XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set, else X11 when DISPLAY
// is set, else none.
InputSession detect_input_session();

// One line for the log: the session found and what it means for synthesized keys.
std::string describe_input_session(InputSession session);

// Logs the current session's line; called once at start.
void log_input_session();

// The detail of `open_accessibility_settings`' failure: Linux has no such setting.
inline constexpr std::string_view kNoInputPermissionSettings =
    "Linux has no setting that grants sending keys; they reach every window only in an X11 "
    "session";

// Not in a Wayland session, and the display named by DISPLAY opens and lists XTEST. `prompt` is
// accepted for the callers' sake: X11 has no permission dialog to show.
bool is_accessibility_trusted(bool prompt);

// Whether key synthesis can reach the user's windows right now: not in a Wayland session, and
// a synthesizer is created (under `synthesizer_lock`, as a key sequence does) and dropped.
// Never fails; any failure is false.
bool probe_input_permission();

// The trust at the moment of the call; no dialog exists on X11.
bool request_input_permission();

// "allow", "restart_app", "remove_stale_entry" or "open_settings".
std::string_view recommended_input_action(bool trusted, bool probe_succeeded, bool packaged_app);

// The application bundle folder ("<Name>.app/Contents/MacOS/<exe>") holding the executable.
std::optional<std::filesystem::path> find_app_bundle_path(const std::filesystem::path& executable);

// The record from its inputs; paths become UTF-8 text with ill-formed bytes replaced.
InputPermissionDiagnostics make_input_permission_diagnostics(
    std::string bundle_identifier, const std::optional<std::filesystem::path>& executable,
    bool trusted, bool probe_succeeded);

// The record for this process: its identifier, /proc/self/exe, the trust and the probe.
InputPermissionDiagnostics get_input_permission_diagnostics(const AppHandle& app);

// There is no system page that grants key synthesis on Linux (desktop accessibility settings
// do not): always "native.openSettingsFailed|" and kNoInputPermissionSettings.
Status open_accessibility_settings();

}  // namespace ostrel
