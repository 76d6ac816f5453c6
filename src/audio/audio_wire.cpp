#include "audio/audio_wire.hpp"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {

constexpr std::array<std::uint8_t, 4> magic(const char (&text)[5]) {
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
          static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

constexpr auto kHello = magic("KVH2");
constexpr auto kHeaderV1 = magic("KVA1");
constexpr auto kHeaderV2 = magic("KVA2");
constexpr auto kErrorRecord = magic("KVE1");
constexpr auto kRegistration = magic("KVU2");
constexpr auto kAck = magic("KVK2");

bool starts_with(ByteView bytes, const std::array<std::uint8_t, 4>& expected) {
  return bytes.size() >= 4 && std::equal(expected.begin(), expected.end(), bytes.begin());
}

void put_frame_head(std::uint8_t* at, FrameType type, std::uint16_t length) {
  at[0] = static_cast<std::uint8_t>(type);
  put_u16(at + 1, length);
}

}  // namespace

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

std::optional<ClientHello> decode_client_hello(ByteView bytes) {
  if (bytes.size() != kClientHelloSize || !starts_with(bytes, kHello) || bytes[4] < 2)
    return std::nullopt;
  ClientHello hello;
  hello.version = bytes[4];
  hello.wants_udp = (bytes[5] & 1) != 0;
  hello.wants_mono = (bytes[5] & 2) != 0;
  hello.offers_opus = (bytes[6] & 1) != 0;
  hello.offers_pcm = (bytes[6] & 2) != 0;
  hello.level = bytes[7];
  return hello;
}

std::uint8_t starting_level(std::uint8_t wished) {
  return wished == 255 ? 1 : std::min<std::uint8_t>(wished, 3);
}

std::array<std::uint8_t, kStreamHeaderV1Size> encode_stream_header_v1(std::uint32_t rate,
                                                                      std::uint16_t channels) {
  std::array<std::uint8_t, kStreamHeaderV1Size> out{};
  std::copy(kHeaderV1.begin(), kHeaderV1.end(), out.begin());
  put_u32(&out[4], rate);
  put_u16(&out[8], channels);
  put_u16(&out[10], 16);
  return out;
}

std::array<std::uint8_t, kStreamHeaderV2Size> encode_stream_header_v2(const StreamHeaderV2& h) {
  std::array<std::uint8_t, kStreamHeaderV2Size> out{};
  std::copy(kHeaderV2.begin(), kHeaderV2.end(), out.begin());
  put_u32(&out[4], h.rate);
  out[8] = h.channels;
  out[9] = static_cast<std::uint8_t>(h.codec);
  out[10] = h.level;
  out[11] = h.frame_ms;
  put_u32(&out[12], h.token);
  put_u16(&out[16], h.udp_port);
  return out;  // bytes 18 and 19 stay zero
}

std::array<std::uint8_t, kFrameHeadSize + 8> encode_config_frame(const ConfigFrame& frame) {
  std::array<std::uint8_t, kFrameHeadSize + 8> out{};
  put_frame_head(out.data(), FrameType::config, 8);
  out[3] = frame.level;
  out[4] = frame.channels;
  out[5] = frame.frame_ms;
  out[6] = frame.flags;
  put_u32(&out[7], frame.bitrate);
  return out;
}

std::array<std::uint8_t, kFrameHeadSize + 1> encode_transport_frame(bool udp) {
  std::array<std::uint8_t, kFrameHeadSize + 1> out{};
  put_frame_head(out.data(), FrameType::transport, 1);
  out[3] = udp ? 1 : 0;
  return out;
}

void append_audio_frame(Bytes& out, std::uint32_t sequence, std::uint32_t timestamp,
                        ByteView payload) {
  const std::size_t length = std::min<std::size_t>(8 + payload.size(), 0xFFFF);
  const std::size_t start = out.size();
  out.resize(start + kFrameHeadSize + length);
  std::uint8_t* at = out.data() + start;
  put_frame_head(at, FrameType::audio, static_cast<std::uint16_t>(length));
  put_u32(at + 3, sequence);
  put_u32(at + 7, timestamp);
  if (length > 8)
    std::memcpy(at + 11, payload.data(), length - 8);
}

void append_audio_datagram(Bytes& out, std::uint32_t token, std::uint32_t sequence,
                           std::uint32_t timestamp, ByteView payload) {
  const std::size_t start = out.size();
  out.resize(start + 12 + payload.size());
  std::uint8_t* at = out.data() + start;
  put_u32(at, token);
  put_u32(at + 4, sequence);
  put_u32(at + 8, timestamp);
  if (!payload.empty())
    std::memcpy(at + 12, payload.data(), payload.size());
}

Bytes encode_error_record(std::string_view text) {
  const std::size_t length = std::min(text.size(), kMaxErrorText);
  Bytes out(6 + length);
  std::copy(kErrorRecord.begin(), kErrorRecord.end(), out.begin());
  put_u16(&out[4], static_cast<std::uint16_t>(length));
  if (length > 0)
    std::memcpy(&out[6], text.data(), length);
  return out;
}

ParsedFrames parse_device_frames(ByteView buffer) {
  ParsedFrames parsed;
  std::size_t at = 0;
  while (buffer.size() - at >= kFrameHeadSize) {
    const std::uint8_t type = buffer[at];
    const std::size_t length = get_u16(&buffer[at + 1]);
    if (buffer.size() - at - kFrameHeadSize < length)
      break;
    const std::uint8_t* payload = &buffer[at + kFrameHeadSize];
    if (type == static_cast<std::uint8_t>(FrameType::report) && length >= 10) {
      ReportEvent report;
      for (std::size_t i = 0; i < 5; ++i)
        report.words[i] = get_u16(payload + 2 * i);
      parsed.events.emplace_back(report);
    } else if (type == static_cast<std::uint8_t>(FrameType::request) && length >= 1) {
      parsed.events.emplace_back(RequestEvent{payload[0]});
    }
    at += kFrameHeadSize + length;
  }
  parsed.consumed = at;
  return parsed;
}

std::optional<std::uint32_t> decode_registration(ByteView datagram) {
  if (datagram.size() < 8 || !starts_with(datagram, kRegistration))
    return std::nullopt;
  return get_u32(&datagram[4]);
}

std::array<std::uint8_t, kAckSize> encode_acknowledgement(ByteView registration) {
  std::array<std::uint8_t, kAckSize> out{};
  std::copy(kAck.begin(), kAck.end(), out.begin());
  if (registration.size() >= 8)
    std::copy(registration.begin() + 4, registration.begin() + 8, out.begin() + 4);
  return out;
}

}  // namespace ostrel
