// Where the native alert path reaches the backend: the project origin built into the program
// and the realtime address derived from it.
#pragma once

#include <string>
#include <string_view>

namespace lornavi::native_realtime {

// The backend's project origin ("https://<ref>.supabase.co"; a loopback http origin in the
// local profile).
std::string_view backend_origin();

// "wss://" (or "ws://" for an http origin) + host + "/realtime/v1/websocket?apikey=" + key +
// "&vsn=1.0.0". The key goes in unchanged: the session validation admits only URL-safe bytes.
std::string realtime_address(std::string_view origin, std::string_view publishable_key);

}  // namespace lornavi::native_realtime
