#include "audio/output_claims.hpp"

namespace ostrel {

// Audio output claims arrive with audio streaming; until then reports are dropped.
void set_client_audio_output(AppHandle& /*app*/, std::string_view /*conn*/,
                             const Json& /*report*/) {}

}  // namespace ostrel
