// Start of the alert half of the alert diagnostic mode (`--diagnose-alert`).
#pragma once

#include "framework/app.hpp"

namespace lornavi::alert_diagnostics {

void start_alert_diagnostics(const framework::AppHandle& app);

}  // namespace lornavi::alert_diagnostics
