#pragma once
// The PNG last made from the clipboard's image, found again by the bytes it was made from:
// an image asked for again and again, by one device or many, is decoded and encoded once. The
// cache only points at the PNG: the blob store keeps it alive, and once the store lets it go
// (it expired or made room) the next read encodes it anew.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "clip/blob_store.hpp"

namespace ostrel {

struct EncodedImage {
  SharedBytes png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class EncodedImageCache {
 public:
  // Tells the bytes an image was offered in apart from others: their length and a hash.
  struct Key {
    std::size_t length = 0;
    std::size_t hash = 0;
    bool operator==(const Key&) const = default;
  };
  static Key key_of(std::span<const std::uint8_t> offered);

  std::optional<EncodedImage> find(const Key& key);
  void keep(const Key& key, const EncodedImage& image);

 private:
  std::mutex lock_;
  std::optional<Key> key_;
  std::weak_ptr<const std::vector<std::uint8_t>> png_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// The cache of the clipboard reads.
EncodedImageCache& clipboard_image_cache();

}  // namespace ostrel
