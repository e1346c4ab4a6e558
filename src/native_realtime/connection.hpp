// The realtime listener: the supervisor that follows the watched session and one connection
// from connect to end.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "alerts/alert_wake.hpp"
#include "native_realtime/realtime_state.hpp"
#include "runtime/clock.hpp"

namespace lornavi::native_realtime {

struct RealtimeSettings {
  std::string origin;  // the backend's project origin
  // The clock of the heartbeat, liveness, send limits and back-off (the runtime's). The connect
  // limit bounds real network work and runs on the steady clock.
  std::shared_ptr<const runtime::Clock> clock = runtime::system_clock();
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds send_timeout{3000};
  std::chrono::milliseconds heartbeat_period{25000};
  std::chrono::milliseconds liveness_period{5000};
  // A join or heartbeat unanswered this long ends the connection (more than 14 whole seconds).
  std::chrono::milliseconds liveness_limit{15000};
  // Trust for wss://; the built-in public roots when none.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

// The program's settings, on the given clock.
RealtimeSettings default_realtime_settings(std::shared_ptr<const runtime::Clock> clock);

// One connection: connect, join, then read, heartbeat and check liveness until the connection
// ends for any reason. Must run on a strand. The feed is woken on every confirmation and every
// matching insert.
boost::asio::awaitable<void> run_realtime_connection(RealtimeSession session,
                                                     alerts::AlertWake& wake,
                                                     const RealtimeSettings& settings);

// Follows the watched session for the life of the process: connects while there is one,
// reconnects with back-off, replaces the connection at once when the session changes. Must run
// on a strand.
boost::asio::awaitable<void> realtime_supervisor_task(
    runtime::Watch<std::optional<RealtimeSession>>::Receiver receiver, alerts::AlertWake& wake,
    RealtimeSettings settings);

}  // namespace lornavi::native_realtime
