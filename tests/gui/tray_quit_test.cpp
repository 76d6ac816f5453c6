// The tray's Quit in this process, on the private X server: what a connected device sees.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "device/client_registry.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/services.hpp"
#include "support/raw_ws_client.hpp"
#include "support/server_fixture.hpp"

namespace ostrel {
namespace {

// The menu item with this id among the menus the program has built (the tray's).
GtkMenuItem* find_menu_item(GtkWidget* widget, std::string_view id) {
  if (GTK_IS_MENU_ITEM(widget) && gtk_widget_get_name(widget) == id)
    return GTK_MENU_ITEM(widget);
  if (!GTK_IS_CONTAINER(widget))
    return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkMenuItem* found = nullptr;
  for (GList* node = children; node && !found; node = node->next)
    found = find_menu_item(GTK_WIDGET(node->data), id);
  g_list_free(children);
  return found;
}

GtkMenuItem* find_menu_item(std::string_view id) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkMenuItem* found = nullptr;
  for (GList* node = toplevels; node && !found; node = node->next)
    found = find_menu_item(GTK_WIDGET(node->data), id);
  g_list_free(toplevels);
  return found;
}

// The tray's Quit: a connected device is told that the program goes away (a close frame with
// 1001) instead of losing its connection, and the window's loop ends with 0.
TEST(TrayQuit, TellsEachDeviceThatTheProgramGoesAway) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  testing::ServerFixture server;
  struct Welcome {
    ~Welcome() { client_registry().welcome_again(); }
  } welcome;
  auto shell =
      std::make_shared<GtkShell>(create_generated_context(), std::vector<std::string>{"ostrel"});
  auto services = std::make_shared<DesktopServices>(shell);
  ASSERT_TRUE(services->commands().create_tray().has_value());
  testing::RawWsClient device(server.port());
  ASSERT_EQ(device.upgrade(), 101);
  ASSERT_TRUE(device.read_type("hello"));
  auto closed = std::async(std::launch::async, [&device]() -> std::optional<std::string> {
    for (auto frame = device.read_frame(); frame; frame = device.read_frame()) {
      if (frame->opcode == 0x8)
        return frame->payload.substr(0, 2);
    }
    return std::nullopt;
  });

  GtkMenuItem* quit = find_menu_item("quit");
  ASSERT_NE(quit, nullptr);
  gtk_menu_item_activate(quit);
  EXPECT_EQ(shell->run(), 0);
  EXPECT_EQ(closed.get(), std::string("\x03\xe9", 2));
  services->commands().remove_tray();
}

}  // namespace
}  // namespace ostrel
