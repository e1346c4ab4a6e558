/*
 * Starts the native realtime work on the runtime's I/O context: a diagnostic probe when the
 * program's arguments request one, then the supervisor task. Each is spawned on a fresh strand and
 * left running. Both receive the same settings, built from the runtime's shared clock.
 */
#include "native_realtime/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "alerts/alert_wake.hpp"
#include "native_realtime/connection.hpp"
#include "native_realtime/diagnostic_probe.hpp"
#include "runtime/runtime.hpp"

namespace lornavi::native_realtime {

void start_native_realtime(const framework::AppHandle& app) {
  namespace asio = boost::asio;
  auto& io = app.runtime().io();
  // Loads the built-in roots once, before the first connection needs them.
  auto settings = default_realtime_settings(app.runtime().shared_clock());

  // The probe is spawned before the supervisor because settings is moved into the supervisor task
  // below.
  if (auto probe = realtime_probe_request(app.args())) {
    asio::co_spawn(
        asio::make_strand(io),
        realtime_diagnostic_task(std::move(probe->session), std::move(probe->report_path), settings,
                                 app.package_info().version_text),
        asio::detached);
  }

  auto& state = app.state<RealtimeState>();
  auto& wake = app.state<alerts::AlertWake>();
  asio::co_spawn(asio::make_strand(io),
                 realtime_supervisor_task(state.subscribe(), wake, std::move(settings)),
                 [](const std::exception_ptr&) {});
}

}  // namespace lornavi::native_realtime
