// The alert feed: one task that polls the backend's alert feed for the signed-in user, refreshes
// the session's tokens before they expire and turns at most one new row per poll into a pop-up.
#pragma once

#include "framework/app.hpp"

namespace lornavi::alerts {

// Spawns the feed task on the asynchronous runtime and returns at once.
void start_alert_feed(const framework::AppHandle& app);

}  // namespace lornavi::alerts
