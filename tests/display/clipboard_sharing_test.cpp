// Clipboard sharing end to end: a real device server and WebSocket client on one side, xclip
// on the same X clipboard on the other, downloads and uploads over real HTTP.
#include <gtest/gtest.h>

#include <random>

#include "clip_peers.hpp"
#include "core/json.hpp"
#include "desktop_environment.hpp"
#include "platform/image_codec.hpp"
#include "support/key_recorder.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::http_body;
using testing::http_exchange;
using testing::http_status_line;
using testing::while_pumping;
using testing::xclip_read;
using testing::XclipOwner;

class ClipboardSharing : public ::testing::Test {
 protected:
  // The payload of the reply of this type to the request.
  Json request(const std::string& type, const std::string& reply_type, Json payload) {
    client_.send(to_compact_json(Json{{"type", type}, {"payload", std::move(payload)}}));
    const auto text =
        while_pumping([&] { return client_.read_type(reply_type, std::chrono::seconds(60)); });
    EXPECT_TRUE(text) << "no " << reply_type;
    return text ? parse_json(*text).value()["payload"] : Json();
  }

  std::string download(const std::string& url) {
    return while_pumping([&] {
      return http_exchange(server_.port(), {"GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n"});
    });
  }

  std::string upload(const std::string& url, const std::string& body) {
    return while_pumping([&] {
      return http_exchange(server_.port(), {"PUT " + url + " HTTP/1.1\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n",
                                            body});
    });
  }

  std::filesystem::path scratch(const std::string& name) { return server_.config().root() / name; }

  testing::ServerFixture server_;
  testing::WsTestClient client_{server_.port()};
};

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> as_bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Pixels with every alpha level that matters: opaque, clear and half.
const RgbaImage kTranslucent{
    3, 2, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 9, 8, 7, 6, 250, 1, 2, 200, 0, 0, 0, 255}};

TEST_F(ClipboardSharing, TextCopiedElsewhereArrivesInline) {
  testing::write_file(scratch("copied.txt"), "from another program \xe2\x9c\x93");
  XclipOwner owner(scratch("copied.txt"), "UTF8_STRING");
  EXPECT_EQ(request("clip_get", "clip_data", {{"reqId", 1}}),
            (Json{{"kind", "text"}, {"text", "from another program \xe2\x9c\x93"}, {"reqId", 1}}));
}

TEST_F(ClipboardSharing, AnImageCopiedElsewhereDownloadsAsPng) {
  testing::write_file(scratch("copied.png"), as_text(encode_png(kTranslucent).value()));
  XclipOwner owner(scratch("copied.png"), "image/png");
  const Json snapshot = request("clip_get", "clip_data", {{"reqId", "a"}});
  ASSERT_EQ(snapshot["kind"], "image") << snapshot;
  EXPECT_EQ(snapshot["width"], 3);
  EXPECT_EQ(snapshot["height"], 2);
  EXPECT_EQ(snapshot["name"], "clipboard.png");

  const std::string answer = download(snapshot["url"]);
  EXPECT_NE(answer.find("Content-Type: image/png\r\n"), std::string::npos);
  const std::string png = http_body(answer);
  EXPECT_EQ(png.size(), snapshot["size"].get<std::size_t>());
  const auto decoded = decode_image(as_bytes(png));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, kTranslucent.pixels);
}

TEST_F(ClipboardSharing, FilesCopiedElsewhereDownloadByteForByte) {
  std::string large(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(7);
  for (auto& byte : large)
    byte = static_cast<char>(random());
  testing::write_file(scratch("large.bin"), large);
  testing::write_file(scratch("notes.txt"), "short notes");
  std::filesystem::create_directories(scratch("a folder"));
  testing::write_file(scratch("uris"), "file://" + scratch("large.bin").string() + "\r\nfile://" +
                                           scratch("notes.txt").string() + "\r\nfile://" +
                                           scratch("a%20folder").string() + "\r\n");
  XclipOwner owner(scratch("uris"), "text/uri-list");

  const Json snapshot = request("clip_get", "clip_data", {});
  ASSERT_EQ(snapshot["kind"], "files") << snapshot;
  EXPECT_EQ(snapshot["skipped"], 1);
  ASSERT_EQ(snapshot["items"].size(), 2u);
  EXPECT_EQ(snapshot["items"][0]["name"], "large.bin");
  EXPECT_EQ(snapshot["items"][0]["mime"], "application/octet-stream");
  EXPECT_EQ(snapshot["items"][1]["mime"], "text/plain");
  EXPECT_EQ(http_body(download(snapshot["items"][0]["url"])), large);
  // Downloads read the file as it is then, any number of times.
  testing::write_file(scratch("notes.txt"), "edited notes");
  EXPECT_EQ(http_body(download(snapshot["items"][1]["url"])), "edited notes");
  EXPECT_EQ(http_body(download(snapshot["items"][1]["url"])), "edited notes");
}

TEST_F(ClipboardSharing, FilesCopiedInAFileManagerAreListed) {
  testing::write_file(scratch("report 1.pdf"), "%PDF");
  testing::write_file(scratch("copied"), "copy\nfile://" + scratch("report%201.pdf").string());
  XclipOwner owner(scratch("copied"), "x-special/gnome-copied-files");
  const Json snapshot = request("clip_get", "clip_data", {});
  ASSERT_EQ(snapshot["kind"], "files") << snapshot;
  ASSERT_EQ(snapshot["items"].size(), 1u);
  EXPECT_EQ(snapshot["items"][0]["name"], "report 1.pdf");
  EXPECT_EQ(snapshot["items"][0]["mime"], "application/pdf");
  EXPECT_EQ(http_body(download(snapshot["items"][0]["url"])), "%PDF");
}

TEST_F(ClipboardSharing, TextSentByADeviceIsReadByOtherPrograms) {
  EXPECT_EQ(request("clip_set", "clip_ack", {{"text", "pasted \xc3\xa9"}, {"reqId", 4}}),
            (Json{{"ok", true}, {"reqId", 4}}));
  EXPECT_EQ(xclip_read("UTF8_STRING"), "pasted \xc3\xa9");
  const auto events = server_.app()->events_named("clip-received");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"from":"","kind":"text"})");
}

TEST_F(ClipboardSharing, PasteOnlyPressesThePasteShortcut) {
  ASSERT_TRUE(request("clip_set", "clip_ack", {{"text", "kept"}}).contains("ok"));
  testing::KeyRecorder recorder(testing::test_display());
  ASSERT_TRUE(recorder.ready());
  EXPECT_EQ(request("clip_set", "clip_ack", {{"kind", "paste"}, {"text", "ignored"}}),
            (Json{{"ok", true}, {"reqId", nullptr}}));
  EXPECT_EQ(testing::describe(recorder.take()), "+Control_L[] +v[C] -v[C] -Control_L[C]");
  EXPECT_EQ(xclip_read("UTF8_STRING"), "kept");

  // Text with `paste`: written, then pasted, then announced.
  EXPECT_EQ(request("clip_set", "clip_ack", {{"text", "and pasted"}, {"paste", true}}),
            (Json{{"ok", true}, {"reqId", nullptr}}));
  EXPECT_EQ(testing::describe(recorder.take()), "+Control_L[] +v[C] -v[C] -Control_L[C]");
  EXPECT_EQ(xclip_read("UTF8_STRING"), "and pasted");
  EXPECT_EQ(server_.app()->events_named("clip-received").size(), 2u);
}

TEST_F(ClipboardSharing, AnImageSentByADeviceKeepsItsAlpha) {
  const std::string png = as_text(encode_png(kTranslucent).value());
  const Json ready = request("clip_offer", "clip_ready",
                             {{"kind", "image"}, {"size", png.size()}, {"name", "x.png"}});
  ASSERT_TRUE(ready.contains("url")) << ready;
  const std::string answer = upload(ready["url"], png);
  EXPECT_EQ(http_status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(http_body(answer), R"({"ok":true})");

  const auto read_back = decode_image(as_bytes(xclip_read("image/png")));
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(read_back->width, 3u);
  EXPECT_EQ(read_back->pixels, kTranslucent.pixels);
  const auto events = server_.app()->events_named("clip-received");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"from":"","kind":"image"})");
}

TEST_F(ClipboardSharing, AnUploadThatIsNoImageLeavesTheClipboardAlone) {
  ASSERT_TRUE(request("clip_set", "clip_ack", {{"text", "before"}}).contains("ok"));
  const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  const Json ready = request("clip_offer", "clip_ready", {{"kind", "image"}, {"size", gif.size()}});
  const std::string answer = upload(ready["url"], gif);
  EXPECT_EQ(http_status_line(answer), "HTTP/1.1 500 Error");
  EXPECT_TRUE(http_body(answer).starts_with(R"({"error":"native.clipType|)")) << answer;
  EXPECT_EQ(xclip_read("UTF8_STRING"), "before");
}

TEST_F(ClipboardSharing, FilesSentByADeviceAreSavedUnderFreeNamesAndOffered) {
  const auto folder = server_.config().root() / "home" / "Downloads" / "Ostrel";
  std::vector<std::string> saved;
  for (const std::string body : {"first", "second", "third"}) {
    const Json ready = request("clip_offer", "clip_ready",
                               {{"kind", "file"}, {"size", body.size()}, {"name", "../photo.jpg"}});
    const std::string answer = upload(ready["url"], body);
    ASSERT_EQ(http_status_line(answer), "HTTP/1.1 200 OK") << answer;
    saved.push_back(parse_json(http_body(answer)).value()["path"]);
  }
  EXPECT_EQ(saved, (std::vector<std::string>{(folder / "photo.jpg").string(),
                                             (folder / "photo (2).jpg").string(),
                                             (folder / "photo (3).jpg").string()}));
  EXPECT_EQ(testing::read_file(folder / "photo (2).jpg"), "second");

  const std::string uri = "file://" + (folder / "photo%20(3).jpg").string();
  EXPECT_EQ(xclip_read("text/uri-list"), uri + "\r\n");
  EXPECT_EQ(xclip_read("x-special/gnome-copied-files"), "copy\n" + uri);
  const auto events = server_.app()->events_named("clip-received");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(parse_json(events[2].payload).value(),
            (Json{{"from", ""}, {"kind", "file"}, {"name", "photo.jpg"}, {"path", saved[2]}}));
}

}  // namespace
}  // namespace ostrel
