// The pop-up page's acknowledgement of a rendered test alert.
#pragma once

#include <string>

#include "alert_diagnostics/diagnostic.hpp"
#include "framework/app.hpp"
#include "framework/command.hpp"
#include "runtime/clock.hpp"
#include "runtime/locked.hpp"

namespace lornavi::alert_diagnostics {

// True only when a sample was recorded: the pop-up window acknowledged the test alert while the
// diagnostic mode waited for it. The latency is read on `clock`, the runtime's.
bool alert_diagnostic_ack(const framework::WindowPtr& window, runtime::Locked<Diagnostic>& state,
                          const std::string& title, const runtime::Clock& clock);

// The diagnostic command: alert_diagnostic_ack.
framework::CommandTable command_table();

}  // namespace lornavi::alert_diagnostics
