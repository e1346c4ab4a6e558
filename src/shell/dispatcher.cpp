// The application's commands: recognising the eleven names, reading their arguments in order, and
// answering with the handler's result as JSON or its error text.
#include <exception>

#include "alert_diagnostics/commands.hpp"
#include "alert_diagnostics/diagnostic.hpp"
#include "alerts/alert_state.hpp"
#include "alerts/alert_wake.hpp"
#include "alerts/commands.hpp"
#include "alerts/popup.hpp"
#include "framework/args.hpp"
#include "native_realtime/realtime_state.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "shell/arguments.hpp"
#include "shell/shell.hpp"
#include "updates/commands.hpp"
#include "updates/state.hpp"

namespace lornavi::shell {

namespace args = framework::args;
namespace json = boost::json;
using framework::Invoke;
using framework::Result;

namespace {

// Answers with the JSON literal `null`, the reply of every handler here that has nothing to
// return.
void resolve_null(Invoke& call) {
  call.responder->resolve("null");
}

// Writes a reply object; a failing writer rejects the call with its message.
void resolve_json(Invoke& call, const json::value& value) {
  // The text is declared outside the `try` so that only the serialiser can throw into the `catch`;
  // `resolve` runs after it, and an exception from `resolve` itself is not turned into a
  // rejection.
  std::string text;
  try {
    text = json::serialize(value);
  } catch (const std::exception& e) {
    call.responder->reject_text(e.what());
    return;
  }
  call.responder->resolve(std::move(text));
}

// Looks up the managed state of type `T` and returns a pointer to it. If the state is absent, the
// error names both the field and the command, for example "state `wake` of command
// `wake_alert_feed` is not managed". Callers write `**state`: the first `*` unwraps the `Result`,
// the second dereferences the pointer.
template <class T>
Result<T*> state_arg(const framework::AppHandle& app, std::string_view field,
                     std::string_view command) {
  if (T* state = app.try_state<T>())
    return state;
  return framework::fail("state `" + std::string(field) + "` of command `" + std::string(command) +
                         "` is not managed");
}

// Each `TRY` reads one argument; the first failure answers the call and ends it. `var` is the
// name of the variable it declares, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LORNAVI_TRY(var, expr)                \
  auto var = (expr);                          \
  if (!var) {                                 \
    call.responder->reject_text(var.error()); \
    return;                                   \
  }
// NOLINTEND(bugprone-macro-parentheses)

boost::asio::awaitable<void> update_check_task(framework::AppHandle app, Invoke call) {
  // The whole task is wrapped so that a throw from reading the window or from the check rejects
  // the call instead of leaving the coroutine unanswered.
  try {
    auto window = args::window(call);
    if (!window) {
      call.responder->reject_text(window.error());
      co_return;
    }
    // `call` is a by-value parameter of the coroutine, so this task's own copy of the invocation
    // stays alive across the suspension, after `run_command` has returned.
    auto result = co_await updates::native_update_check(*window, app);
    if (result) {
      resolve_null(call);
    } else {
      call.responder->reject_text(result.error());
    }
  } catch (const std::exception& e) {
    call.responder->reject_text(e.what());
  }
}

// Every case reads its call-context arguments (window, then managed states) before its JSON
// arguments, in the order written. The first failure rejects the call and the handler does not
// run. Each case answers the call exactly once before returning, except `native_update_check`,
// which leaves the answer to its task.
void run_command(Command command, const framework::AppHandle& app, Invoke& call) {
  // The command name as sent, used only in the texts of missing-state errors.
  const std::string& name = call.command;
  // JSON arguments follow the call-context arguments in every command: they are read after them.
  auto json_args = [&]() { return read_arguments(command, call); };
  switch (command) {
    case Command::test_alert: {
      // A missing `language` key or a non-string value is reported here, before `test_alert` runs.
      LORNAVI_TRY(a, json_args());
      alerts::test_alert(app, a->language);
      return resolve_null(call);
    }
    // `open_alert` and `dismiss_alert` read no arguments at all and always answer `null`.
    case Command::open_alert:
      alerts::open_alert(app);
      return resolve_null(call);
    case Command::alert_current: {
      using AlertState = runtime::Locked<alerts::AlertState>;
      LORNAVI_TRY(state, state_arg<AlertState>(app, "state", name));
      // The reply is the handler's current alert converted by `alerts::to_json`.
      return resolve_json(call, alerts::to_json(alerts::alert_current(**state)));
    }
    case Command::dismiss_alert:
      alerts::dismiss_alert(app);
      return resolve_null(call);
    // No JSON arguments are read, so extra keys in the call are ignored.
    case Command::wake_alert_feed: {
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(wake, state_arg<alerts::AlertWake>(app, "wake", name));
      auto done = alerts::wake_alert_feed(*window, **wake);
      if (!done)
        return call.responder->reject_text(done.error());
      return resolve_null(call);
    }
    case Command::set_alert_session: {
      using AlertState = runtime::Locked<alerts::AlertState>;
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(state, state_arg<AlertState>(app, "state", name));
      LORNAVI_TRY(wake, state_arg<alerts::AlertWake>(app, "wake", name));
      LORNAVI_TRY(realtime, state_arg<native_realtime::RealtimeState>(app, "realtime", name));
      // The JSON arguments are read last, after the window and three states. The session is an
      // optional: an absent or `null` key leaves it empty, and it is moved into the handler.
      LORNAVI_TRY(a, json_args());
      auto done = alerts::set_alert_session(app, *window, **state, **wake, **realtime,
                                            std::move(a->session));
      if (!done)
        return call.responder->reject_text(done.error());
      return resolve_null(call);
    }
    case Command::alert_diagnostic_ack: {
      using Diagnostic = runtime::Locked<alert_diagnostics::Diagnostic>;
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(state, state_arg<Diagnostic>(app, "state", name));
      LORNAVI_TRY(a, json_args());
      bool recorded = alert_diagnostics::alert_diagnostic_ack(*window, **state, a->title,
                                                              app.runtime().clock());
      // The boolean is answered as the JSON literal `true` or `false`.
      return call.responder->resolve(recorded ? "true" : "false");
    }
    case Command::native_update_check:
      // Runs on the asynchronous runtime; the task owns the call and answers it.
      app.runtime().spawn(update_check_task(app, call));
      return;
    case Command::native_update_status: {
      using State = runtime::Locked<updates::State>;
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(state, state_arg<State>(app, "state", name));
      LORNAVI_TRY(a, json_args());
      // Handler errors such as a window rule come only after both flags were read successfully.
      auto status = updates::native_update_status(*window, **state, a->edited, a->busy);
      if (!status)
        return call.responder->reject_text(status.error());
      return resolve_json(call, updates::to_json(*status));
    }
    case Command::native_update_config: {
      using State = runtime::Locked<updates::State>;
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(state, state_arg<State>(app, "state", name));
      LORNAVI_TRY(a, json_args());
      // `idle_minutes` may be empty when the key is absent; range rules beyond the u32 read are
      // the handler's.
      auto status =
          updates::native_update_config(*window, app, **state, a->idle_minutes, a->postpone);
      if (!status)
        return call.responder->reject_text(status.error());
      return resolve_json(call, updates::to_json(*status));
    }
    case Command::native_update_install: {
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(a, json_args());
      // This command uses no managed state, only the window, the application and the three flags.
      auto done = updates::native_update_install(*window, app, a->automatic, a->edited, a->busy);
      if (!done)
        return call.responder->reject_text(done.error());
      return resolve_null(call);
    }
  }
}

#undef LORNAVI_TRY

}  // namespace

// For a name that `match_command` does not recognise, returns `false` without touching the call,
// so the caller decides the reply. Otherwise it runs the command and returns `true`.
bool dispatch_command(const framework::AppHandle& app, Invoke& call) {
  auto command = match_command(call.command);
  if (!command)
    return false;
  run_command(*command, app, call);
  return true;
}

}  // namespace lornavi::shell
