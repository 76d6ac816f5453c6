#pragma once
// The companion's own icon, drawn in code so no image file has to be shipped or found.

#include <cstdint>
#include <vector>

namespace ostrel {

// Straight (not premultiplied) RGBA, rows top to bottom, 4 bytes per pixel.
struct TrayIconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  friend bool operator==(const TrayIconImage&, const TrayIconImage&) = default;
};

// 32 by 32: an indigo rounded square holding a 2 by 2 pad of keys, one of them lit.
TrayIconImage draw_app_icon();

}  // namespace ostrel
