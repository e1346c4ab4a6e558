// Start of the alert half of the alert diagnostic mode (`--diagnose-alert`).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "framework/app.hpp"

namespace lornavi::alert_diagnostics {

// With `--diagnose-alert` and LORNAV_DIAGNOSTIC_REPORT set: records the report path and spawns
// the diagnostic task. Otherwise nothing happens.
void start_alert_diagnostics(const framework::AppHandle& app);

struct DiagnosticTimings {
  std::chrono::milliseconds first_delay{600};
  std::chrono::milliseconds between{4000};
};

// Shows the test alert twice (600 ms after start, then 4 s later), noting when each was asked
// for.
boost::asio::awaitable<void> alert_diagnostic_task(framework::AppHandle app,
                                                   DiagnosticTimings timings = {});

}  // namespace lornavi::alert_diagnostics
