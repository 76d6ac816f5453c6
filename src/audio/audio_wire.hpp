#pragma once
// The bytes of the audio port (TCP 8091 and UDP 8091) as pure functions: what the companion
// writes and how it reads what a device sends. Every reader checks lengths before it looks and
// never allocates from a length a device announced.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kClientHelloSize = 8;
inline constexpr std::size_t kStreamHeaderV1Size = 12;
inline constexpr std::size_t kStreamHeaderV2Size = 20;
inline constexpr std::size_t kFrameHeadSize = 3;
inline constexpr std::size_t kRegistrationReadSize = 64;
inline constexpr std::size_t kAckSize = 8;
inline constexpr std::size_t kMaxErrorText = 65535;
inline constexpr std::size_t kMaxOpusPacket = 1200;

// Frame types on the TCP connection after the header.
enum class FrameType : std::uint8_t {
  audio = 1,
  config = 2,
  transport = 3,
  report = 16,
  request = 17
};

struct ClientHello {
  std::uint8_t version = 2;
  bool wants_udp = false;
  bool wants_mono = false;
  bool offers_opus = false;
  bool offers_pcm = false;
  std::uint8_t level = 255;  // as sent; see starting_level
};

// The device's version 2 hello from exactly the first 8 bytes; nothing for a version 1
// connection (other magic, version below 2, or not 8 bytes).
std::optional<ClientHello> decode_client_hello(ByteView bytes);
// The level a session starts at: no wish (255) is 1, anything above 3 is 3.
std::uint8_t starting_level(std::uint8_t wished);

std::array<std::uint8_t, kStreamHeaderV1Size> encode_stream_header_v1(std::uint32_t rate,
                                                                      std::uint16_t channels);

enum class Codec : std::uint8_t { opus = 1, pcm = 2 };

struct StreamHeaderV2 {
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  Codec codec = Codec::opus;
  std::uint8_t level = 0;
  std::uint8_t frame_ms = 0;
  std::uint32_t token = 0;
  std::uint16_t udp_port = 0;
};
std::array<std::uint8_t, kStreamHeaderV2Size> encode_stream_header_v2(const StreamHeaderV2& header);

struct ConfigFrame {
  std::uint8_t level = 0;
  std::uint8_t channels = 0;
  std::uint8_t frame_ms = 0;
  std::uint8_t flags = 0;  // bit 0: loss protection, bit 1: struggling at the lowest level
  std::uint32_t bitrate = 0;
  bool operator==(const ConfigFrame&) const = default;
};
std::array<std::uint8_t, kFrameHeadSize + 8> encode_config_frame(const ConfigFrame& frame);
std::array<std::uint8_t, kFrameHeadSize + 1> encode_transport_frame(bool udp);

// Appends an audio frame (type 1) to `out`. The payload must fit the 16-bit length with its
// 8 bytes of numbering; audio payloads are at most a few kilobytes.
void append_audio_frame(Bytes& out, std::uint32_t sequence, std::uint32_t timestamp,
                        ByteView payload);
// An audio datagram: token, sequence, time stamp, payload.
void append_audio_datagram(Bytes& out, std::uint32_t token, std::uint32_t sequence,
                           std::uint32_t timestamp, ByteView payload);

// The error record sent instead of a header; the text is cut to 65535 bytes.
Bytes encode_error_record(std::string_view text);

// Device frames, as read from the TCP connection.
struct ReportEvent {
  std::array<std::uint16_t, 5> words{};
  bool operator==(const ReportEvent&) const = default;
};
struct RequestEvent {
  std::uint8_t value = 0;
  bool operator==(const RequestEvent&) const = default;
};
using DeviceEvent = std::variant<ReportEvent, RequestEvent>;

struct ParsedFrames {
  std::vector<DeviceEvent> events;  // in the order the frames came
  std::size_t consumed = 0;         // bytes of whole frames, to drop from the buffer's start
};
// Reads whole frames from the start of `buffer`; an incomplete last frame is left unconsumed.
// Unknown types and too-short payloads are skipped by their length.
ParsedFrames parse_device_frames(ByteView buffer);
// The largest the inbound buffer can need to grow before a frame completes.
inline constexpr std::size_t kMaxDeviceFrame = kFrameHeadSize + 0xFFFF;

// The token of a registration datagram (KVU2 and at least 8 bytes); nothing otherwise.
std::optional<std::uint32_t> decode_registration(ByteView datagram);
// The acknowledgement for a registration already checked by decode_registration.
std::array<std::uint8_t, kAckSize> encode_acknowledgement(ByteView registration);

// Little-endian helpers shared by the readers and writers of this port.
void put_u16(std::uint8_t* at, std::uint16_t value);
void put_u32(std::uint8_t* at, std::uint32_t value);
std::uint16_t get_u16(const std::uint8_t* at);
std::uint32_t get_u32(const std::uint8_t* at);

}  // namespace ostrel
