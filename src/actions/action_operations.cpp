#include "actions/action_operations.hpp"

#include "core/process_wide.hpp"

namespace ostrel {

ActionOperations& action_operations() {
  static ProcessWide<ActionOperations> operations;
  return operations.get();
}

}  // namespace ostrel
