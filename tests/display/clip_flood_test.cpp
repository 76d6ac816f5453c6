// A device that floods `clip_get` and never reads its answers: the companion ends that
// device's session once its unwritten answers pass the outbox's bound, instead of holding
// them all, and other devices are answered meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "clip/clip_stores.hpp"
#include "clip_peers.hpp"
#include "core/json.hpp"
#include "platform/image_codec.hpp"
#include "support/process_memory.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::while_pumping;

TEST(ClipFlood, ADeviceThatNeverReadsLosesItsSessionNotTheCompanionsMemory) {
  testing::ServerFixture server;
  // Every answer carries half a mebibyte of clipboard text.
  testing::write_file(server.config().root() / "large.txt", std::string(512 * 1024, 'q'));
  testing::XclipOwner owner(server.config().root() / "large.txt", "UTF8_STRING");

  testing::WsTestClient flooder(server.port(), /*receive_buffer=*/4096);
  testing::WsTestClient other(server.port());
  testing::reset_peak_rss();
  const long peak_before = testing::peak_rss_kib();
  for (int i = 0; i < 300; ++i)
    flooder.send(R"({"type":"clip_get","payload":{"reqId":)" + std::to_string(i) + "}}");

  // The other device is served while the flood is being answered.
  other.send(R"({"type":"clip_offer","payload":{"size":5,"reqId":"mine"}})");
  const auto ready =
      while_pumping([&] { return other.read_type("clip_ready", std::chrono::seconds(60)); });
  ASSERT_TRUE(ready);
  EXPECT_EQ(parse_json(*ready).value()["payload"]["reqId"], "mine");

  // 300 answers of 512 KiB are far over the bound: the flooder's session ends, without the
  // flooder reading anything.
  const std::string flooder_conn = flooder.conn();
  const auto flooder_listed = [&] {
    const auto lists = server.app()->events_named("clients-changed");
    return !lists.empty() && lists.back().payload.find(flooder_conn) != std::string::npos;
  };
  EXPECT_TRUE(while_pumping([&] {
    return testing::eventually([&] { return !flooder_listed(); }, std::chrono::seconds(120));
  }));
  // Unwritten answers were held up to the bound only, not the 150 MiB asked for. Under
  // AddressSanitizer freed answers stay in its quarantine, so only the plain build can tell.
  if (!testing::kSanitizerHeap)
    EXPECT_LT(testing::peak_rss_kib() - peak_before, 64 * 1024);
  // The other device is still served once the flood is over. Answers to the flood that were
  // in flight when its session ended are still finished, which takes seconds under the
  // sanitizers: the wait allows for that.
  other.send(R"({"type":"ping"})");
  EXPECT_TRUE(while_pumping([&] { return other.read_type("pong", std::chrono::seconds(60)); }));
}

// A device that floods `clip_get` of a 4 MiB clipboard without reading: its requests fold
// into the one it has waiting, so they cost neither a task, a read nor an answer each, and
// another device's request is answered in its turn right after.
TEST(ClipFlood, RequestsOfOneDeviceFoldIntoOneAndOthersAreAnsweredInTurn) {
  testing::ServerFixture server;
  const std::string large(4 * 1024 * 1024, 'q');
  testing::write_file(server.config().root() / "large.txt", large);
  testing::XclipOwner owner(server.config().root() / "large.txt", "UTF8_STRING");

  testing::WsTestClient flooder(server.port(), /*receive_buffer=*/4096);
  testing::WsTestClient other(server.port());
  other.sync();
  // How long the other device waits for the clipboard's text.
  const auto answer_time = [&](const std::string& req_id) {
    const auto asked = std::chrono::steady_clock::now();
    other.send(R"({"type":"clip_get","payload":{"reqId":")" + req_id + R"("}})");
    const auto data =
        while_pumping([&] { return other.read_type("clip_data", std::chrono::seconds(60)); });
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(data) << req_id;
    if (data) {
      const Json reply = parse_json(*data).value()["payload"];
      EXPECT_EQ(reply["reqId"], req_id);
      EXPECT_EQ(reply["text"].get_ref<const std::string&>().size(), large.size());
    }
    return waited;
  };
  // What one request takes on this machine as it is now, without the flood: its own read of the
  // clipboard, and the answer's way to the device.
  const auto alone_before = answer_time("before");

  testing::reset_peak_rss();
  const long peak_before = testing::peak_rss_kib();
  try {
    for (int i = 0; i < 20'000; ++i)
      flooder.send(R"({"type":"clip_get","payload":{"reqId":)" + std::to_string(i) + "}}");
  } catch (const std::exception&) {
    // The companion may end the flooder's session before the last request is out.
  }
  // Asked once the whole flood is in.
  const auto in_flood = answer_time("mine");
  // The answers that were written share one snapshot; the flood's unread ones stay within the
  // session's outbox. Under AddressSanitizer freed answers stay in its quarantine.
  if (!testing::kSanitizerHeap)
    EXPECT_LT(testing::peak_rss_kib() - peak_before, 64 * 1024);
  const auto alone_after = answer_time("after");

  // In its turn: after the flooder's read under way and at most one more the flooder asked
  // for first, then a read of its own (or one begun after it asked), not after a share of the
  // flood. That is about three requests' time, whatever the machine's speed; the bound leaves
  // room for its load to change between the requests compared.
  const auto one_request = std::max(alone_before, alone_after);
  EXPECT_LT(in_flood, 8 * one_request);
  const auto ms = [](auto time) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(time).count());
  };
  RecordProperty("other_device_ms", ms(in_flood));
  RecordProperty("one_request_ms", ms(one_request));
}

TEST(ClipFlood, WaitingReadsHoldNoMoreThanOneWorkerOfTheBlockingPool) {
  testing::ServerFixture server;
  testing::write_file(server.config().root() / "note.txt", "on the clipboard");
  testing::XclipOwner owner(server.config().root() / "note.txt", "UTF8_STRING");
  testing::write_file(server.config().root() / "shared.bin", "file bytes");
  const std::string url = register_blob(server.config().root() / "shared.bin", "text/plain");

  // The main loop is not run here, so no clipboard read can finish: every read waits for
  // it, up to a minute each. Reads waiting one per request would fill the blocking pool.
  testing::WsTestClient flooder(server.port());
  for (int i = 0; i < 300; ++i)
    flooder.send(R"({"type":"clip_get","payload":{"reqId":)" + std::to_string(i) + "}}");
  flooder.send(R"({"type":"ping"})");
  ASSERT_TRUE(flooder.read_type("pong", std::chrono::seconds(60)));

  // A download opens its file on the blocking pool: it is served before any of those reads
  // could have given up (the receive limit stays under the reads' minute).
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), server.port()});
  const timeval limit{50, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  asio::write(socket, asio::buffer("GET " + url + " HTTP/1.1\r\n\r\n"));
  std::string answer;
  char piece[4096];
  ssize_t count = 0;
  while ((count = ::recv(socket.native_handle(), piece, sizeof piece, 0)) > 0)
    answer.append(piece, static_cast<std::size_t>(count));
  EXPECT_EQ(testing::http_status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(testing::http_body(answer), "file bytes");

  // Once the main loop runs, the flood is answered from the clipboard.
  const auto data =
      while_pumping([&] { return flooder.read_type("clip_data", std::chrono::seconds(120)); });
  ASSERT_TRUE(data);
  EXPECT_EQ(parse_json(*data).value()["payload"]["text"], "on the clipboard");
}

// Pixels no other test of the process puts on the clipboard.
std::string unique_png(std::uint32_t seed, std::uint32_t width = 64, std::uint32_t height = 48) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::mt19937 random(seed);
  for (auto& byte : image.pixels)
    byte = static_cast<std::uint8_t>(random());
  const auto png = encode_png(image).value();
  return std::string(png.begin(), png.end());
}

// A device asking for a clipboard image again as soon as each answer arrives: every answer
// points at the one PNG made of it, kept once, until another image is copied.
TEST(ClipFlood, AnImageAskedForAgainAndAgainIsEncodedAndKeptOnce) {
  testing::ServerFixture server;
  const auto first_png = server.config().root() / "first.png";
  testing::write_file(first_png, unique_png(3601));
  auto owner = std::make_unique<testing::XclipOwner>(first_png, "image/png");

  testing::WsTestClient device(server.port());
  const auto ask = [&](int req_id) {
    device.send(R"({"type":"clip_get","payload":{"reqId":)" + std::to_string(req_id) + "}}");
    const auto data =
        while_pumping([&] { return device.read_type("clip_data", std::chrono::seconds(60)); });
    const Json reply = data ? parse_json(*data).value()["payload"] : Json();
    EXPECT_EQ(reply["kind"], "image") << reply;
    EXPECT_EQ(reply["reqId"], req_id);
    return reply;
  };
  const auto download = [&](const std::string& url) {
    return while_pumping([&] {
      return testing::http_exchange(server.port(), {"GET " + url + " HTTP/1.1\r\n\r\n"});
    });
  };

  const std::size_t blobs_before = blob_store().size();
  const Json first = ask(0);
  std::set<std::string> urls;
  for (int i = 1; i <= 12; ++i)
    urls.insert(ask(i)["url"].get<std::string>());
  EXPECT_EQ(urls, std::set<std::string>{first["url"].get<std::string>()});
  EXPECT_EQ(blob_store().size(), blobs_before + 1);

  // Another image copied: a PNG of its own, while the first stays downloadable.
  const auto second_png = server.config().root() / "second.png";
  testing::write_file(second_png, unique_png(3602));
  owner.reset();
  owner = std::make_unique<testing::XclipOwner>(second_png, "image/png");
  const Json second = ask(13);
  EXPECT_NE(second["url"], first["url"]);
  EXPECT_EQ(ask(14)["url"], second["url"]);
  EXPECT_EQ(blob_store().size(), blobs_before + 2);
  const std::string answer = download(first["url"]);
  EXPECT_EQ(testing::http_status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(testing::http_body(answer).size(), first["size"].get<std::size_t>());
}

// Contents above what one X request carries arrive in parts (INCR), as a screenshot does: each
// request is answered with them, not only the first of the process.
TEST(ClipFlood, ContentsThatArriveInPartsAreReadAtEveryRequest) {
  testing::ServerFixture server;
  struct Case {
    const char* name;
    std::string bytes;
    const char* target;
    const char* kind;
  };
  const Case cases[] = {
      {"image", unique_png(3603, 640, 480), "image/png", "image"},
      {"text", std::string(600 * 1024, 'x'), "UTF8_STRING", "text"},
  };
  testing::WsTestClient device(server.port());
  int req_id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = server.config().root() / (std::string(c.name) + ".in-parts");
    testing::write_file(file, c.bytes);
    testing::XclipOwner owner(file, c.target);
    for (int round = 0; round < 3; ++round) {
      device.send(R"({"type":"clip_get","payload":{"reqId":)" + std::to_string(++req_id) + "}}");
      const auto data =
          while_pumping([&] { return device.read_type("clip_data", std::chrono::seconds(60)); });
      ASSERT_TRUE(data) << "round " << round;
      const Json reply = parse_json(*data).value()["payload"];
      EXPECT_EQ(reply["kind"], c.kind) << "round " << round << ": " << reply.dump().substr(0, 200);
      if (reply["kind"] == "text")
        EXPECT_EQ(reply["text"].get<std::string>().size(), c.bytes.size());
    }
  }
}

}  // namespace
}  // namespace ostrel
