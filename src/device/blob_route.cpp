#include "device/blob_route.hpp"

#include <mutex>

#include "core/process_wide.hpp"

namespace ostrel {

namespace {

struct BlobRoute {
  std::mutex lock;
  BlobConnectionHandler handler;
};

BlobRoute& blob_route() {
  static ProcessWide<BlobRoute> route;
  return route.get();
}

}  // namespace

void install_blob_handler(BlobConnectionHandler handler) {
  auto& route = blob_route();
  std::lock_guard guard(route.lock);
  route.handler = std::move(handler);
}

Task<void> route_blob_connection(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                 AppRef app) {
  BlobConnectionHandler handler;
  {
    auto& route = blob_route();
    std::lock_guard guard(route.lock);
    handler = route.handler;
  }
  if (handler)
    co_await handler(std::move(socket), peer, std::move(app));
}

}  // namespace ostrel
