#include "alert_diagnostics/service.hpp"

namespace lornavi::alert_diagnostics {

void start_alert_diagnostics(const framework::AppHandle&) {}

}  // namespace lornavi::alert_diagnostics
