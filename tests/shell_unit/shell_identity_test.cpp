/*
 * Pins down two parts of the shell's identity: the title an application identifier gives, and the
 * pixels of the drawn application icon.
 */
#include <gtest/gtest.h>

#include "shell/display_title.hpp"
#include "shell/tray_icon.hpp"

namespace ostrel {
namespace {

// The suffix counts only with its dot, in lower case and at the very end, so a bare ".dev"
// qualifies while ".devx" and "appdev" get the plain title.
TEST(DisplayTitle, OnlyTheExactDevSuffixMarksTheDevelopmentFlavour) {
  struct Case {
    const char* identifier;
    const char* title;
  };
  const Case cases[] = {
      {"com.nordwyn.ostrel.app", "Ostrel Companion"},
      {"com.nordwyn.ostrel.app.dev", "Ostrel Companion (Dev)"},
      {".dev", "Ostrel Companion (Dev)"},
      {"com.nordwyn.ostrel.app.DEV", "Ostrel Companion"},
      {"com.nordwyn.ostrel.app.devx", "Ostrel Companion"},
      {"com.nordwyn.ostrel.appdev", "Ostrel Companion"},
      {"", "Ostrel Companion"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_title(c.identifier), c.title) << c.identifier;
}

TEST(AppIcon, IsAnOpaqueRoundedSquareOnATransparentGround) {
  const TrayIconImage icon = draw_app_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  // Four bytes per pixel, row after row, alpha last: pixel (16, 16) has its alpha at (16 * 32 +
  // 16) * 4 + 3 = 2115. The size assertion above keeps this unchecked index inside the buffer.
  auto alpha = [&icon](int x, int y) {
    return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)];
  };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {1, 1}})
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;  // outside the rounded corners
  for (auto [x, y] : {std::pair{16, 16}, {3, 16}, {16, 3}, {10, 10}, {21, 21}})
    EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
  // The lit key differs from the plain ones.
  auto rgb = [&icon](int x, int y) {
    const auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(rgb(10, 10), rgb(21, 10));
  EXPECT_NE(rgb(10, 10), rgb(21, 21));
  EXPECT_NE(rgb(10, 10), rgb(16, 16));  // keys stand out from the body
}

}  // namespace
}  // namespace ostrel
