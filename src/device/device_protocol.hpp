#pragma once
// Constants of the device protocol that the session and the routing share.

#include <cstddef>
#include <string_view>

namespace ostrel {

inline constexpr int kProtocolVersion = 5;
inline constexpr int kMinClientProtocol = 1;
// The largest message a device has reason to send: `sound_upload` carries at most 11,184,812
// characters of base64 (an 8 MiB sound) and `clip_set` at most 4 MiB of text, which a device
// that escapes every character outside ASCII as \uXXXX writes in at most three times that
// (12 MiB). 16 MiB, one whole frame, holds either with room; a longer message ends the
// session before it is kept, so one message never holds more than this in memory (and about
// as much again while its frames are unmasked).
inline constexpr std::size_t kMaxDeviceMessageBytes = 16 * 1024 * 1024;
// The most JSON values one device message may hold (each scalar, array and object counts one).
// A press is one button record: a few dozen fields, a macro of up to a few hundred steps of
// about a dozen values each, and small configs; every other message holds fewer than a
// hundred values. 10,000 leaves that room several times over while the document read from it
// stays near a megabyte (about a hundred bytes per value), however many values the text
// crams in: a message of millions of `{}` is refused at the first value past the bound,
// before the document grows, and ends the session.
inline constexpr std::size_t kMaxDeviceMessageValues = 10'000;
// A hub text carrying this is a layout update, which devices in standby still get.
inline constexpr std::string_view kSyncLayoutMarker = R"("type":"sync_layout")";

}  // namespace ostrel
