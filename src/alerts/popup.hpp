// Presenting an alert: storing it as pending and the deferred steps that place, show, sound
// and hide the pop-up window. Every step re-checks the alert sequence and owner snapshot it was
// made for and drops itself when either moved on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "alerts/alert_state.hpp"
#include "framework/app.hpp"

namespace lornavi::alerts {

inline constexpr std::string_view kPopupLabel = "notification";
inline constexpr std::string_view kAlertEvent = "lornav-alert";
// How long a shown pop-up stays before it hides itself, on the runtime's clock.
inline constexpr std::chrono::seconds kPopupHideAfter{12};

// The pop-up window's attributes.
framework::WindowConfig popup_window_config();

// The pop-up's top-left corner on a work area with the given scale factor, in physical pixels.
framework::PhysicalPosition popup_position(const framework::PhysicalRect& work_area,
                                           double scale_factor);

// Stores the alert as pending and hands the pop-up to the blocking pool. Returns the alert's
// sequence, or none when the snapshot no longer matches. Never blocks on window work.
std::optional<std::uint64_t> present_alert(const framework::AppHandle& app, AlertPayload payload,
                                           bool sound, const OwnerSnapshot& snapshot);

// Asks for one beep for an already presented alert.
void arm_alert_sound(const framework::AppHandle& app, std::uint64_t sequence,
                     const OwnerSnapshot& snapshot);

// Main-thread step: hides the pop-up when `sequence` is still the current alert.
void hide_alert_popup_if_current(const framework::AppHandle& app, std::uint64_t sequence);

// Posts `hide_alert_popup_if_current` to the main thread.
void post_hide_alert_popup(const framework::AppHandle& app, std::uint64_t sequence);

// Pop-up openings handed to the blocking pool and not finished yet (an opening may wait for the
// main thread to create the window).
std::size_t popup_openings_in_flight();

// The JSON form of the pending alert: keys title, body, route in that order.
boost::json::value to_json(const AlertPayload& payload);

}  // namespace lornavi::alerts
