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

class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // PNG, JPEG or TIFF by content; the error is the decoder's text.
  virtual Expected<RgbaImage, std::string> decode(std::span<const std::uint8_t> bytes) = 0;
  virtual Expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image) = 0;
  // When the longer side exceeds `max_side`: the image scaled so that side is `max_side` (the
  // other rounded to the nearest pixel), as JPEG of `quality` (0 to 100); nothing when it fits.
  virtual Expected<std::optional<std::vector<std::uint8_t>>, std::string> shrink_to_jpeg(
      std::span<const std::uint8_t> bytes, unsigned max_side, int quality) = 0;
};

// The codec the program installed at start (it lives for the process); without one, every
// image fails to convert.
void install_image_codec(ImageCodec& codec);

// Through the installed codec.
Expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> bytes);
Expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image);
Expected<std::optional<std::vector<std::uint8_t>>, std::string> shrink_to_jpeg(
    std::span<const std::uint8_t> bytes, unsigned max_side, int quality);

}  // namespace ostrel
