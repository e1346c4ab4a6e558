// Location for the app's pages: who may ask for the device's position, and the fixed position
// the desktop test switch supplies in place of the desktop's location service. Pure: the
// platform supplies the window's label and the address its page shows.
#pragma once

#include <string_view>

#include "framework/types.hpp"

namespace lornavi::framework {

// What a page asked the engine's permission for.
enum class PermissionKind {
  geolocation,
  other,  // notifications, camera and microphone, clipboard, pointer lock, media keys, ...
};

// Whether the permission request of the page that the window labelled `window_label` shows at
// `page_url` is granted: only the main window's app page may learn the device's position, and
// nothing else is ever granted (other windows, other origins, other kinds of permission).
bool grant_permission(PermissionKind kind, std::string_view window_label,
                      std::string_view page_url);

// A position as the engine's geolocation manager takes it: degrees and metres.
struct Position {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// The position the test switch reports when no setting names another (central Belgrade).
inline constexpr Position kDefaultTestPosition{44.81563, 20.46004, 25.0};

// Reads "latitude,longitude[,accuracy]" (decimal degrees, accuracy in metres, default 25): the
// latitude within ±90, the longitude within ±180, the accuracy above 0 and at most 100 km; fails
// with a short reason for anything else.
Result<Position> parse_position(std::string_view text);

}  // namespace lornavi::framework
