// The real window and page bridge, in this process, on a private X server.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <map>

#include "shell/app_config.hpp"
#include "shell/dialogs.hpp"
#include "shell/dispatcher.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/services.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

// Runs the GTK main loop until the predicate holds (bounded).
bool pump_until(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

class GtkShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    shell =
        std::make_shared<GtkShell>(create_generated_context(), std::vector<std::string>{"ostrel"});
    shell->set_command_handler(
        [this](const std::string& command, const Json& args, BridgeReply reply) {
          calls.emplace_back(command, args);
          if (command == "echo") {
            reply(to_compact_json(args));
          } else if (command == "boom") {
            reply(fail("native.boardNotFound|x"));
          } else if (command == "get_run_in_background") {
            reply(std::string("true"));
          } else if (command == "report") {
            reports.push_back(args);
            reply(std::string("null"));
          } else {
            return false;
          }
          return true;
        });
  }

  // Asks the loaded page to call back; true once it has (the bridge is there and answers).
  bool page_ready() {
    for (const auto& [command, args] : calls) {
      if (command == "ready")
        return true;
    }
    if (++polls % 200 == 1)
      shell->evaluate_script("window.__OSTREL__ && window.__OSTREL__.invoke('ready', {});");
    return false;
  }
  int polls = 0;

  std::shared_ptr<GtkShell> shell;
  std::vector<std::pair<std::string, Json>> calls;
  std::vector<Json> reports;
};

TEST_F(GtkShellTest, TheWindowStartsHiddenWithItsTitleAndSize) {
  EXPECT_FALSE(shell->window_visible());
  EXPECT_EQ(shell->window_title(), "Ostrel Companion");
  ASSERT_TRUE(shell->show_main_window().has_value());
  ASSERT_TRUE(pump_until([&] { return shell->window_visible(); }));
  EXPECT_EQ(shell->window_size(), std::make_pair(1280, 768));
  ASSERT_TRUE(shell->hide_to_background().has_value());
  ASSERT_TRUE(pump_until([&] { return !shell->window_visible(); }));
}

TEST_F(GtkShellTest, ThePageInvokesCommandsAndHearsEvents) {
  shell->load_page();
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return page_ready(); })) << "the page never called the core";

  shell->evaluate_script(R"JS(
    const bridge = window.__OSTREL__;
    bridge.invoke('echo', { a: 1, text: 'Tiếng Việt' }).then((r) => bridge.invoke('report', { ok: r }));
    bridge.invoke('boom').catch((e) => bridge.invoke('report', { err: String(e && e.message || e) }));
    bridge.invoke('no_such_command').catch((e) => bridge.invoke('report', { missing: String(e && e.message || e) }));
    bridge.shell('window:show').catch((e) => bridge.invoke('report', { refused: String(e && e.message || e) }));
    bridge.shell('app:version').then((v) => bridge.invoke('report', { version: v }));
    bridge.listen('ping-event', (e) => bridge.invoke('report', { event: e.payload }));
    bridge.invoke('report', { listening: true });
  )JS");
  ASSERT_TRUE(pump_until([&] { return reports.size() >= 6; }));
  ASSERT_TRUE(shell->emit("ping-event", R"({"x":[1,"y"]})").has_value());
  ASSERT_TRUE(pump_until([&] { return reports.size() >= 7; }));

  std::map<std::string, Json> seen;
  for (const auto& report : reports) {
    for (const auto& [key, value] : report.items())
      seen[key] = value;
  }
  EXPECT_EQ(seen["ok"], Json::parse(R"({"a":1,"text":"Tiếng Việt"})"));
  EXPECT_NE(seen["err"].get<std::string>().find("native.boardNotFound|x"), std::string::npos);
  EXPECT_NE(seen["missing"].get<std::string>().find("no_such_command"), std::string::npos);
  EXPECT_NE(seen["refused"].get<std::string>().find("window:show not allowed"), std::string::npos);
  EXPECT_EQ(seen["version"], "26.11.2622");
  EXPECT_EQ(seen["event"], Json::parse(R"({"x":[1,"y"]})"));
}

TEST_F(GtkShellTest, ClosingHidesWhenTheHandlerKeepsTheWindowElseExits) {
  bool keep = true;
  shell->set_close_handler([&] { return keep; });
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return shell->window_visible(); }));
  bool capture_released = false;
  shell->set_shortcut_capture([&](bool on) { capture_released = !on; });
  shell->set_close_handler([&] {
    if (keep)
      (void)shell->hide_to_background();
    return keep;
  });
  shell->request_close();
  ASSERT_TRUE(pump_until([&] { return !shell->window_visible(); }));
  EXPECT_TRUE(capture_released);
  EXPECT_EQ(shell->exit_code(), 0);

  keep = false;
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return shell->window_visible(); }));
  shell->exit(7);  // a code other than the close's
  shell->request_close();
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(shell->exit_code(), 0);
}

GtkWidget* find_message_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

TEST_F(GtkShellTest, ConfirmAsksANativeQuestionAndResolvesToTheAnswer) {
  shell->add_shell_operations(make_dialog_operations(shell));
  shell->load_page();
  ASSERT_TRUE(pump_until([&] { return page_ready(); }));
  for (const auto& [response, expected] :
       {std::make_pair(GTK_RESPONSE_YES, true), std::make_pair(GTK_RESPONSE_NO, false)}) {
    reports.clear();
    shell->evaluate_script(
        "window.confirm('Xoá bảng này?').then((a) => window.__OSTREL__.invoke('report', {answer: "
        "a}));");
    ASSERT_TRUE(pump_until([] { return find_message_dialog() != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(find_message_dialog()), response);
    ASSERT_TRUE(pump_until([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0]["answer"], expected);
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The real page in the real window, wired to the real dispatcher and device server: the
// layout it pushes at start reaches a connected device.
TEST(PageInWindow, ItsLayoutReachesAConnectedDevice) {
  testing::ServerFixture server;
  auto shell =
      std::make_shared<GtkShell>(create_generated_context(), std::vector<std::string>{"ostrel"});
  auto services = std::make_shared<DesktopServices>(shell);
  AppRef app = shell;
  shell->set_command_handler(
      [app, services](const std::string& command, const Json& args, BridgeReply reply) {
        return dispatch_ui_command(app, services->commands(), command, args, std::move(reply));
      });
  testing::WsTestClient device(server.port());
  device.sync();

  shell->load_page();
  (void)shell->show_main_window();
  // The device reads on a thread of its own while this one runs the window's loop. The
  // bounds only end a failing run: a loaded machine takes long to load the page.
  auto reading = std::async(std::launch::async, [&device] {
    return device.read_type("sync_layout", std::chrono::seconds(120));
  });
  ASSERT_TRUE(pump_until(
      [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(130)));
  const auto layout = reading.get();
  ASSERT_TRUE(layout.has_value());
  const Json document = Json::parse(*layout)["payload"];
  EXPECT_TRUE(document.contains("boards")) << document;
  EXPECT_EQ(Json::parse(server.config().read("layout.json")), document);
}

}  // namespace
}  // namespace ostrel
