#include "clip/blob_endpoint.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "core/errors.hpp"
#include "device/peer_deadline.hpp"

namespace ostrel {

namespace {

const char* reason_for(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    default:
      return "Error";
  }
}

constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr auto kRequestHeadDeadline = std::chrono::seconds(30);

}  // namespace

Task<void> send_json_response(asio::ip::tcp::socket& socket, std::uint16_t status,
                              const Json& body) {
  const std::string text = to_compact_json(body);
  std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + reason_for(status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
      "\r\nConnection: close\r\n\r\n" + text;
  (void)co_await asio::async_write(socket, asio::buffer(answer),
                                   asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// No blob is stored yet (clipboard sharing fills the store), so every identifier is
// unknown: the request head is read and answered as expired.
Task<void> handle_blob_connection(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint /*peer*/,
                                  AppRef /*app*/) {
  asio::streambuf head(kMaxRequestHead);
  {
    // A head that never ends is not waited for beyond this.
    PeerDeadline deadline(socket, kRequestHeadDeadline);
    (void)co_await asio::async_read_until(socket, head, "\r\n\r\n",
                                          asio::as_tuple(asio::use_awaitable));
    if (deadline.expired())
      co_return;
  }
  Json body = Json::object();
  body["error"] = format_keyed_error("native.clipExpired", "");
  co_await send_json_response(socket, 404, body);
}

}  // namespace ostrel
