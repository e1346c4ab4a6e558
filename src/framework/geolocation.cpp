/*
 * Decides which page permission requests are granted and parses the
 * "latitude,longitude[,accuracy]" text of the test position. `number` enforces a strict decimal
 * format, and `parse_position` checks the part count and the value ranges.
 */
#include "framework/geolocation.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "framework/navigation.hpp"

namespace lornavi::framework {

namespace {

constexpr std::string_view kMainWindow = "main";
// 100 km expressed in metres.
constexpr double kMaxAccuracy = 100'000;

// One plain decimal number, the whole text (no spaces, no sign on its own, no hex, no inf/nan).
Result<double> number(std::string_view text) {
  if (text.empty())
    return fail("a number is missing");
  double value = 0;
  const char* end = text.data() + text.size();
  // The fixed format rejects exponents such as "1e5". `from_chars` itself also takes no leading
  // '+'. `ptr != end` rejects trailing text such as "1.5 ".
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != end || !std::isfinite(value))
    return fail("\"" + std::string(text) + "\" is not a decimal number");
  return value;
}

}  // namespace

bool grant_permission(PermissionKind kind, std::string_view window_label,
                      std::string_view page_url) {
  // All three conditions must hold, so any other window, address or permission kind is refused.
  return kind == PermissionKind::geolocation && window_label == kMainWindow && is_app_url(page_url);
}

Result<Position> parse_position(std::string_view text) {
  std::vector<std::string_view> parts;
  // Splits at every comma, so "1,2," yields three parts with an empty last one ("a number is
  // missing"). An empty text yields one part, which fails the count check.
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos)
      break;
    start = comma + 1;
  }
  if (parts.size() < 2 || parts.size() > 3)
    return fail("expected latitude,longitude[,accuracy]");
  // The accuracy starts at the default test accuracy and is replaced only when a third part is
  // given.
  Position position{0, 0, kDefaultTestPosition.accuracy};
  auto latitude = number(parts[0]);
  if (!latitude)
    return fail(latitude.error());
  auto longitude = number(parts[1]);
  if (!longitude)
    return fail(longitude.error());
  // The bounds are inclusive: 90 is accepted and 90.1 is not.
  if (std::abs(*latitude) > 90)
    return fail("the latitude is not within ±90");
  if (std::abs(*longitude) > 180)
    return fail("the longitude is not within ±180");
  position.latitude = *latitude;
  position.longitude = *longitude;
  if (parts.size() == 3) {
    auto accuracy = number(parts[2]);
    if (!accuracy)
      return fail(accuracy.error());
    // 0 is rejected and exactly 100000 is accepted.
    if (*accuracy <= 0 || *accuracy > kMaxAccuracy)
      return fail("the accuracy is not above 0 and at most 100 km");
    position.accuracy = *accuracy;
  }
  return position;
}

}  // namespace lornavi::framework
