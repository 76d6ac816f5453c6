#include "support/private_desktop.hpp"

#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/gobject_ptr.hpp"
#include "support/desktop_session.hpp"

namespace ostrel::testing {

struct PrivateDesktop::Session {
  GObjectPtr<GDBusConnection> connection;
};

PrivateDesktop::PrivateDesktop(std::vector<std::string> xvfb_arguments)
    : xvfb_arguments_(std::move(xvfb_arguments)) {}

PrivateDesktop::~PrivateDesktop() = default;

void PrivateDesktop::SetUp() {
  x_server_ = std::make_unique<PrivateXServer>(xvfb_arguments_);
  bus_ = std::make_unique<PrivateSessionBus>();
  display_ = x_server_->display();
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open " << display_;
  // The bus stops before the process ends; GLib would otherwise end the process for it.
  session_ = std::make_unique<Session>();
  session_->connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(session_->connection) << "no private session bus";
  g_dbus_connection_set_exit_on_close(session_->connection.get(), FALSE);
}

void PrivateDesktop::TearDown() {
  drain_main_loop();
  bus_.reset();
  x_server_.reset();
}

void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace ostrel::testing
