// The alert commands the pages call. All run on the main thread and never wait on the network.
#pragma once

#include <boost/json.hpp>
#include <expected>
#include <optional>
#include <string>

#include "alerts/alert_state.hpp"
#include "alerts/alert_wake.hpp"
#include "alerts/popup.hpp"
#include "framework/app.hpp"
#include "native_realtime/realtime_state.hpp"
#include "runtime/locked.hpp"

namespace lornavi::alerts {

inline constexpr std::string_view kTestAlertTitle = "Lornavi · Demo / Test";

// The synthetic test alert in a language.
AlertPayload test_alert_payload(const std::string& language);

void test_alert(const framework::AppHandle& app, const std::string& language);
void open_alert(const framework::AppHandle& app);
AlertPayload alert_current(runtime::Locked<AlertState>& state);
void dismiss_alert(const framework::AppHandle& app);
std::expected<void, std::string> wake_alert_feed(const framework::WindowPtr& window,
                                                 AlertWake& wake);
std::expected<void, std::string> set_alert_session(const framework::WindowPtr& window,
                                                   runtime::Locked<AlertState>& state,
                                                   AlertWake& wake,
                                                   native_realtime::RealtimeState& realtime,
                                                   std::optional<AlertSession> session);
// The same with the application handle given (the form above uses the handle remembered by the
// alert service's start): an owner change hides the previous user's pop-up through it.
std::expected<void, std::string> set_alert_session(const framework::AppHandle& app,
                                                   const framework::WindowPtr& window,
                                                   runtime::Locked<AlertState>& state,
                                                   AlertWake& wake,
                                                   native_realtime::RealtimeState& realtime,
                                                   std::optional<AlertSession> session);

// The application handle the alert commands use when a caller does not pass one; set by
// `start_alert_feed`.
void remember_app(const framework::AppHandle& app);
framework::AppHandle remembered_app();

// Reads the `session` argument: an object with the six keys (others ignored) or an array of
// exactly six values in field order. The error is the reason text of the argument error.
std::expected<AlertSession, std::string> alert_session_from_json(const boost::json::value& v);

// The four checks `set_alert_session` applies to a handed-over session.
bool alert_session_acceptable(const AlertSession& session);

}  // namespace lornavi::alerts
