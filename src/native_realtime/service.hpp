// Start of the realtime listener (and, in the alert diagnostic mode, the realtime probe).
#pragma once

#include "framework/app.hpp"

namespace lornavi::native_realtime {

// Spawns the supervisor task; returns at once and never fails.
void start_native_realtime(const framework::AppHandle& app);

}  // namespace lornavi::native_realtime
