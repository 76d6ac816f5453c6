/*
 * Checks how build_tray_menu turns a TrayState into a tree of items, and how read_tray_state fills
 * such a state. All tests but the last set up the state by hand, then compare either the whole
 * menu as outline lines or a single item picked out by entry. The last one puts a layout, a
 * client, a listener status and a language where the application keeps them, reads the state back,
 * and then restores the process-wide values.
 */
#include "shell/tray_menu.hpp"

#include <gtest/gtest.h>

#include "core/app_prefs.hpp"
#include "core/layout_store.hpp"
#include "device/client_registry.hpp"
#include "device/ws_listener_status.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"
#include "support/tray_outline.hpp"

namespace ostrel {
namespace {

using testing::tray_outline;
using Lines = std::vector<std::string>;

Json client(std::string conn, Json name, bool standby = false) {
  const std::string ip = conn.substr(0, conn.find(':'));
  return {{"conn", conn}, {"connectedAt", 1},    {"ip", ip},
          {"name", name}, {"platform", nullptr}, {"standby", standby}};
}

Json clients(std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i)
    list.push_back(client("10.0.0." + std::to_string(i + 1) + ":4000", nullptr));
  return list;
}

// A copy: the menu is often a temporary.
TrayItem entry(const std::vector<TrayItem>& menu, std::string_view id) {
  // Looks at the top level only and does not descend into children. A missing id throws, which
  // fails the test with the id in the message instead of comparing an empty item.
  for (const auto& item : menu) {
    if (item.id == id)
      return item;
  }
  throw std::runtime_error("no tray item " + std::string(id));
}

TEST(TrayMenu, EnglishWithNothingConnectedNoAddressAndNoBoards) {
  TrayState state;
  state.english = true;
  state.layout = default_layout();  // what an unreadable layout file gives: no boards
  // An outline line holds the kind, id and label, then "disabled" or "checked" where that applies;
  // children are indented by two blanks. With nothing to list, the device menu stays enabled
  // around a placeholder, whereas the board menu is disabled and empty.
  const Lines expected{
      R"(text status "Running · no devices" disabled)",
      R"(text address "No network address" disabled)",
      "---",
      R"(menu devices "Devices")",
      R"(  text dev-none "No devices connected" disabled)",
      R"(menu boards "Board" disabled)",
      "---",
      R"(item show "Open Dashboard")",
      R"(item qr "Show connection QR code")",
      R"(item settings "Settings…")",
      "---",
      R"(check autostart "Launch at startup")",
      "---",
      R"(item quit "Quit")",
  };
  EXPECT_EQ(tray_outline(build_tray_menu(state)), expected);
}

TEST(TrayMenu, VietnameseWithDevicesAddressBoardsAndStartAtLogin) {
  TrayState state;
  state.english = false;
  // The second device has no name, so its label falls back to the ip without the port, while its
  // id keeps the full connection.
  state.clients = Json::array(
      {client("192.168.1.7:50000", "Pixel", true), client("192.168.1.9:50001", nullptr)});
  state.lan_ip = Ipv4Address{{192, 168, 1, 20}};
  state.running_port = 8089;
  state.autostart_enabled = true;
  // The name of "b2" is only blanks, so the menu shows its id; the board without an id gets no
  // item, as a click could not say which board it meant.
  state.layout = Json::parse(R"({
    "activeBoardId": "main",
    "boards": [{"id": "main", "name": "Main"}, {"id": "b2", "name": "   "}, {"name": "no id"}]
  })");
  // The standby line needs the R"x( delimiter because its text contains )" which would end a plain
  // raw string early.
  const Lines vietnamese{
      R"(text status "Đang chạy · 2 thiết bị" disabled)",
      R"(text address "192.168.1.20:8089" disabled)",
      "---",
      R"(menu devices "Thiết bị")",
      R"x(  item dev:192.168.1.7:50000 "Ngắt Pixel (chờ)")x",
      R"(  item dev:192.168.1.9:50001 "Ngắt 192.168.1.9")",
      R"(menu boards "Board")",
      R"(  check board:main "Main" checked)",
      R"(  check board:b2 "b2")",
      "---",
      R"(item show "Mở Dashboard")",
      R"(item qr "Hiện mã QR kết nối")",
      R"(item settings "Cài đặt…")",
      "---",
      R"(check autostart "Khởi động cùng hệ thống" checked)",
      "---",
      R"(item quit "Thoát")",
  };
  EXPECT_EQ(tray_outline(build_tray_menu(state)), vietnamese);
}

TEST(TrayMenu, StatusLineCountsEveryDeviceInBothLanguages) {
  struct Case {
    std::size_t devices;
    bool english;
    const char* expected;
  };
  // English needs three forms (none, one, several) and Vietnamese two, since its noun does not
  // change with the number.
  const Case cases[] = {
      {0, true, "Running · no devices"},  {0, false, "Đang chạy · chưa có thiết bị"},
      {1, true, "Running · 1 device"},    {1, false, "Đang chạy · 1 thiết bị"},
      {3, true, "Running · 3 devices"},   {3, false, "Đang chạy · 3 thiết bị"},
      {12, true, "Running · 12 devices"},
  };
  for (const auto& c : cases) {
    TrayState state;
    state.english = c.english;
    state.clients = clients(c.devices);
    EXPECT_EQ(entry(build_tray_menu(state), "status").label, c.expected)
        << c.devices << (c.english ? " en" : " vi");
  }
}

TEST(TrayMenu, AddressLineNeedsBothTheAddressAndARunningPort) {
  struct Case {
    std::optional<Ipv4Address> ip;
    std::optional<std::uint16_t> port;
    bool english;
    const char* expected;
  };
  const Ipv4Address lan{{192, 168, 1, 20}};
  // A missing address and a missing port give the same placeholder, in the language of the state;
  // half an address is not shown.
  const Case cases[] = {
      {lan, 8089, true, "192.168.1.20:8089"},
      {Ipv4Address{{10, 0, 0, 5}}, 1, false, "10.0.0.5:1"},
      {lan, std::nullopt, true, "No network address"},  // the bind failed or is not made yet
      {std::nullopt, 8089, true, "No network address"},
      {std::nullopt, std::nullopt, false, "Chưa có địa chỉ mạng"},
  };
  for (const auto& c : cases) {
    TrayState state;
    state.english = c.english;
    state.lan_ip = c.ip;
    state.running_port = c.port;
    EXPECT_EQ(entry(build_tray_menu(state), "address").label, c.expected) << c.expected;
  }
}

TEST(TrayMenu, DeviceItemsNameTheDeviceByNameThenAddressThenConnection) {
  struct Case {
    Json client;
    bool english;
    const char* id;
    const char* label;
  };
  // The fourth client has neither name nor ip, so the whole connection, port included, becomes its
  // label. In the last one "standby" is a text rather than true, so it adds no mark, and the
  // missing connection leaves a bare "dev:" as the id.
  const Case cases[] = {
      {client("10.0.0.2:5000", "Pixel", true), true, "dev:10.0.0.2:5000",
       "Disconnect Pixel (standby)"},
      {client("10.0.0.2:5000", "Pixel", false), false, "dev:10.0.0.2:5000", "Ngắt Pixel"},
      {client("10.0.0.2:5000", nullptr), true, "dev:10.0.0.2:5000", "Disconnect 10.0.0.2"},
      {Json{{"conn", "10.0.0.3:7"}, {"standby", true}}, false, "dev:10.0.0.3:7",
       "Ngắt 10.0.0.3:7 (chờ)"},
      {Json{{"name", "Tab"}, {"standby", "yes"}}, true, "dev:", "Disconnect Tab"},
  };
  for (const auto& c : cases) {
    TrayState state;
    state.english = c.english;
    state.clients = Json::array({c.client});
    const TrayItem devices = entry(build_tray_menu(state), "devices");
    // Has to be fatal, as the next check reads the first child.
    ASSERT_EQ(devices.children.size(), 1u);
    // Compares the whole item, so it also demands that a device item is enabled, unchecked and
    // without children.
    EXPECT_EQ(devices.children[0],
              (TrayItem{c.id, c.label, TrayItemKind::action, true, false, {}}));
  }
}

TEST(TrayMenu, BoardItemsFollowTheLayoutAndCheckOnlyTheActiveBoard) {
  struct Case {
    const char* layout;
    bool enabled;
    Lines boards;
  };
  // In the first layout the name 7 is not a text and the name of "c" is only Unicode blanks, so
  // both boards show their id; the id 3, the null and the bare text give no item. "  Work  " keeps
  // its blanks, as a name is tested for being blank but not trimmed. The active id 5 matches no
  // board, so nothing is checked. An empty list, an object in place of the list and a list without
  // usable ids all disable the menu.
  const Case cases[] = {
      {R"({"activeBoardId": "b", "boards": [
          {"id": "a", "name": "  Work  "}, {"id": "b", "name": 7}, {"id": 3, "name": "num"},
          {"id": "c", "name": "\u00a0\u3000"}, null, "text", {"id": "d"}]})",
       true,
       {R"(  check board:a "  Work  ")", R"(  check board:b "b" checked)", R"(  check board:c "c")",
        R"(  check board:d "d")"}},
      {R"({"activeBoardId": 5, "boards": [{"id": "a", "name": "A"}]})",
       true,
       {R"(  check board:a "A")"}},
      {R"({"activeBoardId": "a", "boards": []})", false, {}},
      {R"({"activeBoardId": "a", "boards": {"id": "a"}})", false, {}},
      {R"({"boards": [{"name": "no id"}]})", false, {}},
  };
  for (const auto& c : cases) {
    TrayState state;
    state.english = true;
    state.layout = Json::parse(c.layout);
    const TrayItem boards = entry(build_tray_menu(state), "boards");
    EXPECT_EQ(boards.label, "Board");
    EXPECT_EQ(boards.enabled, c.enabled) << c.layout;
    auto lines = tray_outline(boards.children);
    // The children are outlined on their own and so start at the margin; the two blanks make the
    // lines read as they do in the full menu.
    for (auto& line : lines)
      line = "  " + line;
    EXPECT_EQ(lines, c.boards) << c.layout;
  }
}

// Only the query fails here; the two changes report success and are there to satisfy the
// interface.
class FailingAutostart final : public AutostartControl {
 public:
  Expected<bool, std::string> is_enabled() override { return fail("no service"); }
  Status enable() override { return {}; }
  Status disable() override { return {}; }
};

TEST(TrayMenu, StateIsReadFromItsOwners) {
  testing::TempConfig config;
  auto app = std::make_shared<testing::RecordingApp>();
  // Normalized before it is saved, because the loaded layout is later compared with this very
  // value.
  const Json layout = normalize_layout(Json::parse(R"({"boards": [{"id": "x", "name": "X"}]})"));
  ASSERT_TRUE(block_on(save_layout(*app, layout)).has_value());
  client_registry().register_client(*app, "10.1.2.3:999", KickSignal::create(), 5);
  // The old listener status and language are kept before they are replaced. From here on the
  // checks are EXPECT, not ASSERT, so a failed one does not leave the test before the values are
  // put back.
  const auto listener = read_ws_listener_status();
  replace_ws_listener_status({std::nullopt, 8123, true});
  const bool english = is_english_locale();
  set_english_locale(true);

  FailingAutostart autostart;
  const TrayState state = read_tray_state(*app, autostart);
  EXPECT_EQ(state.clients, client_registry().get_clients());
  // Relies on other tests having removed their clients from the shared registry.
  EXPECT_EQ(state.clients.size(), 1u);
  EXPECT_EQ(state.layout, layout);
  EXPECT_EQ(state.running_port, 8123);
  EXPECT_FALSE(state.autostart_enabled);  // an error of the service reads as off
  EXPECT_TRUE(state.english);

  set_english_locale(english);
  replace_ws_listener_status(listener);
  client_registry().unregister_client(*app, "10.1.2.3:999");
}

}  // namespace
}  // namespace ostrel
