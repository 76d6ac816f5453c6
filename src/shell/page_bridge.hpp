#pragma once
// The page's side door into the core: each message its bridge script posts is a command call
// (answered by the command handler) or a shell operation (answered by the operation tables,
// when the configuration permits its name).

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "shell/app_config.hpp"

namespace ostrel {

// A reply to one call of the page: the result as JSON text, or the error text.
using BridgeReply = std::function<void(Expected<std::string, std::string>)>;

// Handles the page's command calls; false when the name is not a command.
using CommandHandler =
    std::function<bool(const std::string& command, const Json& args, BridgeReply reply)>;

// One operation the page's window may call, named "group:operation"; it runs only when the
// configuration permits that name.
struct ShellOperation {
  std::string name;
  std::function<void(const Json& args, BridgeReply reply)> run;
};
// A table of them: adding an operation is one entry in its owner's table.
using ShellOperations = std::vector<ShellOperation>;

class PageBridge {
 public:
  // `config` gives the permitted operations and must outlive the bridge.
  explicit PageBridge(const AppConfig& config) : config_(&config) {}

  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  // Adds the table's operations; a name added before keeps its first handler.
  void add_operations(ShellOperations operations);

  // Handles one message the page posted (main thread).
  void handle_message(const std::string& text, BridgeReply reply);

 private:
  const AppConfig* config_;
  CommandHandler command_handler_;
  std::map<std::string, std::function<void(const Json&, BridgeReply)>, std::less<>> operations_;
};

}  // namespace ostrel
