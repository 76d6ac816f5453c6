#include "audio/now_playing.hpp"

namespace ostrel {

// The now-playing publisher arrives with audio streaming; until then these do nothing.
Task<void> handle_media_control(std::string /*action*/) {
  co_return;
}
void request_now_playing_refresh() {}

}  // namespace ostrel
