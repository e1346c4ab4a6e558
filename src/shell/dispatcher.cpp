// The application's commands: recognising the eleven names, reading their arguments in order, and
// answering with the handler's result as JSON or its error text.
#include <cstring>
#include <exception>

#include "framework/args.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "shell/modules.hpp"
#include "shell/shell.hpp"

namespace lornavi::shell {

namespace args = framework::args;
namespace json = boost::json;
using framework::Invoke;
using framework::Result;

namespace {

struct Name {
  std::string_view text;
  Command command;
};

constexpr Name kNames[] = {
    {"test_alert", Command::test_alert},
    {"open_alert", Command::open_alert},
    {"alert_current", Command::alert_current},
    {"dismiss_alert", Command::dismiss_alert},
    {"wake_alert_feed", Command::wake_alert_feed},
    {"set_alert_session", Command::set_alert_session},
    {"native_update_check", Command::native_update_check},
    {"native_update_status", Command::native_update_status},
    {"alert_diagnostic_ack", Command::alert_diagnostic_ack},
    {"native_update_config", Command::native_update_config},
    {"native_update_install", Command::native_update_install},
};

constexpr bool known_length(std::size_t n) {
  return n == 10 || n == 13 || n == 15 || n == 17 || n == 19 || n == 20 || n == 21;
}

constexpr std::string_view kUnavailable = "not available in this build";

void resolve_null(Invoke& call) {
  call.responder->resolve("null");
}

// Writes a reply object; a failing writer rejects the call with its message.
void resolve_json(Invoke& call, const json::value& value) {
  std::string text;
  try {
    text = json::serialize(value);
  } catch (const std::exception& e) {
    call.responder->reject_text(e.what());
    return;
  }
  call.responder->resolve(std::move(text));
}

template <class T>
Result<T*> state_arg(const framework::AppHandle& app, std::string_view field,
                     std::string_view command) {
  if (T* state = app.try_state<T>())
    return state;
  return framework::fail("state `" + std::string(field) + "` of command `" + std::string(command) +
                         "` is not managed");
}

// Each `TRY` reads one argument; the first failure answers the call and ends it.
#define LORNAVI_TRY(var, expr)                \
  auto var = (expr);                          \
  if (!var) {                                 \
    call.responder->reject_text(var.error()); \
    return;                                   \
  }

#if LORNAVI_SHELL_UPDATES
boost::asio::awaitable<void> update_check_task(framework::AppHandle app, Invoke call) {
  try {
    auto window = args::window(call);
    if (!window) {
      call.responder->reject_text(window.error());
      co_return;
    }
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
#endif

void run_command(Command command, const framework::AppHandle& app, Invoke& call) {
  [[maybe_unused]] const std::string& name = call.command;
  switch (command) {
#if LORNAVI_SHELL_ALERTS
    case Command::test_alert: {
      LORNAVI_TRY(language, args::required_string(call, "language"));
      alerts::test_alert(app, *language);
      return resolve_null(call);
    }
    case Command::open_alert:
      alerts::open_alert(app);
      return resolve_null(call);
    case Command::alert_current: {
      using AlertState = runtime::Locked<alerts::AlertState>;
      LORNAVI_TRY(state, state_arg<AlertState>(app, "state", name));
      return resolve_json(call, alerts::to_json(alerts::alert_current(**state)));
    }
    case Command::dismiss_alert:
      alerts::dismiss_alert(app);
      return resolve_null(call);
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
      std::optional<alerts::AlertSession> session;
      if (const auto* body = std::get_if<json::object>(&call.body)) {
        if (const auto* value = body->if_contains("session"); value && !value->is_null()) {
          auto parsed = alerts::alert_session_from_json(*value);
          if (!parsed) {
            return call.responder->reject_text(args::invalid_args("session", name, parsed.error()));
          }
          session = std::move(*parsed);
        }
      } else {
        // A bytes body carries no arguments at all.
        LORNAVI_TRY(value, args::lookup(call, "session"));
      }
      auto done =
          alerts::set_alert_session(app, *window, **state, **wake, **realtime, std::move(session));
      if (!done)
        return call.responder->reject_text(done.error());
      return resolve_null(call);
    }
#else
    case Command::test_alert:
    case Command::open_alert:
    case Command::alert_current:
    case Command::dismiss_alert:
    case Command::wake_alert_feed:
    case Command::set_alert_session:
      return call.responder->reject_text(kUnavailable);
#endif
#if LORNAVI_SHELL_ALERT_DIAGNOSTICS
    case Command::alert_diagnostic_ack: {
      using Diagnostic = runtime::Locked<alert_diagnostics::Diagnostic>;
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(state, state_arg<Diagnostic>(app, "state", name));
      LORNAVI_TRY(title, args::required_string(call, "title"));
      bool recorded = alert_diagnostics::alert_diagnostic_ack(*window, **state, *title);
      return call.responder->resolve(recorded ? "true" : "false");
    }
#else
    case Command::alert_diagnostic_ack:
      return call.responder->reject_text(kUnavailable);
#endif
#if LORNAVI_SHELL_UPDATES
    case Command::native_update_check:
      // Runs on the asynchronous runtime; the task owns the call and answers it.
      app.runtime().spawn(update_check_task(app, call));
      return;
    case Command::native_update_status: {
      using State = runtime::Locked<updates::State>;
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(state, state_arg<State>(app, "state", name));
      LORNAVI_TRY(edited, args::required_bool(call, "edited"));
      LORNAVI_TRY(busy, args::required_bool(call, "busy"));
      auto status = updates::native_update_status(*window, **state, *edited, *busy);
      if (!status)
        return call.responder->reject_text(status.error());
      return resolve_json(call, updates::to_json(*status));
    }
    case Command::native_update_config: {
      using State = runtime::Locked<updates::State>;
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(state, state_arg<State>(app, "state", name));
      LORNAVI_TRY(idle_minutes, args::optional_u32(call, "idleMinutes"));
      LORNAVI_TRY(postpone, args::required_bool(call, "postpone"));
      auto status = updates::native_update_config(*window, app, **state, *idle_minutes, *postpone);
      if (!status)
        return call.responder->reject_text(status.error());
      return resolve_json(call, updates::to_json(*status));
    }
    case Command::native_update_install: {
      LORNAVI_TRY(window, args::window(call));
      LORNAVI_TRY(automatic, args::required_bool(call, "automatic"));
      LORNAVI_TRY(edited, args::required_bool(call, "edited"));
      LORNAVI_TRY(busy, args::required_bool(call, "busy"));
      auto done = updates::native_update_install(*window, app, *automatic, *edited, *busy);
      if (!done)
        return call.responder->reject_text(done.error());
      return resolve_null(call);
    }
#else
    case Command::native_update_check:
    case Command::native_update_status:
    case Command::native_update_config:
    case Command::native_update_install:
      return call.responder->reject_text(kUnavailable);
#endif
  }
}

#undef LORNAVI_TRY

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  if (!known_length(name.size()))
    return std::nullopt;
  for (const auto& candidate : kNames) {
    if (candidate.text.size() == name.size() &&
        std::memcmp(candidate.text.data(), name.data(), name.size()) == 0) {
      return candidate.command;
    }
  }
  return std::nullopt;
}

bool dispatch_command(const framework::AppHandle& app, Invoke& call) {
  auto command = match_command(call.command);
  if (!command)
    return false;
  run_command(*command, app, call);
  return true;
}

}  // namespace lornavi::shell
