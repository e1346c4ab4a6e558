/*
 * Decides when the updater checks again and when an idle restart is asked for. It runs one
 * check-and-download sequence into the shared State, hands a staged update to an installer, and
 * writes a diagnostic report. run_update_loop drives it: after a first wait it runs one check,
 * then on each tick evaluates the due test and the idle countdown under the State lock and acts on
 * the result with the lock released. check_and_stage and install_staged_update lock the State only
 * for short steps, never across an awaited call or the install callback, so the status stays
 * readable meanwhile. All time comes from the clock the State holds.
 */
#include "updates/engine.hpp"

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <variant>

#include "updates/status_json.hpp"

namespace lornavi::updates {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Truncates toward zero, so 59.9 s counts as 59; a clock that went backwards gives a negative
// count.
std::int64_t whole_seconds(Instant from, Instant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// Strict UTF-8 test: lead bytes C0, C1 and F5 to FF fail at once, and each decoded code point must
// reach the minimum for its length, so overlong forms fail; E0 80 80 decodes to 0, below 0x800.
// Surrogates and values above 10FFFF fail too, and an empty string passes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is invalid.
    if (s.size() - i < len)
      return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80)
        return false;
      // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and so accepted.
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

bool check_due(const State& state) {
  // A staged update stops every further check, whatever the phase or the elapsed time.
  if (state.staged)
    return false;
  const auto elapsed = whole_seconds(state.last_check, state.clock->now());
  const auto interval = state.phase == Phase::error ? kRecheckAfterError : kRecheckInterval;
  // The boundary is inclusive: with the six-hour interval, 21599 s is not due and 21600 s is.
  return elapsed >= interval.count();
}

bool idle_restart_conditions_hold(const State& state, std::optional<std::uint64_t> idle_seconds) {
  // The six conditions in order: ready with something staged, idle installation on (zero minutes
  // turns it off), an idle reading available, a page neither edited nor busy, the postponement
  // over, and enough idle time.
  if (state.phase != Phase::ready || !state.staged)
    return false;
  if (state.preferences.idle_minutes == 0)
    return false;
  if (!idle_seconds)
    return false;
  if (state.edited || state.busy)
    return false;
  // Strict comparison, so from the second postponed_until names the restart is allowed again.
  if (state.clock->unix_now() < state.preferences.postponed_until)
    return false;
  // Minutes are widened before multiplying; 5 minutes needs at least 300 idle seconds.
  return *idle_seconds >= std::uint64_t{state.preferences.idle_minutes} * 60;
}

bool idle_restart_step(State& state, std::optional<std::uint64_t> idle_seconds) {
  // Any failed condition, such as fresh user input, clears the countdown, so the next success
  // starts again from 60.
  if (!idle_restart_conditions_hold(state, idle_seconds)) {
    state.countdown.reset();
    state.countdown_started.reset();
    return false;
  }
  const Instant now = state.clock->now();
  // The first tick that finds the conditions met starts the countdown; later ticks measure from
  // that instant.
  if (!state.countdown_started)
    state.countdown_started = now;
  const auto elapsed = whole_seconds(*state.countdown_started, now);
  // A start time ahead of now counts as zero elapsed.
  const std::uint64_t e = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  // Example: 12 s after the start the countdown shows 48; from 60 s on it stays at 0.
  state.countdown = e <= kCountdownSeconds ? kCountdownSeconds - e : 0;
  // True on every tick once 60 s have passed, so the restart request repeats until the install
  // happens or a condition fails.
  return e >= kCountdownSeconds;
}

TickDecision evaluate_tick(State& state, std::optional<std::uint64_t> idle_seconds) {
  TickDecision d;
  d.due = check_due(state);
  // Runs even when a check is due, so the countdown is advanced or reset on every tick.
  d.request_restart = idle_restart_step(state, idle_seconds);
  return d;
}

asio::awaitable<void> check_and_stage(runtime::Locked<State>& state,
                                      const UpdaterFactory& make_updater) {
  {
    auto s = state.lock();
    // An early return leaves last_check untouched, so a skipped call does not delay the next due
    // check.
    if (s->staged || s->phase == Phase::checking || s->phase == Phase::downloading ||
        s->phase == Phase::installing) {
      co_return;
    }
    s->phase = Phase::checking;
    // Set here so the due test counts from the start while the check runs; overwritten at the end
    // with the finish time.
    s->last_check = s->clock->now();
  }

  struct NoRelease {};
  struct Failure {};
  // Starting as Failure means a missing factory, a failed build, check or download all end in the
  // error phase without separate handling.
  std::variant<NoRelease, Failure, StagedUpdate> outcome = Failure{};

  // Any failure, an unexpected exception included, ends the sequence in "error": a check that
  // never finished would otherwise hold the phase at "checking" for the rest of the run.
  try {
    auto updater =
        make_updater
            ? make_updater()
            : framework::Result<framework::Updater>(std::unexpected(std::string("no updater")));
    if (updater) {
      auto found = co_await updater->check();
      // A successful check with no newer release is the only path to "latest".
      if (found && !*found) {
        outcome = NoRelease{};
      } else if (found) {
        {
          // The version is published before the download so the status shows which release is
          // being fetched; the lock is dropped before the download is awaited.
          auto s = state.lock();
          s->version = (*found)->version;
          s->phase = Phase::downloading;
        }
        auto bytes = co_await updater->download(**found);
        if (bytes)
          outcome = StagedUpdate{std::move(**found), std::move(*bytes)};
      }
    }
  } catch (const std::exception&) {
    outcome = Failure{};
  }

  auto s = state.lock();
  // Stamped again after the outcome, so a long download does not shorten the wait before the next
  // check.
  s->last_check = s->clock->now();
  if (std::holds_alternative<NoRelease>(outcome)) {
    s->phase = Phase::latest;
    // Clears any version left from an earlier check.
    s->version.reset();
  } else if (std::holds_alternative<Failure>(outcome)) {
    s->phase = Phase::error;
    s->version.reset();
  } else {
    s->staged = std::move(std::get<StagedUpdate>(outcome));
    s->phase = Phase::ready;
  }
}

std::expected<void, std::string> install_staged_update(runtime::Locked<State>& state,
                                                       bool automatic, bool edited, bool busy,
                                                       const IdleQuery& idle_seconds,
                                                       const InstallOperation& install) {
  {
    // Recorded before any rule is tested, so even a rejected call updates edited, busy and the
    // report time.
    auto s = state.lock();
    s->activity_reported_at = s->clock->now();
    s->edited = edited;
    s->busy = busy;
  }

  auto s = state.lock();
  const Instant now = s->clock->now();
  // A report older than 44 whole seconds is stale and blocks both automatic and manual
  // installation.
  const bool report_fresh = s->activity_reported_at &&
                            whole_seconds(*s->activity_reported_at, now) <= kActivityReportAgeLimit;
  if (automatic) {
    const bool countdown_done = s->countdown && *s->countdown == 0;
    const auto idle = idle_seconds ? idle_seconds() : std::nullopt;
    // Automatic installation re-tests the idle conditions with the flags just recorded and a fresh
    // idle reading, so input or an edit after the countdown ended still postpones it; because this
    // runs first, a busy page gets "Restart postponed" here rather than the busy message.
    if (!countdown_done || !idle_restart_conditions_hold(*s, idle) || !report_fresh) {
      return std::unexpected(std::string(kRestartPostponed));
    }
  }
  // Manual installation ignores edits, idle time and postponement; only a busy page or a stale
  // report stops it.
  if (busy || !report_fresh)
    return std::unexpected(std::string(kOperationRunning));
  if (!s->staged)
    return std::unexpected(std::string(kUpdateNotReady));

  // Taking the update out before unlocking means a second call in the meantime finds nothing
  // staged.
  StagedUpdate taken = std::move(*s->staged);
  s->staged.reset();
  s->phase = Phase::installing;
  s->countdown.reset();
  s->countdown_started.reset();
  // Released before calling install so the callback can lock the State itself.
  s.unlock();

  // On success the application ends; the taken update is kept until then.
  framework::Result<> result = std::unexpected(std::string("no installer"));
  try {
    if (install)
      result = install(taken.update, taken.installer);
  } catch (const std::exception& e) {
    // The update must survive whatever went wrong; it is put back below.
    result = std::unexpected(std::string(e.what()));
  }
  if (result)
    return {};

  auto again = state.lock();
  again->staged = std::move(taken);
  again->phase = Phase::ready;
  // Replaces any postponement, even a later one, with one hour from now; the version from the
  // check is kept.
  again->preferences.postponed_until = again->clock->unix_now() + kFailedInstallPostponement;
  return std::unexpected(std::string(kInstallationFailed));
}

std::string diagnostic_report(const State& state, std::string_view program_version,
                              bool idle_available) {
  json::object o;
  o["installationAttempted"] = false;
  // Installer size in bytes, 0 when nothing is staged.
  o["stagedBytes"] = static_cast<std::uint64_t>(state.staged ? state.staged->installer.size() : 0);
  o["state"] = update_status_to_json_value(state.status());
  o["version"] = json::string(program_version);
  o["windowsIdleAvailable"] = idle_available;
  return pretty_json(o);
}

void write_diagnostic_report(runtime::Locked<State>& state, const std::string& path,
                             std::string_view program_version, const IdleQuery& idle_seconds) {
  auto s = state.lock();
  // The idle query runs under the State lock; a missing query and an empty reading both report
  // false.
  const bool idle_available = idle_seconds && idle_seconds().has_value();
  const std::string text = diagnostic_report(*s, program_version, idle_available);
  // Truncates an existing file; if it cannot be opened nothing is written and no error is
  // reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::optional<std::string> diagnostic_report_path_from_env() {
  const char* value = std::getenv(kDiagnosticReportEnv.data());
  if (value == nullptr)
    return std::nullopt;
  std::string path(value);
  // A value that is not valid UTF-8 is treated as unset.
  if (!valid_utf8(path))
    return std::nullopt;
  return path;
}

asio::awaitable<void> run_update_loop(LoopServices services, LoopSettings settings) {
  auto& state = *services.state;
  // The loop waits on the clock the state keeps its time by.
  const auto clock = state.lock()->clock;

  // Waits before the first check, then checks once without consulting the due test.
  co_await clock->sleep_for(settings.first_wait);
  co_await check_and_stage(state, services.make_updater);

  // Diagnose mode runs that single check, writes the report when a path was given, and ends
  // without entering the loop.
  if (settings.diagnose) {
    if (settings.report_path) {
      write_diagnostic_report(state, *settings.report_path, settings.program_version,
                              services.idle_seconds);
    }
    co_return;
  }

  for (;;) {
    co_await clock->sleep_for(settings.tick_pause);
    TickDecision decision;
    {
      // The idle query is a short local call; the lock is not held across any wait.
      auto s = state.lock();
      const auto idle = services.idle_seconds ? services.idle_seconds() : std::nullopt;
      decision = evaluate_tick(*s, idle);
    }
    // Called with the lock released; repeats every tick while the countdown sits at zero.
    if (decision.request_restart && services.request_restart)
      services.request_restart();
    // The check is awaited with the lock free, and no tick runs until it returns.
    if (decision.due)
      co_await check_and_stage(state, services.make_updater);
  }
}

}  // namespace lornavi::updates
