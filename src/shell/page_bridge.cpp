#include "shell/page_bridge.hpp"

#include "shell/call_args.hpp"

namespace ostrel {

void PageBridge::add_operations(ShellOperations operations) {
  for (auto& operation : operations)
    operations_.try_emplace(std::move(operation.name), std::move(operation.run));
}

void PageBridge::handle_message(const std::string& text, BridgeReply reply) {
  auto message = parse_json(text);
  if (!message || !message->is_object()) {
    reply(fail("unreadable bridge message"));
    return;
  }
  const CallArgs fields("bridge", *message);
  const std::string kind = fields.optional_text("kind").value_or(std::nullopt).value_or("");
  const Json args = fields.any("args").value_or(Json::object());
  if (kind == "invoke") {
    const std::string command = fields.optional_text("command").value_or(std::nullopt).value_or("");
    if (!command_handler_ || !command_handler_(command, args, reply)) {
      reply(fail("command " + command + " not found"));
    }
    return;
  }
  if (kind == "shell") {
    const std::string operation =
        fields.optional_text("operation").value_or(std::nullopt).value_or("");
    const auto colon = operation.find(':');
    if (colon == std::string::npos ||
        !is_permitted(*config_, operation.substr(0, colon), operation.substr(colon + 1))) {
      reply(fail(operation + " not allowed"));
      return;
    }
    auto found = operations_.find(operation);
    if (found == operations_.end()) {
      reply(fail(operation + " is not available"));
      return;
    }
    found->second(args, std::move(reply));
    return;
  }
  reply(fail("unreadable bridge message"));
}

}  // namespace ostrel
