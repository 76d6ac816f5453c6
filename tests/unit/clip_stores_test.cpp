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

TEST(RegisterBlob, TheSameFileHasOneAddress) {
  const std::string first = register_blob(std::filesystem::path("/tmp/a.txt"), "text/plain");
  const std::string again = register_blob(std::filesystem::path("/tmp/a.txt"), "text/plain");
  const std::string other = register_blob(std::filesystem::path("/tmp/b.txt"), "text/plain");
  ASSERT_TRUE(first.starts_with("/blob/"));
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  const auto entry = blob_store().find(first.substr(6), ClipClock::now());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mime, "text/plain");
}

SharedBytes bytes_of(std::size_t size) {
  return std::make_shared<const std::vector<std::uint8_t>>(size, 1);
}

TEST(BlobStore, ASourceHandedOutAgainKeepsItsIdAndLivesOn) {
  BlobStore store;
  const auto start = ClipClock::time_point() + std::chrono::hours(1);
  const SharedBytes png = bytes_of(4);
  const auto first = store.hand_out(png, "image/png", start, "a");
  EXPECT_EQ(first.id, "a");
  EXPECT_TRUE(first.sweep_wanted);
  // Handed out again 200 s later: the same blob, alive 300 s from then.
  const auto again = store.hand_out(png, "image/png", start + std::chrono::seconds(200), "b");
  EXPECT_EQ(again.id, "a");
  EXPECT_FALSE(again.sweep_wanted);
  EXPECT_TRUE(store.find("a", start + std::chrono::seconds(499)));
  EXPECT_EQ(store.memory_bytes(), 4u);
  // Equal bytes of another read, or the same bytes under another type, are blobs of their own.
  EXPECT_EQ(store.hand_out(bytes_of(4), "image/png", start, "c").id, "c");
  EXPECT_EQ(store.hand_out(png, "application/octet-stream", start, "d").id, "d");
  EXPECT_EQ(store.size(), 3u);
}

TEST(BlobStore, SweepsRemoveExpiredBlobsUntilTheStoreIsEmpty) {
  BlobStore store;
  const auto start = ClipClock::time_point() + std::chrono::hours(1);
  (void)store.hand_out(bytes_of(10), "image/png", start, "a");
  (void)store.hand_out(std::filesystem::path("/x"), "text/plain", start + std::chrono::seconds(5),
                       "b");
  // Nothing due yet: the next sweep is when the first blob expires.
  auto swept = store.sweep(start + std::chrono::seconds(1));
  EXPECT_EQ(swept.next, start + kClipEntryLifetime);
  EXPECT_EQ(swept.freed_bytes, 0u);
  swept = store.sweep(start + kClipEntryLifetime);
  EXPECT_EQ(swept.freed_bytes, 10u);
  EXPECT_EQ(swept.next, start + std::chrono::seconds(5) + kClipEntryLifetime);
  EXPECT_EQ(store.memory_bytes(), 0u);
  swept = store.sweep(start + std::chrono::hours(1));
  EXPECT_FALSE(swept.next);
  EXPECT_EQ(store.size(), 0u);
  // The sweep has ended: the next blob asks for one again.
  EXPECT_TRUE(
      store.hand_out(bytes_of(1), "image/png", start + std::chrono::hours(1), "c").sweep_wanted);
}

TEST(BlobStore, BlobsInMemoryStayWithinTheBudgetOldestFirst) {
  BlobStore store(/*memory_budget=*/10);
  const auto start = ClipClock::time_point() + std::chrono::hours(1);
  const auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
  (void)store.hand_out(bytes_of(4), "image/png", at(0), "old");
  (void)store.hand_out(std::filesystem::path("/file"), "text/plain", at(1), "file");
  (void)store.hand_out(bytes_of(4), "image/png", at(2), "mid");
  (void)store.hand_out(bytes_of(4), "image/png", at(3), "new");
  // "old" made room; a file holds no memory and stays.
  EXPECT_FALSE(store.find("old", at(3)));
  EXPECT_TRUE(store.find("file", at(3)));
  EXPECT_TRUE(store.find("mid", at(3)));
  EXPECT_EQ(store.memory_bytes(), 8u);
  // One blob over the budget on its own is kept, alone.
  (void)store.hand_out(bytes_of(12), "image/png", at(4), "huge");
  EXPECT_TRUE(store.find("huge", at(4)));
  EXPECT_FALSE(store.find("mid", at(4)));
  EXPECT_FALSE(store.find("new", at(4)));
  EXPECT_EQ(store.memory_bytes(), 12u);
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
