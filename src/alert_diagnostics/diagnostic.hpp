// State of the alert diagnostic mode: pop-up latencies and the report's path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lornavi::alert_diagnostics {

struct Diagnostic {
  // Pop-up latencies in whole milliseconds, oldest first.
  std::vector<std::uint64_t> samples;
  std::optional<std::filesystem::path> report_path;
  // When the current test alert was asked for, on the runtime's clock.
  std::optional<std::chrono::steady_clock::time_point> started;
};

}  // namespace lornavi::alert_diagnostics
