#pragma once
// Whether this process may synthesize keyboard input, for the settings page's permission
// panel. On X11 nobody grants anything: input can be synthesized exactly when the X display
// opens and offers the XTEST extension, so "trusted" means that.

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

// The display named by DISPLAY opens and lists XTEST. `prompt` is accepted for the callers'
// sake: X11 has no permission dialog to show.
bool is_accessibility_trusted(bool prompt);

// Whether key synthesis can start right now: a fresh connection negotiates XTEST with the
// server, as the synthesizer does when it is made. Never fails; any failure is false.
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

// Starts the desktop's accessibility settings without waiting for them. Fails with
// "native.openSettingsFailed|<detail>" when this desktop has no such page or it cannot start.
Status open_accessibility_settings();

}  // namespace ostrel
