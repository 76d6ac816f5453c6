#include <gtest/gtest.h>

#include "clip/blob_request.hpp"
#include "clip/clip_stores.hpp"

namespace ostrel {
namespace {

TEST(ExpiringStore, EntriesLiveThreeHundredSecondsAndArePurgedOnAccess) {
  ExpiringStore<BlobEntry> store;
  const auto start = ClipClock::time_point() + std::chrono::hours(1);
  const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(3, 7);
  store.insert("a", BlobEntry{"image/png", bytes, start + kClipEntryLifetime}, start);
  store.insert(
      "b", BlobEntry{"text/plain", std::filesystem::path("/x"), start + std::chrono::seconds(10)},
      start);

  // Found any number of times before it expires.
  EXPECT_TRUE(store.find("a", start + std::chrono::seconds(299)));
  EXPECT_TRUE(store.find("a", start + std::chrono::seconds(299)));
  // The lookup purged "b" (expired at +10 s) along the way.
  EXPECT_EQ(store.size(), 1u);
  // Expiry not later than now: gone.
  EXPECT_FALSE(store.find("a", start + kClipEntryLifetime));
  EXPECT_EQ(store.size(), 0u);
  // A download still holding the bytes keeps them alive after the purge.
  EXPECT_EQ(bytes->size(), 3u);
}

TEST(ExpiringStore, AnOfferIsTakenOnce) {
  ExpiringStore<ClipOffer> store;
  const auto now = ClipClock::now();
  store.insert("id", ClipOffer{"photo.jpg", "Phone", now + kClipEntryLifetime, 10, true, false},
               now);
  const auto first = store.take("id", now);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "photo.jpg");
  EXPECT_FALSE(store.take("id", now));
}

TEST(RegisterBlob, ReturnsTheAddressOfAFreshEntry) {
  const std::string first = register_blob(std::filesystem::path("/tmp/a.txt"), "text/plain");
  const std::string second = register_blob(std::filesystem::path("/tmp/a.txt"), "text/plain");
  ASSERT_TRUE(first.starts_with("/blob/"));
  EXPECT_NE(first, second);
  const auto entry = blob_store().find(first.substr(6), ClipClock::now());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mime, "text/plain");
}

TEST(BlobHead, EndsWithinSixteenKilobytesOrIsRefused) {
  const std::string filler(16 * 1024, 'a');
  // Everything read so far without the marker: more may come up to 16,384 bytes.
  EXPECT_FALSE(find_blob_head_end(filler).value());
  const auto over = find_blob_head_end(filler + "a");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, 431);
  EXPECT_EQ(over.error().text, "header too large");
  // The read that carries the marker is accepted even past the limit.
  EXPECT_EQ(find_blob_head_end(filler + "aaa\r\n\r\n").value(), std::optional<std::size_t>(16387));
}

TEST(BlobHead, ReadsMethodIdAndLength) {
  struct Case {
    std::string head;
    std::string method;
    std::string id;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {"GET /blob/abc?x=1 HTTP/1.1", "GET", "abc", std::nullopt},
      {"PUT /blob/abc HTTP/1.1\r\nContent-Length: 12", "PUT", "abc", 12},
      {"PUT /blob/abc HTTP/1.1\r\ncontent-length:  7 \r\nX: y", "PUT", "abc", 7},
      {"PUT /blob/abc HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 9", "PUT", "abc", 9},
      {"PUT /blob/abc HTTP/1.1\r\nContent-Length: abc", "PUT", "abc", std::nullopt},
      {"PUT /blob/abc HTTP/1.1\r\nContent-Length: -1", "PUT", "abc", std::nullopt},
      {"PUT /blob/abc HTTP/1.1\r\nContent-Length: 99999999999999999999999", "PUT", "abc",
       std::nullopt},
      {"PUT /blob/abc HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3", "PUT", "abc", 3},
      {"PUT /other HTTP/1.1", "PUT", "", std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto request = parse_blob_head(c.head, "");
    ASSERT_TRUE(request) << c.head;
    EXPECT_EQ(request->method, c.method) << c.head;
    EXPECT_EQ(request->id, c.id) << c.head;
    EXPECT_EQ(request->content_length, c.length) << c.head;
  }
  const auto chunked = parse_blob_head("PUT /blob/a HTTP/1.1\r\nTransfer-Encoding: Chunked", "");
  ASSERT_FALSE(chunked);
  EXPECT_EQ(chunked.error().code, 411);
  EXPECT_EQ(chunked.error().text, "chunked not supported");
}

}  // namespace
}  // namespace ostrel
