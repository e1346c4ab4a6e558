// JSON forms of the update status: the commands' reply (fixed key order) and the diagnostic
// report's values (keys sorted).
#pragma once

#include <boost/json.hpp>

#include "updates/state.hpp"

namespace lornavi::updates {

// Keys sorted: idleMinutes, postponedUntil.
boost::json::value preferences_to_json_value(const Preferences& preferences);
// Keys sorted: countdown, phase, preferences, version.
boost::json::value update_status_to_json_value(const UpdateStatus& status);

// Pretty JSON: one member per line, two spaces per level, ": " between key and value, no line
// end after the last brace.
std::string pretty_json(const boost::json::value& value);

}  // namespace lornavi::updates
