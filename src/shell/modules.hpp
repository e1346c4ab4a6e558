// Which service modules this build carries. A module counts when its library is part of the build
// (CMake defines LORNAVI_WITH_<MODULE>) and its headers are present.
#pragma once

#if defined(LORNAVI_WITH_ALERTS) && defined(LORNAVI_WITH_NATIVE_REALTIME) && \
    __has_include("alerts/commands.hpp") &&                                  \
                  __has_include("alerts/feed.hpp") && __has_include("native_realtime/service.hpp")
// The alerts group needs both the alerts and the native realtime libraries and all three headers;
// if any one is absent the flag is 0 and none of these headers is included.
#define LORNAVI_SHELL_ALERTS 1
#include "alerts/alert_state.hpp"
#include "alerts/alert_wake.hpp"
#include "alerts/commands.hpp"
#include "alerts/feed.hpp"
#include "alerts/popup.hpp"
#include "native_realtime/realtime_state.hpp"
#include "native_realtime/service.hpp"
#else
// Any code that tests this flag compiles the alerts paths away when it is 0.
#define LORNAVI_SHELL_ALERTS 0
#endif

#if LORNAVI_SHELL_ALERTS && defined(LORNAVI_WITH_ALERT_DIAGNOSTICS) && \
    __has_include("alert_diagnostics/commands.hpp") &&                 \
                  __has_include("alert_diagnostics/service.hpp")
// Alert diagnostics counts only on top of the alerts group, so a build that has diagnostics but
// not alerts leaves this flag at 0.
#define LORNAVI_SHELL_ALERT_DIAGNOSTICS 1
#include "alert_diagnostics/commands.hpp"
#include "alert_diagnostics/diagnostic.hpp"
#include "alert_diagnostics/service.hpp"
#else
#define LORNAVI_SHELL_ALERT_DIAGNOSTICS 0
#endif

#if defined(LORNAVI_WITH_UPDATES) && __has_include("updates/commands.hpp") && \
                                                   __has_include("updates/service.hpp")
// Updates depend on no other module.
#define LORNAVI_SHELL_UPDATES 1
#include "updates/commands.hpp"
#include "updates/service.hpp"
#include "updates/state.hpp"
#else
#define LORNAVI_SHELL_UPDATES 0
#endif
