/*
 * Runs the alert half of the diagnostic mode. start_alert_diagnostics needs the `--diagnose-alert`
 * argument and the report variable; it stores the report path and spawns alert_diagnostic_task.
 * The task sleeps on the runtime's clock and shows the test alert twice. Each time it first stamps
 * `started`, which a later acknowledgement turns into a latency sample.
 */
#include "alert_diagnostics/service.hpp"

#include <algorithm>
#include <cstdlib>

#include "alert_diagnostics/diagnostic.hpp"
#include "alerts/commands.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"

namespace lornavi::alert_diagnostics {

namespace {

namespace asio = boost::asio;

void show_test_alert(const framework::AppHandle& app) {
  {
    // `started` is set before the alert is presented, so an acknowledgement that arrives as soon
    // as the pop-up renders finds it. The lock is released before alerts::test_alert runs.
    auto guard = app.state<runtime::Locked<Diagnostic>>().lock();
    guard->started = app.runtime().clock().now();
  }
  alerts::test_alert(app, "sr");
}

}  // namespace

asio::awaitable<void> alert_diagnostic_task(framework::AppHandle app, DiagnosticTimings timings) {
  // The task holds the clock for its whole run, and both sleeps use it, so a test can drive the
  // delays with a manual clock.
  const auto clock = app.runtime().shared_clock();
  co_await clock->sleep_for(timings.first_delay);
  show_test_alert(app);
  co_await clock->sleep_for(timings.between);
  show_test_alert(app);
}

void start_alert_diagnostics(const framework::AppHandle& app) {
  const auto& args = app.args();
  // The argument must match exactly, so "--diagnose-alerts" does not start the mode.
  if (std::find(args.begin(), args.end(), "--diagnose-alert") == args.end())
    return;
  const char* report = std::getenv("LORNAV_DIAGNOSTIC_REPORT");
  if (report == nullptr)
    return;
  {
    // The report path is stored before the task is spawned, so any acknowledgement of the task's
    // alerts can write the report.
    auto guard = app.state<runtime::Locked<Diagnostic>>().lock();
    guard->report_path = std::filesystem::path(report);
  }
  app.runtime().spawn(alert_diagnostic_task(app));
}

}  // namespace lornavi::alert_diagnostics
