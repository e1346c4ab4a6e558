// The listener's side of the realtime protocol (Phoenix channels, version 1.0.0): the messages
// it sends, how it reads the server's messages, the liveness rule and the reconnect back-off.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_realtime/realtime_state.hpp"

namespace lornavi::native_realtime {

// The topic the listener joins: "realtime:lornav-native-alerts:" + user id.
std::string realtime_topic(std::string_view user_id);

// The join message, compact JSON with every object's keys in ascending byte order.
std::string build_realtime_join_message(const RealtimeSession& session);

// A heartbeat: {"event":"heartbeat","payload":{},"ref":<ref>,"topic":"phoenix"}.
std::string build_heartbeat_message(std::string_view ref);

// What a server message means for the listener.
enum class RealtimeSignal : int {
  ignore = 0,        // not for the listener
  subscribed = 1,    // the subscription is confirmed
  inserted = 2,      // a new notification or activity alert for this user
  refused = 3,       // the server refused or closed
  heartbeat_ok = 4,  // the pending heartbeat was answered
};

RealtimeSignal classify_realtime_message(const boost::json::value& message,
                                         const RealtimeSession& session, bool joined,
                                         std::optional<std::string_view> pending_heartbeat_ref);

// The liveness check: the connection ends when the join has not been confirmed more than 14
// whole seconds after it was sent (that is, 15 s or more), or a heartbeat has been pending that
// long. `limit` is the 15 s.
bool connection_alive(std::chrono::steady_clock::time_point now, bool joined,
                      std::chrono::steady_clock::time_point join_sent_at,
                      std::optional<std::chrono::steady_clock::time_point> heartbeat_sent_at,
                      std::chrono::steady_clock::duration limit = std::chrono::seconds(15));

// Spacing of reconnects after connections that ended by themselves: 1, 2, 4 ... 60 s for a
// run of short connections; a connection of 60 s or more starts the run again.
class Backoff {
 public:
  // The delay after a connection that lasted `lasted_seconds` whole seconds.
  std::chrono::seconds next_delay(std::uint64_t lasted_seconds);
  void reset() { failures_ = 0; }
  std::uint32_t failures() const { return failures_; }

 private:
  std::uint32_t failures_ = 0;
};

}  // namespace lornavi::native_realtime
