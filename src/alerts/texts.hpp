// Routes and texts of the alerts the shell shows, in Serbian ("sr"), German ("de") and English
// (every other language value).
#pragma once

#include <string>
#include <string_view>

#include "alerts/alert_state.hpp"

namespace lornavi::alerts {

enum class AlertLanguage { serbian, german, english };

// Exactly "sr" and "de" select Serbian and German; anything else is English.
AlertLanguage alert_language(std::string_view language);

// The page route of an alert kind (compared byte for byte).
std::string_view route_for_alert_kind(std::string_view kind);
// The alert text of a kind in a language; unknown kinds get the English fall-back text.
std::string_view localized_alert_text(std::string_view kind, std::string_view language);

// The alert for one feed row: its kind's text, and its route with the organisation and item.
AlertPayload feed_alert(std::string_view kind, std::string_view org_id,
                        std::string_view resource_id, std::string_view language);

// The sign-in-again alert after the backend refused the session's refresh.
AlertPayload session_expired_alert(std::string_view language);

}  // namespace lornavi::alerts
