#include "platform/image_codec.hpp"

#include <algorithm>
#include <array>
#include <atomic>

namespace ostrel {

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes) {
  const auto starts_with = [bytes](std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (starts_with({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}))
    return ImageFormat::png;
  if (starts_with({0xff, 0xd8, 0xff}))
    return ImageFormat::jpeg;
  if (starts_with({'I', 'I', 42, 0}) || starts_with({'M', 'M', 0, 42}))
    return ImageFormat::tiff;
  return std::nullopt;
}

namespace {

std::atomic<ImageCodec*>& installed_codec() {
  static std::atomic<ImageCodec*> codec{nullptr};
  return codec;
}

}  // namespace

void install_image_codec(ImageCodec& codec) {
  installed_codec().store(&codec);
}

Expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  if (ImageCodec* codec = installed_codec().load())
    return codec->decode(bytes);
  return fail("no image codec");
}

Expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image) {
  if (ImageCodec* codec = installed_codec().load())
    return codec->encode_png(image);
  return fail("no image codec");
}

Expected<std::optional<std::vector<std::uint8_t>>, std::string> shrink_to_jpeg(
    std::span<const std::uint8_t> bytes, unsigned max_side, int quality) {
  if (ImageCodec* codec = installed_codec().load())
    return codec->shrink_to_jpeg(bytes, max_side, quality);
  return fail("no image codec");
}

}  // namespace ostrel
