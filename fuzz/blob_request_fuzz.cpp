// A request head on the blob endpoint, over a real loopback connection: whatever arrives, the
// endpoint answers with one complete HTTP response and closes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "clip/blob_endpoint.hpp"
#include "fuzz_check.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Loopback {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Loopback loopback;
  // The harness's own sockets may run short (thousands of runs a second leave closed
  // connections waiting): such a run tells nothing about the endpoint and is skipped.
  boost::system::error_code setup;
  tcp::socket client(loopback.io);
  client.connect(loopback.acceptor.local_endpoint(), setup);
  if (setup)
    return 0;
  // Closed with a reset, so no connection of the harness lingers in TIME_WAIT.
  client.set_option(asio::socket_base::linger(true, 0), setup);
  const auto ours = client.local_endpoint(setup);
  if (setup)
    return 0;
  // libFuzzer's timeout alarm interrupts the harness's blocking calls: they just go on. A
  // connection left by a skipped run may still wait in the backlog: accepted and dropped.
  tcp::socket server(loopback.io);
  tcp::endpoint peer;
  while (peer != ours) {
    server.close(setup);
    loopback.acceptor.accept(server, setup);
    if (setup == asio::error::interrupted)
      continue;
    if (setup)
      return 0;
    peer = server.remote_endpoint(setup);
  }

  for (std::size_t sent = 0; sent < size;) {
    sent += asio::write(client, asio::buffer(data + sent, size - sent), setup);
    if (setup && setup != asio::error::interrupted)
      break;
  }
  client.shutdown(tcp::socket::shutdown_send, setup);
  asio::co_spawn(loopback.io, ostrel::handle_blob_connection(std::move(server), peer, nullptr),
                 asio::detached);
  loopback.io.restart();
  loopback.io.run();

  std::string answer;
  boost::system::error_code ended;
  do
    asio::read(client, asio::dynamic_buffer(answer), ended);
  while (ended == asio::error::interrupted);
  FUZZ_CHECK(ended == asio::error::eof);
  FUZZ_CHECK(answer.rfind("HTTP/1.1 ", 0) == 0);
  const auto head_end = answer.find("\r\n\r\n");
  FUZZ_CHECK(head_end != std::string::npos);
  const auto length_at = answer.find("Content-Length: ");
  FUZZ_CHECK(length_at != std::string::npos && length_at < head_end);
  FUZZ_CHECK(std::stoul(answer.substr(length_at + 16)) == answer.size() - head_end - 4);
  return 0;
}
