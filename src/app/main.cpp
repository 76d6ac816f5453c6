// Program entry. Until the desktop shell lands, the companion runs headless: it applies the
// stored preferences, serves devices and watches the LAN address until it is asked to stop.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "actions/custom_data_feed.hpp"
#include "actions/metrics_feed.hpp"
#include "app/headless_app.hpp"
#include "core/app_prefs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "device/lan_address.hpp"
#include "device/ws_server.hpp"

namespace {

// Standard descriptors that are closed are reopened on /dev/null, so that no file we open
// later lands on descriptor 0, 1 or 2.
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  ::pthread_setname_np(::pthread_self(), "main");

  auto app = std::make_shared<ostrel::HeadlessApp>(argc, argv);
  ostrel::apply_app_prefs(ostrel::load_app_prefs(*app));
  ostrel::spawn(ostrel::run_ws_server(app));
  auto dir = ostrel::app_config_dir(*app);
  if (!dir) {
    std::fprintf(stderr, "Failed to resolve config dir: %s\n", dir.error().text().c_str());
    return 1;
  }
  ostrel::spawn(ostrel::run_metrics_loop(*dir));
  ostrel::spawn(ostrel::run_custom_data_loop(*dir));
  ostrel::spawn(ostrel::watch_lan_ip(app));
  return app->run();
}
