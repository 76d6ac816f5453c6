// Several devices reading the clipboard at once while another writes to it, over real device
// sessions. The clipboard is a stand-in that, like the desktop's, serves one caller at a time:
// the display suite covers the real one, which needs GTK.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "platform/pasteboard.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

// Holds files or text; writing text replaces the files, as on a desktop clipboard.
class StandInPasteboard final : public Pasteboard {
 public:
  PasteboardResult<std::vector<std::string>> file_paths() override {
    std::lock_guard guard(lock_);
    return files_;
  }
  PasteboardResult<std::optional<std::string>> text() override {
    std::lock_guard guard(lock_);
    return text_;
  }
  PasteboardResult<std::optional<std::vector<std::uint8_t>>> image_data() override {
    return std::optional<std::vector<std::uint8_t>>();
  }
  Status write_text(const std::string& text) override {
    std::lock_guard guard(lock_);
    files_.clear();
    text_ = text;
    return {};
  }
  Status write_files(const std::vector<std::string>& paths) override {
    std::lock_guard guard(lock_);
    files_ = paths;
    text_.reset();
    return {};
  }
  Status write_image(RgbaImage) override { return fail(std::string(kPasteboardNotSupported)); }

 private:
  std::mutex lock_;
  std::vector<std::string> files_;
  std::optional<std::string> text_;
};

TEST(ClipboardDevices, ReadsFromSeveralDevicesAreEachAnsweredWhileAnotherWrites) {
  testing::ServerFixture server;
  // The process keeps the installed pasteboard: it lives as long.
  static StandInPasteboard pasteboard;
  install_host_pasteboard(pasteboard);
  const auto shared = server.config().root() / "shared.txt";
  std::ofstream(shared) << "file bytes";
  ASSERT_TRUE(pasteboard.write_files({shared.string()}));

  constexpr int kReaders = 4;
  constexpr int kReads = 15;
  constexpr int kWrites = 15;
  std::latch start(kReaders + 1);
  std::set<std::string> written;
  for (int i = 0; i < kWrites; ++i)
    written.insert("text " + std::to_string(i));

  std::thread writer([&] {
    testing::WsTestClient device(server.port());
    device.sync();
    start.arrive_and_wait();
    for (const auto& text : written)
      device.send(R"({"type":"clip_set","payload":{"text":")" + text + R"(","reqId":1}})");
    for (int i = 0; i < kWrites; ++i) {
      const auto ack = device.read_type("clip_ack");
      ASSERT_TRUE(ack);
      EXPECT_EQ(parse_json(*ack).value()["payload"]["ok"], true) << *ack;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      testing::WsTestClient device(server.port());
      device.sync();
      start.arrive_and_wait();
      // One read of a device at a time: later ones would fold into the one waiting.
      std::set<int> answered;
      for (int i = 0; i < kReads; ++i) {
        device.send(R"({"type":"clip_get","payload":{"reqId":)" + std::to_string(i) + "}}");
        const auto reply = device.read_type("clip_data");
        ASSERT_TRUE(reply) << answered.size() << " of " << kReads << " answered";
        const Json payload = parse_json(*reply).value()["payload"];
        answered.insert(payload["reqId"].get<int>());
        if (payload["kind"] == "files") {
          EXPECT_EQ(payload["items"].size(), 1u) << *reply;
        } else {
          ASSERT_EQ(payload["kind"], "text") << *reply;
          EXPECT_TRUE(written.contains(payload["text"].get<std::string>())) << *reply;
        }
      }
      EXPECT_EQ(answered.size(), static_cast<std::size_t>(kReads));
    });
  }
  writer.join();
  for (auto& reader : readers)
    reader.join();

  // Once every write is acknowledged, a read shows one of them.
  testing::WsTestClient late(server.port());
  late.send(R"({"type":"clip_get","payload":{"reqId":"late"}})");
  const auto reply = late.read_type("clip_data");
  ASSERT_TRUE(reply);
  const Json payload = parse_json(*reply).value()["payload"];
  ASSERT_EQ(payload["kind"], "text") << *reply;
  EXPECT_TRUE(written.contains(payload["text"].get<std::string>()));
}

}  // namespace
}  // namespace ostrel
