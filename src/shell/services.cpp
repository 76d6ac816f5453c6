#include "shell/services.hpp"

#include "actions/action_operations.hpp"
#include "actions/button_runner.hpp"
#include "actions/custom_data_feed.hpp"
#include "actions/metrics_feed.hpp"
#include "core/button_config.hpp"
#include "shell/gtk_shell.hpp"

namespace ostrel {

CommandServices make_command_services(const std::shared_ptr<GtkShell>& shell) {
  (void)shell;
  CommandServices services;
  services.execute_button_action = [](AppRef app, Json button) -> Task<Status> {
    auto config = button_config_from_json(button);
    if (!config)
      co_return fail(std::move(config).error());
    co_return co_await run_button(std::move(app), std::move(*config));
  };
  return services;
}

void install_action_operations() {}

void start_background_feeds(const AppRef& /*app*/, const std::filesystem::path& config_dir) {
  spawn(run_metrics_loop(config_dir));
  spawn(run_custom_data_loop(config_dir));
}

void start_media_tasks(const AppRef& /*app*/) {}

}  // namespace ostrel
