#include "framework/geolocation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lornavi::framework {
namespace {

using enum PermissionKind;

TEST(Geolocation, OnlyTheMainWindowsAppPageLearnsThePosition) {
  struct Case {
    PermissionKind kind;
    std::string_view window;
    std::string_view url;
    bool granted;
  };
  // The rows show that scheme and host match without regard to case, while the window label must
  // match exactly ("Main" is refused). A host with a suffix, an explicit port, a blob: or about:
  // address, and an empty address are all refused.
  const Case cases[] = {
      {geolocation, "main", "lornavi://localhost/index.html#/account/operations", true},
      {geolocation, "main", "LORNAVI://LocalHost/index.html", true},
      {geolocation, "main", "lornavi://localhost", true},
      // Other windows, even on the app's own pages.
      {geolocation, "notification", "lornavi://localhost/index.html?view=alert", false},
      {geolocation, "Main", "lornavi://localhost/index.html", false},
      {geolocation, "", "lornavi://localhost/index.html", false},
      // The main window showing anything but the app (it never should): nothing.
      {geolocation, "main", "https://www.google.com/maps/place/Beograd", false},
      {geolocation, "main", "lornavi://localhost.evil.example/index.html", false},
      {geolocation, "main", "lornavi://localhost:8080/index.html", false},
      {geolocation, "main", "blob:lornavi://localhost/6f0e1c2a", false},
      {geolocation, "main", "about:srcdoc", false},
      {geolocation, "main", "about:blank", false},
      {geolocation, "main", "", false},
      // No other permission is ever granted, to any window.
      {other, "main", "lornavi://localhost/index.html", false},
      {other, "notification", "lornavi://localhost/index.html?view=alert", false},
  };
  for (const auto& c : cases) {
    // The trace names the window and address of a failing row, since the expectation alone prints
    // only true or false.
    SCOPED_TRACE(std::string(c.window) + " " + std::string(c.url));
    EXPECT_EQ(grant_permission(c.kind, c.window, c.url), c.granted);
  }
}

TEST(Geolocation, TestPositionSetting) {
  struct Case {
    std::string_view text;
    std::optional<Position> position;  // none: refused
  };
  // A missing accuracy comes back as 25. Latitude must lie within -90..90 and longitude within
  // -180..180, both ends included, as the 90,180 and -90,-180 rows show. Accuracy must be above 0
  // and at most 100000. Only plain decimals are accepted, in exactly two or three fields: a minus
  // sign is fine, but a plus sign, exponent, hex, nan, inf, leading space, other separator or unit
  // symbol is refused.
  const Case cases[] = {
      {"45.2671,19.8335", Position{45.2671, 19.8335, 25}},
      {"45.2671,19.8335,12.5", Position{45.2671, 19.8335, 12.5}},
      {"-33.9,-70.7,1", Position{-33.9, -70.7, 1}},
      {"90,180,100000", Position{90, 180, 100000}},
      {"-90,-180", Position{-90, -180, 25}},
      {"0,0", Position{0, 0, 25}},
      // Out of range.
      {"90.0001,20", std::nullopt},
      {"45,-180.5", std::nullopt},
      {"45,20,0", std::nullopt},
      {"45,20,-5", std::nullopt},
      {"45,20,100000.5", std::nullopt},
      // Not plain decimal numbers, or not two or three of them.
      {"", std::nullopt},
      {"45", std::nullopt},
      {"45,20,25,3", std::nullopt},
      {"45,,25", std::nullopt},
      {"45,20,", std::nullopt},
      {" 45,20", std::nullopt},
      {"45;20", std::nullopt},
      {"+45,20", std::nullopt},
      {"4.5e1,20", std::nullopt},
      {"nan,20", std::nullopt},
      {"45,inf", std::nullopt},
      {"0x2d,20", std::nullopt},
      {"45°,20", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto parsed = parse_position(c.text);
    if (c.position) {
      // ASSERT ends the test at the first unexpected refusal, so *parsed is never read from an
      // error. The message prints the parser's reason.
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, *c.position);
    } else {
      EXPECT_FALSE(parsed);
    }
  }
}

}  // namespace
}  // namespace lornavi::framework
