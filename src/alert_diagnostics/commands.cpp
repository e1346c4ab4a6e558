#include "alert_diagnostics/commands.hpp"

#include "alert_diagnostics/report.hpp"
#include "alerts/commands.hpp"

namespace lornavi::alert_diagnostics {

bool alert_diagnostic_ack(const framework::WindowPtr& window, runtime::Locked<Diagnostic>& state,
                          const std::string& title, const runtime::Clock& clock) {
  if (!window || window->label() != "notification" || title != alerts::kTestAlertTitle) {
    return false;
  }
  auto guard = state.lock();
  if (!guard->report_path)
    return false;
  if (!guard->started)
    return false;
  auto started = *guard->started;
  guard->started.reset();
  guard->samples.push_back(elapsed_ms(started, clock.now()));
  auto visible = window->is_visible();
  bool popup_visible = visible && *visible;
  write_report_file(*guard->report_path,
                    boost::json::serialize(build_alert_report(guard->samples, popup_visible)));
  return true;
}

}  // namespace lornavi::alert_diagnostics
