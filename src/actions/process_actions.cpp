/*
 * Turns the text stored in a button action into a request that is checked first and started
 * second. Unusable input comes back as a failure text before any program is launched; what passes
 * goes to a Launcher, or to /bin/sh for shell commands. Overloads without a launcher pass
 * host_launcher() to the ones that take one, so both forms share the same checks.
 */
#include "actions/process_actions.hpp"

#include <sys/stat.h>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"

namespace ostrel {

namespace {

constexpr std::size_t kMaxLinkBytes = 2048;

// Below U+0020, U+007F and the C1 controls U+0080 to U+009F (encoded C2 80 to C2 9F).
bool has_control_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F)
      return true;
    // U+0085 arrives as C2 85 and is caught here, while C2 A0, the no-break space, passes. The
    // bound check keeps a C2 in last place from reading past the end.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F)
        return true;
    }
  }
  return false;
}

std::string shell_failure_text(const ChildOutput& output) {
  const std::string err = utf8_lossy(output.err);
  // The message is a view, so the decoded text needs a name that keeps it alive until the copy is
  // returned.
  const std::string_view message = trim_white_space(err);
  if (!message.empty())
    return std::string(message);
  return "Exit code: " + (output.exit_code ? std::to_string(*output.exit_code) : "?");
}

}  // namespace

Expected<std::string, std::string> checked_link(std::string_view url) {
  const std::string_view link = trim_white_space(url);
  if (link.empty())
    return fail("Link URL is empty");
  if (link.size() > kMaxLinkBytes)
    return fail("Link URL too long");
  const std::string lower = ascii_lower(link.substr(0, 8));
  if (!lower.starts_with("http://") && !lower.starts_with("https://"))
    return fail("Link URL must start with http:// or https:// (got: " + std::string(link) + ")");
  if (has_control_characters(link))
    return fail("Link URL contains control characters");
  std::string_view authority = link.substr(link.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty())
    return fail("Link URL is missing a host");
  if (authority.find('@') != authority.npos)
    return fail("Link URL must not contain credentials (user:pass@)");
  return std::string(link);
}

std::string application_path(std::string_view path) {
  std::string_view trimmed = trim_white_space(path);
  // An executable's path followed by its arguments keeps only the path.
  const auto exe = ascii_lower(trimmed).find(".exe");
  // ASCII lower-casing keeps the length, so the offset found in the copy fits the original:
  // "/opt/run.EXE -a" matches at 8 and keeps 12 characters, "/opt/run.EXE". Without a match the
  // trimmed text stays whole.
  if (exe != std::string::npos)
    trimmed = trimmed.substr(0, exe + 4);
  return std::string(trimmed);
}

std::optional<SystemAction> system_action_named(std::string_view name) {
  if (name == "lock")
    return SystemAction::lock;
  if (name == "sleep")
    return SystemAction::sleep;
  if (name == "shutdown")
    return SystemAction::shutdown;
  if (name == "restart")
    return SystemAction::restart;
  return std::nullopt;
}

Status open_external_link(Launcher& launcher, std::string_view url) {
  auto link = checked_link(url);
  if (!link)
    return fail(std::move(link).error());
  return launcher.open_link(*link);
}

Status open_external_link(std::string_view url) {
  return open_external_link(host_launcher(), url);
}

Status open_application(Launcher& launcher, std::string_view path) {
  const std::string app = application_path(path);
  if (app.empty())
    return fail("Application path is empty");
  struct stat info {};
  // Folders and documents pass as well as programs, because only existence is asked. Symbolic
  // links are followed, so one whose target is gone is refused.
  if (::stat(app.c_str(), &info) != 0)
    return fail("Application path does not exist: " + app);
  return launcher.open_path(app);
}

Status open_application(std::string_view path) {
  return open_application(host_launcher(), path);
}

Status run_system_action(Launcher& launcher, std::string_view action) {
  const auto known = system_action_named(action);
  if (!known)
    return fail("Unsupported system action: " + std::string(action));
  return launcher.start_system_action(*known);
}

Status run_system_action(std::string_view action) {
  return run_system_action(host_launcher(), action);
}

Task<Status> run_shell_command(std::string command) {
  std::string trimmed(trim_white_space(command));
  if (trimmed.empty())
    co_return fail("Command value is empty");
  CaptureOptions streams;
  streams.capture_out = false;  // only its error output is ever looked at
  // The command is one argument after "-c", so its quotes, pipes and variables are left for the
  // shell to interpret.
  auto ran = co_await run_and_capture_async({"/bin/sh", {"-c", std::move(trimmed)}}, streams);
  if (!ran)
    co_return fail("Failed to spawn shell: " + ran.error().text());
  // An empty exit code does not equal 0, so a command ended by a signal goes on to the failure
  // text.
  if (ran->exit_code == 0)
    co_return Status{};
  co_return fail(shell_failure_text(*ran));
}

// The launcher is held by reference while the task is suspended, so it must outlive the task; the
// name is taken by value and has no such condition.
Task<Status> run_apple_shortcut(Launcher& launcher, std::string name) {
  std::string trimmed(trim_white_space(name));
  if (trimmed.empty())
    co_return fail(format_keyed_error("native.appleShortcutMissing", ""));
  co_return co_await launcher.run_shortcut(std::move(trimmed));
}

Task<Status> run_apple_shortcut(std::string name) {
  co_return co_await run_apple_shortcut(host_launcher(), std::move(name));
}

Task<ShortcutList> list_apple_shortcuts(Launcher& launcher) {
  co_return co_await launcher.list_shortcuts();
}

Task<ShortcutList> list_apple_shortcuts() {
  co_return co_await list_apple_shortcuts(host_launcher());
}

}  // namespace ostrel
