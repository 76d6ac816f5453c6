#pragma once
#include <boost/asio/ip/tcp.hpp>

#include "core/app_handle.hpp"
#include "core/runtime.hpp"
#include "device/broadcast_channel.hpp"
#include "device/byte_budget.hpp"
#include "device/device_server_options.hpp"
#include "device/message_pace.hpp"
#include "device/outbox_budget.hpp"

namespace ostrel {

// What the device server's sessions hold together, against the bounds of its options.
struct SessionBudgets {
  std::shared_ptr<ByteBudget> unfinished_messages;
  std::shared_ptr<OutboxBudget> queued_replies;
  MessagePaceRule message_pace;

  static SessionBudgets from(const DeviceServerOptions& options) {
    return SessionBudgets{
        std::make_shared<ByteBudget>(options.unfinished_message_bytes),
        std::make_shared<OutboxBudget>(options.queued_reply_bytes),
        MessagePaceRule{options.message_stall_limit, options.message_min_bytes_per_second,
                        options.message_pace_grace}};
  }
};

// Serves one accepted connection on the device port: a blob request is handed to the blob
// endpoint; anything else becomes a registered WebSocket device.
Task<void> run_client_session(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                              AppRef app, BroadcastSender hub, SessionBudgets budgets);

}  // namespace ostrel
