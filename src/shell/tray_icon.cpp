/*
 * Draws the tray icon in code as RGBA bytes: a rounded body with four keys, one of them lit.
 * draw_app_icon tests sample points in each pixel against the shapes, averages their colours and
 * turns the covered share into alpha.
 */
#include "shell/tray_icon.hpp"

#include <algorithm>
#include <array>

namespace ostrel {

namespace {

constexpr int kSize = 32;
// Samples per pixel side: 4x4 samples give smooth edges at this size.
constexpr int kSamples = 4;

struct Rgb {
  double r, g, b;
};

constexpr Rgb kBody{0x4F, 0x46, 0xE5};
constexpr Rgb kKey{0xF8, 0xFA, 0xFC};
constexpr Rgb kLitKey{0x22, 0xD3, 0xEE};

// Right and bottom edges are exclusive, so shapes that touch never share a sample.
struct RoundedRect {
  double left, top, right, bottom, radius;

  bool contains(double x, double y) const {
    if (x < left || x >= right || y < top || y >= bottom)
      return false;
    // Clamping finds the nearest point of the rectangle inset by the radius. On a straight side
    // the distance stays within the radius; at the body's corner, (1.125, 1.125) clamps to (8, 8),
    // and 2 * 6.875² = 94.5 exceeds 49, so it is outside.
    const double cx = std::clamp(x, left + radius, right - radius);
    const double cy = std::clamp(y, top + radius, bottom - radius);
    const double dx = x - cx;
    const double dy = y - cy;
    return dx * dx + dy * dy <= radius * radius;
  }
};

constexpr RoundedRect kBodyShape{1, 1, 31, 31, 7};
// Keys of 9 pixels with a gap of 2, centred: 6..15 and 17..26 on each axis.
constexpr std::array<RoundedRect, 4> kKeys{{
    {6, 6, 15, 15, 2},
    {17, 6, 26, 15, 2},
    {6, 17, 15, 26, 2},
    {17, 17, 26, 26, 2},
}};
// The bottom right key.
constexpr std::size_t kLitKeyIndex = 3;

}  // namespace

TrayIconImage draw_app_icon() {
  TrayIconImage image{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  constexpr double kStep = 1.0 / kSamples;
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      int body = 0;
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) * kStep;
          const double y = py + (sy + 0.5) * kStep;
          if (!kBodyShape.contains(x, y))
            continue;
          ++body;
          Rgb colour = kBody;
          for (std::size_t k = 0; k < kKeys.size(); ++k) {
            if (kKeys[k].contains(x, y))
              colour = k == kLitKeyIndex ? kLitKey : kKey;
          }
          sum.r += colour.r;
          sum.g += colour.g;
          sum.b += colour.b;
        }
      }
      // Uncovered pixels stay transparent black, and the divisions below never see zero.
      if (body == 0)
        continue;
      auto* pixel = &image.rgba[static_cast<std::size_t>((py * kSize + px) * 4)];
      // Divided by the covered samples, not all 16, so edge colours are not darkened; alpha alone
      // carries coverage.
      pixel[0] = static_cast<std::uint8_t>(sum.r / body + 0.5);
      pixel[1] = static_cast<std::uint8_t>(sum.g / body + 0.5);
      pixel[2] = static_cast<std::uint8_t>(sum.b / body + 0.5);
      // With 8 of 16 samples covered, 127.5 + 0.5 gives 128.
      pixel[3] = static_cast<std::uint8_t>(255.0 * body / (kSamples * kSamples) + 0.5);
    }
  }
  return image;
}

}  // namespace ostrel
