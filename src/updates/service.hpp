// Start of the update service by the setup hook.
#pragma once

#include "framework/app.hpp"

namespace lornavi::updates {

// Loads `updates.json` into the registered State (when valid) and starts the update loop.
// Never fails and never blocks for long.
void start_updates(const framework::AppHandle& app);

}  // namespace lornavi::updates

#include <boost/asio/awaitable.hpp>

namespace lornavi::updates {

// The background loop: first check 30 s after start, then a tick every 5 s with the due test and
// the idle-restart step; in diagnostic mode it writes its report after the first check and ends.
boost::asio::awaitable<void> update_loop_task(framework::AppHandle app);

// One check-and-stage sequence with the application's updater (120 s request limit).
boost::asio::awaitable<void> check_and_stage_update(framework::AppHandle app);

}  // namespace lornavi::updates
