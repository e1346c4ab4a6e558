/*
 * Draws the application icon pixel by pixel into an RGBA buffer. The alpha channel rounds the
 * corners with a soft edge about one pixel wide. The colour channels paint a white L on blue.
 */
#include <algorithm>
#include <cmath>

#include "config/app_context.hpp"

namespace lornavi::config {

// A 64 x 64 rounded square in the product's blue with a white "L".
framework::Icon application_icon() {
  constexpr std::uint32_t kSize = 64;
  constexpr double kRadius = 12.0;
  framework::Icon icon;
  icon.width = kSize;
  icon.height = kSize;
  icon.rgba.resize(std::size_t{kSize} * kSize * 4);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Distance outside the rounded corners decides the coverage.
      double cx = std::clamp(static_cast<double>(x) + 0.5, kRadius, kSize - kRadius);
      double cy = std::clamp(static_cast<double>(y) + 0.5, kRadius, kSize - kRadius);
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      double alpha = std::clamp(kRadius + 0.5 - d, 0.0, 1.0);
      bool letter =
          (x >= 20 && x < 30 && y >= 14 && y < 50) || (x >= 20 && x < 46 && y >= 40 && y < 50);
      std::uint8_t* p = &icon.rgba[(std::size_t{y} * kSize + x) * 4];
      p[0] = letter ? 255 : 22;
      p[1] = letter ? 255 : 93;
      p[2] = letter ? 255 : 170;
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return icon;
}

}  // namespace lornavi::config
