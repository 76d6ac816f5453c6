#include "clip/clip_messages.hpp"

namespace ostrel {

// Clipboard sharing arrives with its own work; until then the requests are ignored.
Task<void> handle_clip_message(std::string /*type*/, Json /*payload*/, AppRef /*app*/,
                               std::optional<std::string> /*device_name*/,
                               SessionOutbox /*outbox*/) {
  co_return;
}

}  // namespace ostrel
