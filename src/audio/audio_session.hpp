#pragma once
// One device connection on the audio port: the hello, then a raw PCM stream (version 1) or a
// framed Opus/PCM stream over TCP or UDP that adapts to the device's reports (version 2).

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "core/runtime.hpp"

namespace ostrel {

class AudioSessionHub;

Task<void> run_audio_session(asio::ip::tcp::socket socket, std::shared_ptr<AudioSessionHub> hub);

}  // namespace ostrel
