#include "device/network_changes.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>

#include "core/unique_fd.hpp"

namespace ostrel {

namespace {

// The kernel's routing notices on a netlink socket: links, IPv4 addresses, routes and rules,
// everything the LAN address depends on.
class NetlinkChanges final : public NetworkChanges {
 public:
  NetlinkChanges(const asio::any_io_executor& executor, UniqueFd socket)
      : socket_(executor, socket.release()) {}

  Task<void> next() override {
    co_await socket_.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    drain();
  }

 private:
  // Reads every queued notice: what changed is looked up afresh, not taken from them. An
  // overrun (ENOBUFS) means notices were lost, which is a notice as well.
  void drain() {
    std::array<char, 8192> buffer;
    for (;;) {
      const ssize_t got = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0 && errno != ENOBUFS)
        return;  // EAGAIN: nothing left
    }
  }

  asio::posix::stream_descriptor socket_;
};

}  // namespace

std::unique_ptr<NetworkChanges> open_network_changes(const asio::any_io_executor& executor) {
  UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (socket.get() < 0)
    return nullptr;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    return nullptr;
  return std::make_unique<NetlinkChanges>(executor, std::move(socket));
}

}  // namespace ostrel
