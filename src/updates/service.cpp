/*
 * Connects the update machinery to the running application. It adapts the app's updater builder
 * and idle query into the callables the engine takes, loads saved preferences into the shared
 * State at start, and spawns the background loop. start_updates first aligns State with the
 * runtime's clock, then reads updates.json, then spawns the loop, so the loop starts with both in
 * place. Every access to State goes through the lock of the runtime::Locked<State> registered on
 * the app.
 */
#include "updates/service.hpp"

#include <algorithm>

#include "framework/updater.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "updates/engine.hpp"
#include "updates/preferences_file.hpp"
#include "updates/state.hpp"

namespace lornavi::updates {

namespace {

// Each call builds a fresh updater with the fixed request time limit; a builder error is passed
// through unchanged.
UpdaterFactory app_updater_factory(const framework::AppHandle& app) {
  return [app]() -> framework::Result<framework::Updater> {
    auto builder = framework::updater_builder(app);
    if (!builder)
      return std::unexpected(builder.error());
    return builder->timeout(kUpdaterRequestTimeout).build();
  };
}

IdleQuery app_idle_query(const framework::AppHandle& app) {
  return [app]() { return app.platform().idle_seconds(); };
}

}  // namespace

std::expected<std::filesystem::path, std::string> updates_config_path(
    const framework::AppHandle& app) {
  return updates_config_path(app.context().config.identifier);
}

void start_updates(const framework::AppHandle& app) {
  {
    // The update machinery keeps time by the runtime's clock (the system's, unless a test put
    // its own on the runtime); the last check then counts from now on that clock.
    auto clock = app.runtime().shared_clock();
    auto s = app.state<runtime::Locked<State>>().lock();
    // The clock and the last check are only reset when the runtime's clock object differs from the
    // one State already holds, so a repeated start with the same clock keeps the current check
    // interval.
    if (s->clock != clock) {
      s->clock = std::move(clock);
      s->last_check = s->clock->now();
    }
  }
  // A missing config path, or a file that load_preferences refuses, leaves the default preferences
  // in place.
  if (auto path = updates_config_path(app)) {
    if (auto preferences = load_preferences(*path)) {
      // The lock is taken only for the assignment, not held while the file is read.
      auto s = app.state<runtime::Locked<State>>().lock();
      s->preferences = *preferences;
    }
  }
  app.runtime().spawn(update_loop_task(app));
}

boost::asio::awaitable<void> check_and_stage_update(framework::AppHandle app) {
  co_await check_and_stage(app.state<runtime::Locked<State>>(), app_updater_factory(app));
}

boost::asio::awaitable<void> update_loop_task(framework::AppHandle app) {
  LoopServices services;
  // The loop keeps a raw pointer to the app-registered State, so that State has to outlive the
  // loop.
  services.state = &app.state<runtime::Locked<State>>();
  services.make_updater = app_updater_factory(app);
  services.idle_seconds = app_idle_query(app);
  services.request_restart = [app]() {
    // A failure to reach the page is ignored; the next tick asks again.
    (void)app.emit_to(kMainWindow, kRestartRequestEvent, boost::json::value(nullptr));
  };

  LoopSettings settings;
  const auto& args = app.args();
  // Diagnostic mode is on when any argument equals the diagnose flag exactly; only then is the
  // report path read from the environment.
  settings.diagnose = std::find(args.begin(), args.end(), kDiagnoseUpdateArg) != args.end();
  if (settings.diagnose)
    settings.report_path = diagnostic_report_path_from_env();
  settings.program_version = app.package_info().version_text;

  co_await run_update_loop(std::move(services), std::move(settings));
}

}  // namespace lornavi::updates
