// The realtime half of the alert diagnostic mode: one heartbeat over the program's own TLS and
// websocket, without a user session, and its report.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "native_realtime/connection.hpp"
#include "native_realtime/realtime_state.hpp"

namespace lornavi::native_realtime {

inline constexpr std::string_view kDiagnosticUserId = "00000000-0000-4000-8000-000000000000";
// Placeholder token; it only passes the session validation and is never sent.
inline constexpr std::string_view kDiagnosticAccessToken = "native.diagnostic-probe.v1";
inline constexpr std::string_view kDiagnosticHeartbeatRef = "transport-native-diagnostic";
inline constexpr std::string_view kRealtimeReportNote =
    "Used own installed TLS, websocket, Phoenix heartbeat; no account session, no private "
    "subscription.";

// The diagnostic session when the alert diagnostic mode asks for the realtime probe: the
// argument is given, both variables are set and the key passes the validation.
struct ProbeRequest {
  RealtimeSession session;
  std::filesystem::path report_path;
};
std::optional<ProbeRequest> realtime_probe_request(const std::vector<std::string>& args);

// Opens the websocket, sends one heartbeat and reads until its "ok" reply (passed) or a failure
// or the deadline (on the settings' clock).
boost::asio::awaitable<bool> probe_realtime_heartbeat(RealtimeSession session,
                                                      const RealtimeSettings& settings,
                                                      runtime::Clock::time_point deadline);

// Keys in order: nativeTlsHeartbeatPassed, note, privateDeliveryVerified, roundTripMs, version.
boost::json::object build_realtime_report(bool passed, std::uint64_t round_trip_ms,
                                          std::string_view version);

// Runs the probe under a 12 s limit and writes the report. Must run on a strand.
boost::asio::awaitable<void> realtime_diagnostic_task(RealtimeSession session,
                                                      std::filesystem::path report_path,
                                                      RealtimeSettings settings,
                                                      std::string version);

}  // namespace lornavi::native_realtime
