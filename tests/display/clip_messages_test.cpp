// The clipboard requests and the pasteboard reader's rules against an in-memory pasteboard;
// the real clipboard is exercised by the display suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clip/clip_messages.hpp"
#include "clip/clip_stores.hpp"
#include "clip/pasteboard_access.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

// Reads hand back whatever the public fields hold, so a test sets up the clipboard by assigning
// them. Text and file writes land in the fields the reads use, while a written image is kept apart
// and is not returned by image_data().
class MemoryPasteboard final : public Pasteboard {
 public:
  std::vector<std::string> files;
  std::optional<std::string> text_value;
  std::optional<std::vector<std::uint8_t>> image;
  std::optional<RgbaImage> written_image;
  // Counts the calls of all three write methods, so a test can tell that a refused request never
  // got as far as the pasteboard.
  int writes = 0;

  PasteboardResult<std::vector<std::string>> file_paths() override { return files; }
  PasteboardResult<std::optional<std::string>> text() override { return text_value; }
  PasteboardResult<std::optional<std::vector<std::uint8_t>>> image_data() override { return image; }
  Status write_text(const std::string& text) override {
    ++writes;
    text_value = text;
    return {};
  }
  Status write_files(const std::vector<std::string>& paths) override {
    ++writes;
    files = paths;
    return {};
  }
  Status write_image(RgbaImage rgba) override {
    ++writes;
    written_image = std::move(rgba);
    return {};
  }
};

// Runs one request to its end on the calling thread, checks that the reply's type is the one
// paired with the request, and returns only its payload. Any type other than clip_get and clip_set
// is expected to be answered as an offer.
Json answer(const std::string& type, const Json& payload, MemoryPasteboard& pasteboard,
            AppHandle* app = nullptr) {
  const std::string text = block_on(answer_clip_message(type, payload, app, "Phone", pasteboard));
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed) << text;
  EXPECT_EQ((*parsed)["type"], type == "clip_get"   ? "clip_data"
                               : type == "clip_set" ? "clip_ack"
                                                    : "clip_ready");
  return (*parsed)["payload"];
}

// Refused offers, refused clip_set texts and too large snapshots share this error. It is compared
// whole, so nothing may follow the bar.
const std::string kTooLarge = "native.clipTooLarge|";

TEST(ClipMessages, EveryReplyEchoesTheRequestId) {
  MemoryPasteboard pasteboard;
  // One id of each JSON shape: the echo must keep the type, not turn the id into a string.
  const Json ids[] = {Json(), Json(7), Json("r-1"), Json::array({1, 2}), Json{{"a", 1.5}}};
  for (const auto& id : ids) {
    Json payload{{"kind", "file"}, {"name", "a.txt"}, {"size", 3}};
    // The null case sends no reqId at all, and the reply's must then read as null.
    if (!id.is_null())
      payload["reqId"] = id;
    EXPECT_EQ(answer("clip_offer", payload, pasteboard)["reqId"], id);
    EXPECT_EQ(answer("clip_get", payload, pasteboard)["reqId"], id);
  }
  // A payload that is no object still gets an answer.
  EXPECT_EQ(answer("clip_set", Json(5), pasteboard)["reqId"], Json());
}

TEST(ClipMessages, OffersAreRefusedOutsideTheLimitOfTheirKind) {
  MemoryPasteboard pasteboard;
  struct Case {
    Json payload;
    bool accepted;
  };
  // Images may have 30 MiB (31457280 bytes), other kinds and offers without a kind 100 MiB
  // (104857600). Both limits are inclusive: one byte more is refused. A size that is zero,
  // negative, fractional, a string or absent is refused as too large as well.
  const Case cases[] = {
      {{{"kind", "image"}, {"size", 31457280}}, true},
      {{{"kind", "image"}, {"size", 31457281}}, false},
      {{{"kind", "file"}, {"size", 104857600}}, true},
      {{{"kind", "video"}, {"size", 104857601}}, false},
      {{{"size", 104857600}}, true},
      {{{"size", 0}}, false},
      {{{"size", -5}}, false},
      {{{"size", 2.5}}, false},
      {{{"size", "10"}}, false},
      {{{"kind", "file"}}, false},
  };
  for (const auto& c : cases) {
    const Json reply = answer("clip_offer", c.payload, pasteboard);
    if (c.accepted) {
      ASSERT_TRUE(reply.contains("url")) << c.payload;
      const std::string url = reply["url"];
      EXPECT_TRUE(url.starts_with("/blob/")) << url;
      // Cutting the six characters of "/blob/" leaves the key under which the store must know the
      // offer.
      EXPECT_TRUE(clip_offer_store().take(url.substr(6), ClipClock::now()));
    } else {
      // The whole payload is compared, so a refusal carries no url.
      EXPECT_EQ(reply, (Json{{"error", kTooLarge}, {"reqId", nullptr}})) << c.payload;
    }
  }
}

TEST(ClipMessages, AnOfferStoresTheCleanedNameAndItsOptions) {
  MemoryPasteboard pasteboard;
  const Json first = answer(
      "clip_offer", {{"kind", "image"}, {"name", "../x/shot.png"}, {"size", 9}, {"paste", true}},
      pasteboard);
  const Json second = answer("clip_offer", {{"name", "../x/shot.png"}, {"size", 9}}, pasteboard);
  // Two offers of the same name and size still get separate urls, so one upload cannot use up the
  // other's offer.
  ASSERT_NE(first["url"], second["url"]);
  const auto offer =
      clip_offer_store().take(first["url"].get<std::string>().substr(6), ClipClock::now());
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->name, "shot.png");
  EXPECT_EQ(offer->from, "Phone");
  EXPECT_FALSE(offer->is_file);
  EXPECT_TRUE(offer->paste);
  EXPECT_EQ(offer->size, 9u);
}

TEST(ClipMessages, TextIsWrittenUpToFourMebibytesMeasuredInBytes) {
  MemoryPasteboard pasteboard;
  const auto app = std::make_shared<testing::RecordingApp>();
  const std::string exact(4 * 1024 * 1024, 'a');
  EXPECT_EQ(answer("clip_set", {{"text", exact}}, pasteboard, app.get()),
            (Json{{"ok", true}, {"reqId", nullptr}}));
  EXPECT_EQ(pasteboard.text_value, exact);

  std::string multibyte;  // 2,097,153 characters, 4,194,306 bytes
  // Two bytes are added at a time, so the length steps from 4,194,304 to 4,194,306, just over the
  // limit. In characters it is about half the limit, so a check that counted characters would let
  // it through.
  while (multibyte.size() < exact.size() + 1)
    multibyte += "\xc3\xa9";
  for (const auto& text : {exact + "b", multibyte}) {
    EXPECT_EQ(answer("clip_set", {{"text", text}}, pasteboard, app.get())["error"], kTooLarge);
  }
  // Only the text of exactly 4 MiB was written; both longer ones were refused before the
  // pasteboard was touched.
  EXPECT_EQ(pasteboard.writes, 1);

  // No text at all writes the empty text.
  EXPECT_EQ(answer("clip_set", {{"reqId", 3}}, pasteboard, app.get()),
            (Json{{"ok", true}, {"reqId", 3}}));
  EXPECT_EQ(pasteboard.text_value, "");
  const auto events = app->events_named("clip-received");
  // One event for the full-size text and one for the empty text: the refused ones announce
  // nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"from":"Phone","kind":"text"})");
}

TEST(PasteboardSnapshot, FilesAreListedUpToTenAndTheRestCounted) {
  testing::TempConfig temp;
  MemoryPasteboard pasteboard;
  // Files win over text that is on the pasteboard at the same time.
  pasteboard.text_value = "also text";
  for (int i = 0; i < 12; ++i) {
    const auto path = temp.root() / ("f" + std::to_string(i) + ".txt");
    std::ofstream(path) << "bytes " << i;
    pasteboard.files.push_back(path.string());
  }
  const Json snapshot = read_pasteboard_snapshot(pasteboard).value();
  EXPECT_EQ(snapshot["kind"], "files");
  EXPECT_EQ(snapshot["skipped"], 2);
  ASSERT_EQ(snapshot["items"].size(), 10u);
  const Json& item = snapshot["items"][0];
  // Exactly name, mime, size and url: the file's local path is not sent to the device.
  EXPECT_EQ(item.size(), 4u);
  EXPECT_EQ(item["name"], "f0.txt");
  EXPECT_EQ(item["mime"], "text/plain");
  // "bytes 0" is seven bytes long.
  EXPECT_EQ(item["size"], 7);
  const auto entry = blob_store().find(item["url"].get<std::string>().substr(6), ClipClock::now());
  ASSERT_TRUE(entry);
  // The blob refers to the file by its path instead of holding a copy of its bytes.
  EXPECT_EQ(std::get<std::filesystem::path>(entry->source), temp.root() / "f0.txt");
}

TEST(PasteboardSnapshot, FoldersMissingAndOversizedFilesAreSkipped) {
  testing::TempConfig temp;
  MemoryPasteboard pasteboard;
  pasteboard.text_value = "text";
  std::filesystem::create_directories(temp.root() / "folder");
  pasteboard.files = {(temp.root() / "folder").string(), (temp.root() / "gone").string()};
  // Files decide the kind even when none of them can be sent: the list is empty, both are counted
  // as skipped, and the text is not used in their place.
  EXPECT_EQ(read_pasteboard_snapshot(pasteboard).value(),
            (Json{{"kind", "files"}, {"items", Json::array()}, {"skipped", 2}}));

  // Sparse files: the limit is on the length, nothing is read.
  const auto exact = temp.root() / "exact.bin";
  const auto over = temp.root() / "over.bin";
  std::ofstream(exact).close();
  std::ofstream(over).close();
  std::filesystem::resize_file(exact, 104857600);
  std::filesystem::resize_file(over, 104857601);
  pasteboard.files = {exact.string(), over.string()};
  const Json snapshot = read_pasteboard_snapshot(pasteboard).value();
  ASSERT_EQ(snapshot["items"].size(), 1u);
  EXPECT_EQ(snapshot["items"][0]["name"], "exact.bin");
  EXPECT_EQ(snapshot["skipped"], 1);
}

// The steps share one pasteboard, and each relies on what the earlier ones left there.
TEST(PasteboardSnapshot, BlankTextGivesWayToTheImageButLargeTextIsAnError) {
  MemoryPasteboard pasteboard;
  pasteboard.text_value = " \n\t\r\n ";
  EXPECT_EQ(read_pasteboard_snapshot(pasteboard).value(), (Json{{"kind", "empty"}}));

  const RgbaImage pixel{1, 1, {10, 20, 30, 40}};
  // The blank text is still set, so this shows that whitespace alone does not hide an image.
  pasteboard.image = encode_png(pixel).value();
  const Json image = read_pasteboard_snapshot(pasteboard).value();
  EXPECT_EQ(image["kind"], "image");
  EXPECT_EQ(image["name"], "clipboard.png");
  EXPECT_EQ(image["mime"], "image/png");
  EXPECT_EQ(image["width"], 1);
  EXPECT_EQ(image["height"], 1);

  // Text with any visible character wins over the image, and its surrounding spaces are kept.
  pasteboard.text_value = "  hello ";
  EXPECT_EQ(read_pasteboard_snapshot(pasteboard).value(),
            (Json{{"kind", "text"}, {"text", "  hello "}}));

  // One byte over the limit fails the whole snapshot, although the image is still there to fall
  // back on.
  pasteboard.text_value = std::string(4 * 1024 * 1024 + 1, 'x');
  const auto large = read_pasteboard_snapshot(pasteboard);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), kTooLarge);

  // With the text gone the image is read again, now with the start of a PNG signature and no
  // picture behind it.
  pasteboard.text_value.reset();
  pasteboard.image = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_EQ(read_pasteboard_snapshot(pasteboard).error(),
            "native.clipRead|" + std::string(kPasteboardConversionFailure));
}

TEST(PasteboardWrites, OnlyDecodableImagesReachThePasteboard) {
  MemoryPasteboard pasteboard;
  // Plain text, bare GIF and WebP headers, and a PNG cut off after its signature: a known
  // signature alone is not enough.
  const std::vector<std::vector<std::uint8_t>> refused = {
      {'h', 'e', 'l', 'l', 'o'},
      {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0},
  };
  for (const auto& bytes : refused) {
    const auto written = write_pasteboard_image(pasteboard, bytes);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("native.clipType|")) << written.error();
  }
  EXPECT_EQ(pasteboard.writes, 0);

  // Half-transparent red and fully transparent green. Premultiplied, they would become 128,0,0,128
  // and 0,0,0,0, so the comparison below would show it.
  const RgbaImage translucent{2, 1, {255, 0, 0, 128, 0, 255, 0, 0}};
  ASSERT_TRUE(write_pasteboard_image(pasteboard, encode_png(translucent).value()));
  ASSERT_TRUE(pasteboard.written_image);
  EXPECT_EQ(pasteboard.written_image->pixels, translucent.pixels);  // alpha not premultiplied
}

TEST(PasteboardWrites, FilesAreCanonicalAndMissingOnesLeftOut) {
  testing::TempConfig temp;
  MemoryPasteboard pasteboard;
  std::ofstream(temp.root() / "a.txt") << "a";
  // The "." in the first path must be resolved away, and the missing second path must not fail the
  // write.
  const auto written = write_pasteboard_files(
      pasteboard, {(temp.root() / "." / "a.txt").string(), (temp.root() / "missing").string()});
  ASSERT_TRUE(written);
  EXPECT_EQ(pasteboard.files,
            std::vector<std::string>{std::filesystem::canonical(temp.root() / "a.txt").string()});

  // With no path left the write reports failure, yet the a.txt written above must not stay on the
  // pasteboard.
  const auto none = write_pasteboard_files(pasteboard, {(temp.root() / "missing").string()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kPasteboardConversionFailure);
  EXPECT_TRUE(pasteboard.files.empty());  // cleared
}

}  // namespace
}  // namespace ostrel
