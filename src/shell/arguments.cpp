/*
 * Maps command names to Command values in both directions, and reads each command's arguments out
 * of an Invoke into one CommandArguments. match_command filters by length before comparing bytes
 * against the kNames table. read_arguments switches on the command, reads the keys it needs in
 * order, and returns on the first failure.
 */
#include "shell/arguments.hpp"

#include <cstring>

#include "alerts/commands.hpp"
#include "framework/args.hpp"

namespace lornavi::shell {

namespace args = framework::args;
namespace json = boost::json;

namespace {

struct Name {
  std::string_view text;
  Command command;
};

// The single table that both lookups use; adding a command means adding its row here and its
// name's length to known_length.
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

// Exactly the lengths of the names in kNames. For example, dismiss_alert passes at 13, while any
// 11-character name is rejected before the table is searched.
constexpr bool known_length(std::size_t n) {
  return n == 10 || n == 13 || n == 15 || n == 17 || n == 19 || n == 20 || n == 21;
}

}  // namespace

std::string_view command_name(Command command) {
  for (const auto& candidate : kNames) {
    if (candidate.command == command)
      return candidate.text;
  }
  // A command without a row gives an empty view.
  return {};
}

std::optional<Command> match_command(std::string_view name) {
  if (!known_length(name.size()))
    return std::nullopt;
  for (const auto& candidate : kNames) {
    // The length is compared first, so memcmp never reads past either string.
    if (candidate.text.size() == name.size() &&
        std::memcmp(candidate.text.data(), name.data(), name.size()) == 0) {
      return candidate.command;
    }
  }
  return std::nullopt;
}

framework::Result<CommandArguments> read_arguments(Command command, const framework::Invoke& call) {
  CommandArguments out;
  auto text = [&](std::string_view key, std::string& into) -> framework::Result<> {
    auto v = args::required_string(call, key);
    if (!v)
      return framework::fail(v.error());
    into = std::move(*v);
    return {};
  };
  auto flag = [&](std::string_view key, bool& into) -> framework::Result<> {
    auto v = args::required_bool(call, key);
    if (!v)
      return framework::fail(v.error());
    into = *v;
    return {};
  };
// Returns a helper's failure at once, so later keys are not read and the first missing key is the
// one reported.
#define LORNAVI_READ(expr) \
  if (auto r = (expr); !r) \
  return framework::fail(r.error())

  switch (command) {
    case Command::test_alert:
      LORNAVI_READ(text("language", out.language));
      break;
    case Command::alert_diagnostic_ack:
      LORNAVI_READ(text("title", out.title));
      break;
    case Command::native_update_status:
      LORNAVI_READ(flag("edited", out.edited));
      LORNAVI_READ(flag("busy", out.busy));
      break;
    case Command::native_update_config: {
      // Only a failed read of idleMinutes stops here; a successful result is stored as is.
      auto idle = args::optional_u32(call, "idleMinutes");
      if (!idle)
        return framework::fail(idle.error());
      out.idle_minutes = *idle;
      LORNAVI_READ(flag("postpone", out.postpone));
      break;
    }
    case Command::native_update_install:
      LORNAVI_READ(flag("automatic", out.automatic));
      LORNAVI_READ(flag("edited", out.edited));
      LORNAVI_READ(flag("busy", out.busy));
      break;
    case Command::set_alert_session: {
      // Absent or null: no session. A bytes body cannot carry it.
      const auto* body = std::get_if<json::object>(&call.body);
      // Without an object body, the failure is the one args::lookup reports for the session key.
      if (body == nullptr) {
        auto missing = args::lookup(call, "session");
        return framework::fail(missing.error());
      }
      const auto* value = body->if_contains("session");
      if (value == nullptr || value->is_null())
        break;
      auto session = alerts::alert_session_from_json(*value);
      if (!session) {
        // A malformed session fails as invalid arguments and carries the parser's error.
        return framework::fail(args::invalid_args("session", call.command, session.error()));
      }
      out.session = std::move(*session);
      break;
    }
    // These commands take no arguments and get a default CommandArguments.
    case Command::open_alert:
    case Command::alert_current:
    case Command::dismiss_alert:
    case Command::wake_alert_feed:
    case Command::native_update_check:
      break;
  }
#undef LORNAVI_READ
  return out;
}

}  // namespace lornavi::shell
