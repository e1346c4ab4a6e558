/*
 * Records one pop-up render latency when the notification window acknowledges the test alert, and
 * exposes that as the alert_diagnostic_ack command. The command handler gathers the calling
 * window, the shared Diagnostic state and the title, then calls alert_diagnostic_ack. Under the
 * Diagnostic lock, that function uses up the pending start time, appends a sample and rewrites the
 * whole report from every sample so far.
 */
#include "alert_diagnostics/commands.hpp"

#include "alert_diagnostics/report.hpp"
#include "alerts/commands.hpp"
#include "framework/args.hpp"
#include "runtime/runtime.hpp"

namespace lornavi::alert_diagnostics {

bool alert_diagnostic_ack(const framework::WindowPtr& window, runtime::Locked<Diagnostic>& state,
                          const std::string& title, const runtime::Clock& clock) {
  // A refusal here leaves `started` untouched, so a later acknowledgement from the right window
  // with the exact title still measures the same alert.
  if (!window || window->label() != "notification" || title != alerts::kTestAlertTitle) {
    return false;
  }
  auto guard = state.lock();
  if (!guard->report_path)
    return false;
  if (!guard->started)
    return false;
  // The start is cleared before the sample is added, so a second acknowledgement of the same alert
  // finds no start and returns false without adding a second sample.
  auto started = *guard->started;
  guard->started.reset();
  guard->samples.push_back(elapsed_ms(started, clock.now()));
  // An empty answer from is_visible counts as not visible.
  auto visible = window->is_visible();
  bool popup_visible = visible && *visible;
  // The result of the write is not looked at: the sample stays in `samples` and true is returned
  // even when the file cannot be written.
  write_report_file(*guard->report_path,
                    boost::json::serialize(build_alert_report(guard->samples, popup_visible)));
  return true;
}

namespace {

namespace args = framework::args;
using framework::Invoke;
using framework::Result;

Result<std::string> read_title(const Invoke& call) {
  return args::required_string(call, "title");
}

Result<std::string> ack_reply(const framework::AppHandle& app, const Invoke& call) {
  auto read = framework::all_of(
      args::window(call),
      framework::state_argument<runtime::Locked<Diagnostic>>(app, "state", call.command),
      read_title(call));
  if (!read)
    return framework::fail(read.error());
  const auto& [window, state, title] = *read;
  return framework::bool_reply(alert_diagnostic_ack(window, *state, title, app.runtime().clock()));
}

void run_ack(const framework::AppHandle& app, Invoke& call) {
  framework::answer(call, ack_reply(app, call));
}

constexpr framework::Command kCommands[] = {
    {"alert_diagnostic_ack", framework::read_only<read_title>, run_ack},
};

}  // namespace

framework::CommandTable command_table() {
  return kCommands;
}

}  // namespace lornavi::alert_diagnostics
