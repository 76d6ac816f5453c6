#include "actions/button_sounds.hpp"

namespace ostrel {

// Sound storage arrives with the button actions; until then uploads are ignored.
Task<void> handle_sound_upload(AppRef /*app*/, Json /*payload*/) {
  co_return;
}

}  // namespace ostrel
