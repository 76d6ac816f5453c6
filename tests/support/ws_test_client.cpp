#include "support/ws_test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <random>
#include <stdexcept>

namespace ostrel::testing {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

struct WsTestClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  bool done = false;

  // Runs one read with a deadline; the socket is closed when the deadline passes.
  boost::system::error_code read_frame(boost::beast::flat_buffer& buffer,
                                       std::chrono::milliseconds timeout) {
    boost::system::error_code result = asio::error::timed_out;
    bool finished = false;
    ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
      result = ec;
      finished = true;
    });
    io.restart();
    io.run_for(timeout);
    if (!finished) {
      done = true;
      boost::system::error_code ignored;
      ws.next_layer().close(ignored);
      io.restart();
      io.run_for(std::chrono::seconds(1));
      return asio::error::timed_out;
    }
    if (result)
      done = true;
    return result;
  }
};

WsTestClient::WsTestClient(std::uint16_t port, std::optional<int> receive_buffer,
                           const std::string& from)
    : impl_(std::make_unique<Impl>()) {
  auto& socket = impl_->ws.next_layer();
  socket.open(tcp::v4());
  if (receive_buffer)
    socket.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
  if (from != "127.0.0.1")  // a bound port cannot serve other destinations: only when asked
    socket.bind(tcp::endpoint(asio::ip::make_address_v4(from), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  impl_->ws.read_message_max(64 * 1024 * 1024);
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), "/");
}

WsTestClient::~WsTestClient() {
  boost::system::error_code ignored;
  impl_->ws.next_layer().close(ignored);
}

void WsTestClient::send(const std::string& text) {
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text));
}

std::optional<std::string> WsTestClient::read(std::chrono::milliseconds timeout) {
  if (impl_->done)
    return std::nullopt;
  for (;;) {
    boost::beast::flat_buffer buffer;
    if (impl_->read_frame(buffer, timeout))
      return std::nullopt;
    if (impl_->ws.got_text())
      return boost::beast::buffers_to_string(buffer.data());
  }
}

std::optional<std::string> WsTestClient::read_type(const std::string& type,
                                                   std::chrono::milliseconds timeout) {
  const std::string prefix = "{\"type\":\"" + type + "\"";
  while (auto text = read(timeout)) {
    if (text->rfind(prefix, 0) == 0)
      return text;
  }
  return std::nullopt;
}

bool WsTestClient::closed_by_server(std::chrono::milliseconds timeout) {
  if (impl_->done)
    return true;
  boost::beast::flat_buffer buffer;
  auto ec = impl_->read_frame(buffer, timeout);
  // A server that ends right after its close frame may be gone before our answer to it.
  return ec == websocket::error::closed || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::not_connected;
}

void WsTestClient::sync() {
  send(R"({"type":"ping"})");
  if (!read_type("pong"))
    throw std::runtime_error("no pong");
}

std::string WsTestClient::conn() const {
  auto local = impl_->ws.next_layer().local_endpoint();
  return local.address().to_string() + ":" + std::to_string(local.port());
}

// Taken below the kernel's range for outgoing connections (32768 and up): a port the kernel
// hands out for a bind to 0 comes from that range, so a test's connecting clients (a storm
// beside it) could take it before the server binds it.
std::uint16_t free_tcp_port() {
  constexpr unsigned kFirst = 10000;
  constexpr unsigned kLast = 32000;
  std::random_device seed;
  std::uniform_int_distribution<unsigned> pick(kFirst, kLast);
  asio::io_context io;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(seed));
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec)
      acceptor.bind(tcp::endpoint(tcp::v4(), port), ec);
    if (!ec)
      return port;
  }
  throw std::runtime_error("no free TCP port below the ephemeral range");
}

}  // namespace ostrel::testing
