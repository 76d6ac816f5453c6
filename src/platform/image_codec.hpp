#pragma once
// Decoding the images devices and other programs hand over, and encoding PNG.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace ostrel {

// 8 bits per channel, alpha last and not premultiplied, rows packed (4 x width bytes).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class ImageFormat { png, jpeg, tiff };

// Told from the content, never from a name; other formats (GIF, WebP, ...) are none.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes);

// Decoded images may take at most this much memory; larger ones are refused before their
// pixels are allocated.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 512ull * 1024 * 1024;

// Detects the format and decodes; the error is the decoder's text.
Expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> bytes);
Expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image);

}  // namespace ostrel
