/*
 * Implements the four update commands that the main window's page calls, and the table that
 * exposes them to the shell's dispatcher. Each native_update_* function first refuses any window
 * other than the main one, then works on the shared Locked<State>. The run_* wrappers read the
 * call's arguments, pass them on, and answer the call with JSON or a failure. The check is the
 * only asynchronous command: it runs as a task of the runtime and answers when done. The other
 * three answer before their handler returns.
 */
#include "updates/commands.hpp"

#include <exception>

#include "framework/args.hpp"
#include "runtime/runtime.hpp"
#include "updates/engine.hpp"
#include "updates/preferences_file.hpp"
#include "updates/service.hpp"
#include "updates/status_json.hpp"

namespace lornavi::updates {

namespace {

// True only for a non-null window whose label equals kMainWindow; a null window counts as not
// main.
bool is_main(const framework::WindowPtr& window) {
  return window && window->label() == kMainWindow;
}

// Builds the error side of an expected from a fixed text.
std::unexpected<std::string> reject(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> native_update_check(
    framework::WindowPtr window, framework::AppHandle app) {
  if (!is_main(window))
    co_return reject(kMainWindowRequired);
  // The outcome of the check is not passed on. This function resolves with success even when the
  // check fails, which shows only in the state's phase.
  co_await check_and_stage_update(app);
  co_return std::expected<void, std::string>{};
}

std::expected<UpdateStatus, std::string> native_update_status(const framework::WindowPtr& window,
                                                              runtime::Locked<State>& state,
                                                              bool edited, bool busy) {
  if (!is_main(window))
    return reject(kMainWindowRequired);
  // One lock covers the timestamp, both flags and the status, so the returned status already
  // includes this report. Refused calls return earlier and leave the report time unset.
  auto s = state.lock();
  s->activity_reported_at = s->clock->now();
  s->edited = edited;
  s->busy = busy;
  return s->status();
}

std::expected<UpdateStatus, std::string> native_update_config(
    const framework::WindowPtr& window, const framework::AppHandle& app,
    runtime::Locked<State>& state, std::optional<std::uint32_t> idle_minutes, bool postpone) {
  if (!is_main(window))
    return reject(kMainWindowRequired);
  // Held across the file write so that a save never interleaves with a tick or a check.
  auto s = state.lock();
  // Changes go into a copy, and the state is updated only after the file is saved. Any failure
  // before that leaves the preferences and the countdown unchanged.
  Preferences next = s->preferences;
  if (idle_minutes) {
    // The tests see 0, 5, 15 and 30 accepted, and 7, 10, 20, 60 and 4294967295 refused.
    if (!is_allowed_idle_minutes(*idle_minutes))
      return reject(kInvalidIdleInterval);
    next.idle_minutes = *idle_minutes;
  }
  if (postpone)
    next.postponed_until = s->clock->unix_now() + kPostponement;

  auto path = updates_config_path(app);
  if (!path)
    return std::unexpected(path.error());
  if (auto saved = save_preferences(*path, next); !saved)
    return std::unexpected(saved.error());

  s->preferences = next;
  // Any saved change restarts the countdown: both the count and its start time are cleared.
  s->countdown.reset();
  s->countdown_started.reset();
  return s->status();
}

std::expected<void, std::string> native_update_install(const framework::WindowPtr& window,
                                                       const framework::AppHandle& app,
                                                       bool automatic, bool edited, bool busy) {
  if (!is_main(window))
    return reject(kMainWindowRequired);
  // Both lambdas copy the handle. `install` builds an updater with the request timeout and
  // installs the given bytes, and any failure to build the updater becomes its error.
  auto idle = [app]() { return app.platform().idle_seconds(); };
  auto install = [app](const framework::UpdateDescription& update,
                       const framework::Bytes& installer) -> framework::Result<> {
    auto builder = framework::updater_builder(app);
    if (!builder)
      return std::unexpected(builder.error());
    auto updater = builder->timeout(kUpdaterRequestTimeout).build();
    if (!updater)
      return std::unexpected(updater.error());
    return updater->install(update, installer);
  };
  // The result of install_staged_update is returned as is. In the tests, success ends the
  // application with code 0, and failure leaves the update staged.
  return install_staged_update(app.state<runtime::Locked<State>>(), automatic, edited, busy, idle,
                               install);
}

// ---- the command table ----------------------------------------------------------------------

namespace {

namespace args = framework::args;
using framework::AppHandle;
using framework::Invoke;
using framework::Result;
using Shared = runtime::Locked<State>;

struct ActivityArguments {
  bool edited = false;
  bool busy = false;
};

struct ConfigArguments {
  std::optional<std::uint32_t> idle_minutes;
  bool postpone = false;
};

// The install arguments nest the activity flags, which read_activity fills.
struct InstallArguments {
  bool automatic = false;
  ActivityArguments activity;
};

// The two reads fill the struct's fields in declaration order: edited, then busy.
Result<ActivityArguments> read_activity(const Invoke& call) {
  return framework::all_of_as<ActivityArguments>(args::required_bool(call, "edited"),
                                                 args::required_bool(call, "busy"));
}

Result<ConfigArguments> read_config(const Invoke& call) {
  return framework::all_of_as<ConfigArguments>(args::optional_u32(call, "idleMinutes"),
                                               args::required_bool(call, "postpone"));
}

// The activity read is reused as the second field, so an install call carries the same edited and
// busy names as a status call.
Result<InstallArguments> read_install(const Invoke& call) {
  return framework::all_of_as<InstallArguments>(args::required_bool(call, "automatic"),
                                                read_activity(call));
}

// A failed status becomes a failed reply. A successful status becomes its to_json form.
Result<std::string> status_reply(const std::expected<UpdateStatus, std::string>& status) {
  if (!status)
    return framework::fail(status.error());
  return framework::json_reply(to_json(*status));
}

// The check may take many seconds: it runs as a task of the runtime that owns the call.
boost::asio::awaitable<void> update_check_task(AppHandle app, Invoke call) {
  // The whole body is inside the try, so the call is answered on every path, exceptions included.
  try {
    auto window = args::window(call);
    if (!window) {
      framework::answer(call, framework::fail(window.error()));
      co_return;
    }
    auto checked = co_await native_update_check(*window, app);
    if (!checked) {
      framework::answer(call, framework::fail(checked.error()));
      co_return;
    }
    // Success has no value to return, so it answers with the null reply.
    framework::answer(call, std::string(framework::kNullReply));
  } catch (const std::exception& e) {
    framework::answer(call, framework::fail(e.what()));
  }
}

void run_update_check(const AppHandle& app, Invoke& call) {
  // The task takes the handle and the call by value. It keeps them after this returns and answers
  // the call later, from the runtime.
  app.runtime().spawn(update_check_task(app, call));
}

Result<std::string> update_status_reply(const Invoke& call, const AppHandle& app) {
  // The window, the shared state (named "state") and the flags are read together. A failure in any
  // one of them fails the reply.
  auto read = framework::all_of(args::window(call),
                                framework::state_argument<Shared>(app, "state", call.command),
                                read_activity(call));
  if (!read)
    return framework::fail(read.error());
  const auto& [window, state, a] = *read;
  return status_reply(native_update_status(window, *state, a.edited, a.busy));
}

void run_update_status(const AppHandle& app, Invoke& call) {
  framework::answer(call, update_status_reply(call, app));
}

Result<std::string> update_config_reply(const Invoke& call, const AppHandle& app) {
  auto read = framework::all_of(args::window(call),
                                framework::state_argument<Shared>(app, "state", call.command),
                                read_config(call));
  if (!read)
    return framework::fail(read.error());
  const auto& [window, state, a] = *read;
  return status_reply(native_update_config(window, app, *state, a.idle_minutes, a.postpone));
}

void run_update_config(const AppHandle& app, Invoke& call) {
  framework::answer(call, update_config_reply(call, app));
}

Result<std::string> update_install_reply(const Invoke& call, const AppHandle& app) {
  // No state argument is read here; native_update_install reaches the state through the app.
  auto read = framework::all_of(args::window(call), read_install(call));
  if (!read)
    return framework::fail(read.error());
  const auto& [window, a] = *read;
  auto done = native_update_install(window, app, a.automatic, a.activity.edited, a.activity.busy);
  if (!done)
    return framework::fail(done.error());
  return std::string(framework::kNullReply);
}

void run_update_install(const AppHandle& app, Invoke& call) {
  framework::answer(call, update_install_reply(call, app));
}

// Each entry pairs the name the page calls with its argument check and its handler. The check
// command takes no JSON arguments.
constexpr framework::Command kCommands[] = {
    {"native_update_check", framework::no_json_arguments, run_update_check},
    {"native_update_status", framework::read_only<read_activity>, run_update_status},
    {"native_update_config", framework::read_only<read_config>, run_update_config},
    {"native_update_install", framework::read_only<read_install>, run_update_install},
};

}  // namespace

// The array has static storage, so the returned table stays valid for the whole program.
framework::CommandTable command_table() {
  return kCommands;
}

}  // namespace lornavi::updates
