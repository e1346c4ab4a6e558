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
#include "framework/command.hpp"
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
// Hands the pages' session to the feed and the realtime listener; an owner change hides the
// previous user's pop-up through `app`.
std::expected<void, std::string> set_alert_session(const framework::AppHandle& app,
                                                   const framework::WindowPtr& window,
                                                   runtime::Locked<AlertState>& state,
                                                   AlertWake& wake,
                                                   native_realtime::RealtimeState& realtime,
                                                   std::optional<AlertSession> session);

// Reads the `session` argument: an object with the six keys (others ignored) or an array of
// exactly six values in field order. The error is the reason text of the argument error.
std::expected<AlertSession, std::string> alert_session_from_json(const boost::json::value& v);

// The four checks `set_alert_session` applies to a handed-over session. They are looser than the
// realtime listener's: a session the feed can use may still give the listener none.
bool alert_session_acceptable(const AlertSession& session);

// The listener's part of a session, when it passes the listener's rules.
std::optional<native_realtime::RealtimeSession> realtime_session_of(const AlertSession& session);

// The alert commands: test_alert, open_alert, alert_current, dismiss_alert, wake_alert_feed,
// set_alert_session.
framework::CommandTable command_table();

}  // namespace lornavi::alerts
