// The alert feed's wake-up: pages, the realtime listener and the join confirmation poke it; a
// burst of pokes collapses into one poll.
#pragma once

#include "runtime/notify.hpp"

namespace lornavi::alerts {

class AlertWake : public runtime::Notify {};

}  // namespace lornavi::alerts
