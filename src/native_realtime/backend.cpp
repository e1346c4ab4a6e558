/*
 * Derives the realtime WebSocket address from the backend origin by mapping its scheme to a socket
 * scheme and keeping only the host.
 */
#include "native_realtime/backend.hpp"

#include "config/build_config.hpp"

namespace lornavi::native_realtime {

std::string_view backend_origin() {
  return config::kBackendOrigin;
}

std::string realtime_address(std::string_view origin, std::string_view publishable_key) {
  std::string address;
  std::string_view host = origin;
  if (origin.starts_with("https://")) {
    address = "wss://";
    host.remove_prefix(8);
  } else if (origin.starts_with("http://")) {
    address = "ws://";
    host.remove_prefix(7);
  } else {
    address = "wss://";
  }
  if (auto slash = host.find('/'); slash != std::string_view::npos)
    host = host.substr(0, slash);
  address += host;
  address += "/realtime/v1/websocket?apikey=";
  address += publishable_key;
  address += "&vsn=1.0.0";
  return address;
}

}  // namespace lornavi::native_realtime
