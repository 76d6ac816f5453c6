#include "platform/pasteboard.hpp"

namespace ostrel {

std::string pasteboard_other_error(std::string_view description) {
  return "Unknown error while interacting with the clipboard: " + std::string(description);
}

}  // namespace ostrel
