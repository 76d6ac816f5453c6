#include "platform/now_playing_source.hpp"

#include <span>

#include "platform/image_codec.hpp"

namespace ostrel {

std::optional<std::string> fit_artwork(std::string bytes) {
  if (bytes.empty())
    return std::nullopt;
  const auto view = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto shrunk = shrink_to_jpeg(view, kArtworkMaxSide, kArtworkJpegQuality);
  if (!shrunk)
    return std::nullopt;
  if (*shrunk)
    bytes.assign((*shrunk)->begin(), (*shrunk)->end());
  if (bytes.empty() || bytes.size() > kMaxArtworkBytes)
    return std::nullopt;
  return bytes;
}

}  // namespace ostrel
