// The rules of the update machinery, independent of how the application is reached: the loop's
// due test and idle-restart step, the check-and-stage sequence, installation with its
// put-back, and the diagnostic report. The commands and the service wire these to the
// application.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "framework/updater.hpp"
#include "runtime/locked.hpp"
#include "updates/state.hpp"

namespace lornavi::updates {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kRecheckInterval = 21600s;
inline constexpr std::chrono::seconds kRecheckAfterError = 900s;
inline constexpr std::chrono::milliseconds kUpdaterRequestTimeout = 120s;
inline constexpr std::uint64_t kCountdownSeconds = 60;
inline constexpr std::int64_t kActivityReportAgeLimit = 44;  // whole seconds
inline constexpr std::uint64_t kFailedInstallPostponement = 3600;
inline constexpr std::uint64_t kPostponement = 43200;

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kRestartRequestEvent = "update-restart-request";
inline constexpr std::string_view kDiagnoseUpdateArg = "--diagnose-update";
inline constexpr std::string_view kDiagnosticReportEnv = "LORNAV_DIAGNOSTIC_UPDATE_REPORT";

inline constexpr std::string_view kMainWindowRequired = "Main window required";
inline constexpr std::string_view kInvalidIdleInterval = "Invalid idle interval";
inline constexpr std::string_view kRestartPostponed = "Restart postponed";
inline constexpr std::string_view kOperationRunning = "An operation is still running";
inline constexpr std::string_view kUpdateNotReady = "Update not ready";
inline constexpr std::string_view kInstallationFailed =
    "Installation failed; current version continues";

// Seconds since the user's last input; none when the desktop cannot say.
using IdleQuery = std::function<std::optional<std::uint64_t>()>;

// Idle seconds from a 32-bit millisecond tick counter and the tick of the last input; the
// difference is taken modulo 2^32, so the counter's wrap after about 49.7 days is harmless.
constexpr std::uint64_t idle_seconds_from_ticks(std::uint32_t now_ms, std::uint32_t last_input_ms) {
  return static_cast<std::uint32_t>(now_ms - last_input_ms) / 1000u;
}

// ---- evaluated under the State lock ---------------------------------------------------------

// Nothing staged and the re-check interval (15 minutes after an error, else 6 hours) has passed
// since the last check.
bool check_due(const State& state);

// All six idle-restart conditions hold.
bool idle_restart_conditions_hold(const State& state, std::optional<std::uint64_t> idle_seconds);

// Runs or resets the 60 s countdown; true when the page is to be asked to install.
bool idle_restart_step(State& state, std::optional<std::uint64_t> idle_seconds);

struct TickDecision {
  bool due = false;
  bool request_restart = false;
};
TickDecision evaluate_tick(State& state, std::optional<std::uint64_t> idle_seconds);

// ---- sequences ------------------------------------------------------------------------------

using UpdaterFactory = std::function<framework::Result<framework::Updater>()>;

// One check-and-stage sequence; returns at once when an update is staged or a check, download
// or installation is under way. The outcome is only in `state`.
boost::asio::awaitable<void> check_and_stage(runtime::Locked<State>& state,
                                             const UpdaterFactory& make_updater);

using InstallOperation = std::function<framework::Result<>(
    const framework::UpdateDescription& update, const framework::Bytes& installer)>;

// The installation command's rules after the window check: records the report, checks the
// manual or automatic conditions, takes the staged update and hands it to `install`; puts it
// back and postpones automatic installation by an hour when `install` fails.
std::expected<void, std::string> install_staged_update(runtime::Locked<State>& state,
                                                       bool automatic, bool edited, bool busy,
                                                       const IdleQuery& idle_seconds,
                                                       const InstallOperation& install);

// The diagnostic report's text (keys sorted, pretty with two spaces).
std::string diagnostic_report(const State& state, std::string_view program_version,
                              bool idle_available);

// ---- the loop -------------------------------------------------------------------------------

struct LoopSettings {
  std::chrono::milliseconds first_wait = 30s;
  std::chrono::milliseconds tick_pause = 5s;
  bool diagnose = false;
  // Where the diagnostic report goes; none writes nothing.
  std::optional<std::string> report_path;
  std::string program_version;
};

struct LoopServices {
  runtime::Locked<State>* state = nullptr;
  UpdaterFactory make_updater;
  IdleQuery idle_seconds;
  // Asks the main window's page to install.
  std::function<void()> request_restart;
};

boost::asio::awaitable<void> run_update_loop(LoopServices services, LoopSettings settings);

// Writes the diagnostic report under the State lock; failures are ignored.
void write_diagnostic_report(runtime::Locked<State>& state, const std::string& path,
                             std::string_view program_version, const IdleQuery& idle_seconds);

// The report path from the environment; none when unset or not valid UTF-8.
std::optional<std::string> diagnostic_report_path_from_env();

}  // namespace lornavi::updates
