#include "alerts/feed.hpp"

namespace lornavi::alerts {

void start_alert_feed(const framework::AppHandle&) {}

}  // namespace lornavi::alerts
