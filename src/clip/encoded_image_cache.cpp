/*
 * Remembers a single PNG: keep overwrites whatever was there, and find answers only for the key
 * stored last. One mutex covers key, pointer and dimensions, so a reader can't pair one image's
 * PNG with another's size.
 */
#include "clip/encoded_image_cache.hpp"

#include <functional>
#include <string_view>

#include "core/process_wide.hpp"

namespace ostrel {

EncodedImageCache::Key EncodedImageCache::key_of(std::span<const std::uint8_t> offered) {
  const std::string_view bytes(reinterpret_cast<const char*>(offered.data()), offered.size());
  return Key{offered.size(), std::hash<std::string_view>{}(bytes)};
}

std::optional<EncodedImage> EncodedImageCache::find(const Key& key) {
  std::lock_guard guard(lock_);
  if (key_ != key)
    return std::nullopt;
  // Locking the weak pointer gives an owning one before the test, so the PNG can't be freed
  // between check and return.
  SharedBytes png = png_.lock();
  if (!png)
    return std::nullopt;
  return EncodedImage{std::move(png), width_, height_};
}

void EncodedImageCache::keep(const Key& key, const EncodedImage& image) {
  std::lock_guard guard(lock_);
  key_ = key;
  png_ = image.png;
  width_ = image.width;
  height_ = image.height;
}

EncodedImageCache& clipboard_image_cache() {
  static ProcessWide<EncodedImageCache> cache;
  return cache.get();
}

}  // namespace ostrel
