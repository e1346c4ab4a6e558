// The two reports of the alert diagnostic mode and how they are written.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace lornavi::alert_diagnostics {

inline constexpr std::string_view kAlertReportNote =
    "Synthetic path on this computer: native side, lazy web view, page render, bridge "
    "acknowledgment; no commercial alert, no user data.";

// The program's version text.
std::string_view program_version();

// Whole milliseconds from `from` to `to` (0 when `to` is earlier).
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to);

boost::json::array build_latency_samples_json(const std::vector<std::uint64_t>& samples);

// Keys in order: expectedSamples, nativeWebviewAcknowledged, note, physicalAudioHeard,
// popupRenderLatencyMs, popupWindowVisible, screenPixelsInspected, version.
boost::json::object build_alert_report(const std::vector<std::uint64_t>& samples,
                                       bool popup_visible);

// Creates or truncates the file and writes the text; false when that failed.
bool write_report_file(const std::filesystem::path& path, std::string_view text);

}  // namespace lornavi::alert_diagnostics
