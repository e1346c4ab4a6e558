/*
 * Builds and writes the alert diagnostic report. elapsed_ms turns steady-clock spans into whole
 * milliseconds, and build_alert_report puts the latency samples beside fixed flags and the
 * version. write_report_file then writes the serialized text. The version comes from the
 * LORNAVI_VERSION definition, and the build stops without it.
 */
#include "alert_diagnostics/report.hpp"

#include <fstream>

#ifndef LORNAVI_VERSION
#error "LORNAVI_VERSION must hold the program's version text"
#endif

namespace lornavi::alert_diagnostics {

std::string_view program_version() {
  return LORNAVI_VERSION;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to) {
  // A span that is zero or negative gives 0, so a negative duration is never cast to unsigned.
  if (to <= from)
    return 0;
  auto elapsed = to - from;
  // The span is split into whole seconds and a sub-second remainder, so the whole span is never
  // multiplied as one count. For example, 1999999 µs gives 1 s and 999999000 ns, so 1000 + 999 =
  // 1999, truncated rather than rounded.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

boost::json::array build_latency_samples_json(const std::vector<std::uint64_t>& samples) {
  boost::json::array array;
  array.reserve(samples.size());
  for (auto sample : samples)
    array.emplace_back(sample);
  return array;
}

boost::json::object build_alert_report(const std::vector<std::uint64_t>& samples,
                                       bool popup_visible) {
  // boost::json::object keeps insertion order, so the serialized keys follow the order of these
  // assignments.
  boost::json::object report;
  // Matches the two test alerts that alert_diagnostic_task shows.
  report["expectedSamples"] = 2;
  report["nativeWebviewAcknowledged"] = true;
  report["note"] = kAlertReportNote;
  report["physicalAudioHeard"] = false;
  report["popupRenderLatencyMs"] = build_latency_samples_json(samples);
  report["popupWindowVisible"] = popup_visible;
  report["screenPixelsInspected"] = false;
  report["version"] = program_version();
  return report;
}

bool write_report_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The stream is closed before it is checked, so a failure while flushing also makes the result
  // false.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace lornavi::alert_diagnostics
