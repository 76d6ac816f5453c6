// The blob endpoint over raw sockets: the exact answers of each refusal, and the uploads'
// edges. Uploads reach the real clipboard, so this suite runs on the display.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "clip/blob_endpoint.hpp"
#include "clip/blob_ids.hpp"
#include "clip/clip_stores.hpp"
#include "clip_peers.hpp"
#include "support/server_fixture.hpp"

namespace ostrel {
namespace {

using testing::http_body;
using testing::http_exchange;
using testing::http_status_line;
using testing::while_pumping;

// Builds the complete response, header order included, because the tests compare raw bytes. The
// length is computed from the body: {"error":"timeout"} gives 19.
std::string json_answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class BlobEndpoint : public ::testing::Test {
 protected:
  std::string exchange(std::vector<std::string> pieces, bool keep_open = false) {
    return while_pumping([&] { return http_exchange(server_.port(), pieces, keep_open); });
  }

  // An offer as `clip_offer` stores it; its upload address.
  static std::string offer(const std::string& name, std::uint64_t size, bool is_file = true) {
    const std::string id = new_blob_id();
    // One reading of the clock serves both the expiry and the insertion, so the stored offer has
    // exactly kClipEntryLifetime ahead of it.
    const auto now = ClipClock::now();
    clip_offer_store().insert(
        id, ClipOffer{name, "Tablet", now + kClipEntryLifetime, size, is_file, false}, now);
    return "/blob/" + id;
  }

  // Each line in `headers` must bring its own line end. The one added last is the blank line that
  // closes the head, so empty `headers` still give a complete request.
  static std::string put_head(const std::string& url, const std::string& headers) {
    return "PUT " + url + " HTTP/1.1\r\nHost: pc\r\n" + headers + "\r\n";
  }

  // Lies under the fixture's root. The tests that check saved files rely on the endpoint storing
  // uploads here.
  std::filesystem::path saved_folder() {
    return server_.config().root() / "home" / "Downloads" / "Ostrel";
  }

  testing::ServerFixture server_;
};

TEST_F(BlobEndpoint, RefusalsHaveTheirExactStatusLinesAndBodies) {
  // A well-formed id that was never stored, so the 404 comes from the lookup and not from the id's
  // shape.
  const std::string unknown = "/blob/" + new_blob_id();
  struct Case {
    std::vector<std::string> request;
    std::string answer;
  };
  const std::string expired = R"({"error":"native.clipExpired|"})";
  // "GET /blob/" is 10 bytes, and with 16375 letters the head is 16385 bytes, one more than 16
  // KiB, with no end in sight. "Chunked" is capitalised to show that the header value is matched
  // regardless of case. The last request stops after its first line, so the end of input is what
  // gets answered.
  const Case cases[] = {
      {{"GET " + unknown + " HTTP/1.1\r\n\r\n"}, json_answer("404 Not Found", expired)},
      {{"PUT " + unknown + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
       json_answer("404 Not Found", expired)},
      {{"PUT /blob/x HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"},
       json_answer("411 Length Required", R"({"error":"chunked not supported"})")},
      {{"GET /blob/" + std::string(16375, 'a')},
       json_answer("431 Error", R"({"error":"header too large"})")},
      {{"GET /blob/abc HTTP/1.1\r\n"}, json_answer("400 Error", R"({"error":"closed"})")},
  };
  // The message is cut to 60 characters so that the oversized request does not flood the output.
  for (const auto& c : cases)
    EXPECT_EQ(exchange(c.request), c.answer) << c.request[0].substr(0, 60);
}

TEST_F(BlobEndpoint, OnlyGetAndPutAreServed) {
  // The device port hands over only GET and PUT; the endpoint refuses anything else itself.
  asio::io_context io;
  // Port 0 lets the system pick a free port, which the client then reads from local_endpoint.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  // A blocking connect works before accept on a single thread, because the system completes the
  // handshake for a listening socket by itself.
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket served(io);
  acceptor.accept(served);
  // Read now because the socket is moved into the handler below.
  const auto peer = served.remote_endpoint();
  asio::write(client, asio::buffer(std::string("POST /blob/x HTTP/1.1\r\n\r\n")));
  // Ends only the sending direction: the endpoint sees the end of the request while the client can
  // still receive the answer.
  client.shutdown(asio::ip::tcp::socket::shutdown_send);
  asio::co_spawn(io, handle_blob_connection(std::move(served), peer, server_.app()),
                 asio::detached);
  // Returns once the coroutine has run to its end. The short answer then waits in the client's
  // receive buffer.
  io.run();
  std::string answer;
  boost::system::error_code ended;
  // Reads until the other side closes, which is reported as an error even when all went well. The
  // error_code overload keeps that from throwing.
  asio::read(client, asio::dynamic_buffer(answer), ended);
  EXPECT_EQ(answer, json_answer("405 Error", R"({"error":"method not allowed"})"));
}

TEST_F(BlobEndpoint, ARefusalBeforeTheBodyStillLetsTheDeviceFinishSending) {
  // The endpoint answers before reading the announced body. Closing on unread bytes would
  // reset the connection: the device's send fails, and a peer that drops received data on a
  // reset (or an answer still queued here) loses the answer.
  const std::string unknown = "/blob/" + new_blob_id();
  // At 4 MiB the body is unlikely to fit into the socket buffers, so the blocking write depends on
  // the endpoint draining what it has already refused.
  const std::string body(4 * 1024 * 1024, 'x');
  boost::system::error_code sent;
  boost::system::error_code ended;
  std::string answer;
  while_pumping([&] {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), server_.port()});
    const std::string head =
        put_head(unknown, "Content-Length: " + std::to_string(body.size()) + "\r\n");
    asio::write(socket, std::array{asio::buffer(head), asio::buffer(body)}, sent);
    asio::read(socket, asio::dynamic_buffer(answer), ended);
    return 0;
  });
  // The three checks belong together: the whole body could be sent, the connection ended in an
  // orderly close and not a reset, and the answer arrived complete.
  EXPECT_FALSE(sent) << sent.message();
  EXPECT_EQ(ended, asio::error::eof) << ended.message();
  EXPECT_EQ(answer, json_answer("404 Not Found", R"({"error":"native.clipExpired|"})"));
}

TEST_F(BlobEndpoint, AHeadThatNeverEndsIsAnsweredWithATimeout) {
  // The same bytes get "closed" in the refusals test; here the connection stays open, so only the
  // time limit can end the wait.
  EXPECT_EQ(exchange({"GET /blob/abc HTTP/1.1\r\n"}, /*keep_open=*/true),
            json_answer("408 Request Timeout", R"({"error":"timeout"})"));
}

TEST_F(BlobEndpoint, DownloadsIgnoreTheQueryAndASplitHead) {
  const std::string url =
      register_blob(std::make_shared<const std::vector<std::uint8_t>>(5, 'z'), "image/png");
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 5\r\nConnection: "
      "close\r\n\r\nzzzzz";
  EXPECT_EQ(exchange({"GET " + url + "?x=1 HTTP/1.1\r\n\r\n"}), expected);
  // The pieces break the head inside the address, inside a header and between \r and \n, so the
  // end of the head must be found across reads. Using the same address again also shows that a
  // download does not use up the blob.
  EXPECT_EQ(exchange({"GET " + url.substr(0, 12), url.substr(12) + " HTTP/1.1\r\nHost:", " pc\r",
                      "\n\r\n"}),
            expected);
}

TEST_F(BlobEndpoint, AFileBlobWhoseFileIsGoneIsNotFound) {
  // Nothing creates gone.txt. Registering only records the path, so the failure appears at the
  // GET.
  const std::string url = register_blob(server_.config().root() / "gone.txt", "text/plain");
  const std::string answer = exchange({"GET " + url + " HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(http_status_line(answer), "HTTP/1.1 404 Not Found");
  // The delimiter x is needed because the text contains )" itself, which would end a plain raw
  // string early.
  EXPECT_EQ(http_body(answer),
            R"x({"error":"native.clipRead|No such file or directory (os error 2)"})x");
}

TEST_F(BlobEndpoint, AnOfferServesOneUploadWhateverItsOutcome) {
  struct Case {
    std::string headers;
    std::string answer;
  };
  const std::string too_large = R"({"error":"native.clipTooLarge|"})";
  // An offer of 1000 bytes allows up to 1000 + 1024 = 2024, so 2025 is the first length refused,
  // and the upload after the loop uses exactly 2024.
  const Case cases[] = {
      {"", json_answer("411 Length Required", R"({"error":"missing content-length"})")},
      {"Content-Length: abc\r\n",
       json_answer("411 Length Required", R"({"error":"missing content-length"})")},
      {"Content-Length: 0\r\n", json_answer("413 Payload Too Large", too_large)},
      {"Content-Length: 2025\r\n", json_answer("413 Payload Too Large", too_large)},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh offer because the first request uses it up, even when refused. The
    // second request is well formed, so its 404 can only come from the spent offer.
    const std::string url = offer("a.txt", 1000);
    EXPECT_EQ(exchange({put_head(url, c.headers)}), c.answer) << c.headers;
    EXPECT_EQ(http_status_line(exchange({put_head(url, "Content-Length: 3\r\n") + "abc"})),
              "HTTP/1.1 404 Not Found");
  }
  // The offered size plus a kilobyte of slack is accepted.
  const std::string body(2024, 'b');
  const std::string answer =
      exchange({put_head(offer("slack.txt", 1000), "Content-Length: 2024\r\n") + body});
  EXPECT_EQ(http_status_line(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(testing::read_file(saved_folder() / "slack.txt"), body);
}

TEST_F(BlobEndpoint, BytesAfterTheAnnouncedBodyAreIgnored) {
  const std::string answer =
      exchange({put_head(offer("notes", 5), "Content-Length: 5\r\n") + "12345", "6789 extra"});
  // Stops the test here, since without a 200 the path and the file checked below mean nothing.
  ASSERT_EQ(http_status_line(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(http_body(answer),
            R"({"ok":true,"path":")" + (saved_folder() / "notes").string() + R"("})");
  EXPECT_EQ(testing::read_file(saved_folder() / "notes"), "12345");
}

TEST_F(BlobEndpoint, ABrokenUploadLeavesNoStagingFileAndTouchesNoExistingFile) {
  std::filesystem::create_directories(saved_folder());
  testing::write_file(saved_folder() / "photo.jpg", "precious");
  // Announces 100 bytes but sends 10 before the connection ends, under the name of a file that
  // already exists.
  const std::string answer =
      exchange({put_head(offer("photo.jpg", 100), "Content-Length: 100\r\n") + "only ten.."});
  EXPECT_EQ(answer, json_answer("400 Error", R"({"error":"closed early"})"));
  std::vector<std::string> left;
  // Lists the whole folder, so a leftover under any name fails the test. Only one entry is
  // expected, so the iterator's unspecified order does not matter.
  for (const auto& entry : std::filesystem::directory_iterator(saved_folder()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(testing::read_file(saved_folder() / "photo.jpg"), "precious");
}

TEST_F(BlobEndpoint, AFolderThatCannotBeMadeIsAWriteFailure) {
  std::filesystem::create_directories(saved_folder().parent_path());
  // A regular file at the folder's path makes creating the folder fail whatever rights the test
  // runs with, which removing permissions would not do for root.
  testing::write_file(saved_folder(), "a file where the folder belongs");
  const std::string answer =
      exchange({put_head(offer("a.txt", 3), "Content-Length: 3\r\n") + "abc"});
  EXPECT_EQ(http_status_line(answer), "HTTP/1.1 500 Error");
  // Only the start is compared, because the part after the bar is left open here.
  EXPECT_TRUE(http_body(answer).starts_with(R"({"error":"native.clipWrite|)")) << answer;
}

}  // namespace
}  // namespace ostrel
