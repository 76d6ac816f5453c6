#include "desktop_environment.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "shell/gobject_ptr.hpp"
#include "support/desktop_session.hpp"

namespace ostrel::testing {

namespace {

std::string& display_name() {
  static std::string name;
  return name;
}

// A private Xvfb and session bus for the whole binary: GTK binds to one display for the
// life of the process, so the server has to outlive every test.
class DesktopEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    x_server_ = std::make_unique<PrivateXServer>();
    bus_ = std::make_unique<PrivateSessionBus>();
    display_name() = x_server_->display();
    ::setenv("DISPLAY", display_name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open " << display_name();
    // The bus stops before the process ends; GLib would otherwise end the process for it.
    session_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(session_) << "no private session bus";
    g_dbus_connection_set_exit_on_close(session_.get(), FALSE);
  }

  void TearDown() override {
    drain_main_loop();
    bus_.reset();
    x_server_.reset();
  }

 private:
  std::unique_ptr<PrivateXServer> x_server_;
  std::unique_ptr<PrivateSessionBus> bus_;
  GObjectPtr<GDBusConnection> session_;
};

// gtest owns registered environments.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace

const std::string& test_display() {
  return display_name();
}

void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace ostrel::testing
