#pragma once
// Constants of the device protocol that the session and the routing share.

#include <string_view>

namespace ostrel {

inline constexpr int kProtocolVersion = 5;
inline constexpr int kMinClientProtocol = 1;
inline constexpr std::size_t kMaxDeviceMessageBytes = 64 * 1024 * 1024;
// A hub text carrying this is a layout update, which devices in standby still get.
inline constexpr std::string_view kSyncLayoutMarker = R"("type":"sync_layout")";

}  // namespace ostrel
