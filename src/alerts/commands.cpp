/*
 * Holds the alert commands of the main window and the pop-up, all working on the shared
 * AlertState. A session arrives from the page in array or object form and is parsed into
 * AlertSession. set_alert_session checks it, changes the feed owner when the user id changes,
 * replaces the realtime session and wakes the feed. Dismissing an alert and changing the owner
 * both advance the sequence and post a hide for that new sequence. The command table maps each
 * command name to its argument reader and handler.
 */
#include "alerts/commands.hpp"

#include <array>

#include "alerts/texts.hpp"
#include "framework/args.hpp"

namespace lornavi::alerts {

namespace {

using framework::AppHandle;
using Shared = runtime::Locked<AlertState>;

constexpr std::string_view kMainLabel = "main";
// The position of each field here is its place in the array form and the index that read_field
// switches on; index 3 is expires_at.
constexpr std::array<std::string_view, 6> kSessionFields{
    "user_id", "access_token", "refresh_token", "expires_at", "publishable_key", "language"};

bool from_main(const framework::WindowPtr& window) {
  return window && window->label() == kMainLabel;
}

std::unexpected<std::string> reason(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// Reads field `index` of the session from `value`.
std::expected<void, std::string> read_field(AlertSession& session, std::size_t index,
                                            const boost::json::value& value) {
  // expires_at takes a non-negative integer of either JSON kind; -5, for example, gives "invalid
  // value: integer `-5`, expected u64".
  if (index == 3) {
    if (value.is_uint64()) {
      session.expires_at = value.get_uint64();
      return {};
    }
    if (value.is_int64()) {
      auto number = value.get_int64();
      if (number < 0) {
        return reason("invalid value: integer `" + std::to_string(number) + "`, expected u64");
      }
      session.expires_at = static_cast<std::uint64_t>(number);
      return {};
    }
    return reason(framework::args::type_mismatch(value, "u64"));
  }
  if (!value.is_string())
    return reason(framework::args::type_mismatch(value, "a string"));
  std::string text(value.get_string());
  switch (index) {
    case 0:
      session.user_id = std::move(text);
      break;
    case 1:
      session.access_token = std::move(text);
      break;
    case 2:
      session.refresh_token = std::move(text);
      break;
    case 4:
      session.publishable_key = std::move(text);
      break;
    // Callers pass only indexes 0 to 5, so this case stands for index 5, language.
    default:
      session.language = std::move(text);
      break;
  }
  return {};
}

// Clears the pending alert and advances the sequence; returns the new sequence.
std::uint64_t clear_pending(AlertState& state) {
  // Clearing all three strings means nothing is pending. The new sequence makes any step made for
  // the old one fail is_current.
  state.title.clear();
  state.body.clear();
  state.route.clear();
  state.sound_pending.reset();
  return ++state.sequence;
}

}  // namespace

std::expected<AlertSession, std::string> alert_session_from_json(const boost::json::value& v) {
  AlertSession session;
  // Array form: six elements in field order. Each element is read before the next length check, so
  // a type error in an early element is reported before a short length. Extra elements are
  // reported only after all six read cleanly, for example "invalid length 7, expected fewer
  // elements in array".
  if (const auto* array = v.if_array()) {
    for (std::size_t i = 0; i < kSessionFields.size(); ++i) {
      if (i >= array->size()) {
        return reason("invalid length " + std::to_string(array->size()) +
                      ", expected struct AlertSession with 6 elements");
      }
      if (auto read = read_field(session, i, (*array)[i]); !read)
        return reason(read.error());
    }
    if (array->size() > kSessionFields.size()) {
      return reason("invalid length " + std::to_string(array->size()) +
                    ", expected fewer elements in array");
    }
    return session;
  }
  const auto* object = v.if_object();
  if (object == nullptr)
    return reason(framework::args::type_mismatch(v, "struct AlertSession"));
  std::array<bool, 6> seen{};
  // Object form: unknown keys are ignored and a repeated field is an error. Each field is read
  // when it is met, so a type error can be reported before a missing field.
  for (const auto& entry : *object) {
    for (std::size_t i = 0; i < kSessionFields.size(); ++i) {
      if (entry.key() != kSessionFields[i])
        continue;
      if (seen[i])
        return reason("duplicate field `" + std::string(kSessionFields[i]) + "`");
      seen[i] = true;
      if (auto read = read_field(session, i, entry.value()); !read)
        return reason(read.error());
    }
  }
  // Missing fields are reported in field order, first missing first.
  for (std::size_t i = 0; i < kSessionFields.size(); ++i) {
    if (!seen[i])
      return reason("missing field `" + std::string(kSessionFields[i]) + "`");
  }
  return session;
}

bool alert_session_acceptable(const AlertSession& session) {
  using native_realtime::kMaxTokenBytes;
  // Only the key prefix and the lengths are checked here. A session that passes can still give no
  // realtime session in realtime_session_of.
  return session.publishable_key.starts_with(native_realtime::kPublishableKeyPrefix) &&
         session.access_token.size() <= kMaxTokenBytes &&
         session.refresh_token.size() <= kMaxTokenBytes &&
         session.user_id.size() == native_realtime::kUserIdBytes;
}

std::optional<native_realtime::RealtimeSession> realtime_session_of(const AlertSession& session) {
  return native_realtime::validate_realtime_session(session.user_id, session.access_token,
                                                    session.publishable_key);
}

AlertPayload test_alert_payload(const std::string& language) {
  // The route lies under "#/account/", so open_alert navigates to it.
  return AlertPayload{std::string(kTestAlertTitle),
                      std::string(localized_alert_text("created", language)),
                      "#/account/notifications"};
}

void test_alert(const AppHandle& app, const std::string& language) {
  (void)present_alert(app, test_alert_payload(language), true, OwnerSnapshot::unchecked());
}

void open_alert(const AppHandle& app) {
  std::string route;
  {
    auto guard = app.state<Shared>().lock();
    // The route is copied under the lock, and the lock is released before any window call.
    route = guard->route;
  }
  if (auto main = app.get_window(kMainLabel)) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
    // Only "#/account" or routes under it are navigated to. Serializing the route as a JSON string
    // makes it a quoted script literal, for example location.hash="#/account/notifications".
    if (route == "#/account" || route.starts_with("#/account/")) {
      (void)main->eval("location.hash=" + boost::json::serialize(boost::json::string(route)));
    }
  }
  // The alert is dismissed even when there is no main window.
  dismiss_alert(app);
}

AlertPayload alert_current(runtime::Locked<AlertState>& state) {
  auto guard = state.lock();
  return AlertPayload{guard->title, guard->body, guard->route};
}

void dismiss_alert(const AppHandle& app) {
  std::uint64_t sequence = 0;
  {
    auto guard = app.state<Shared>().lock();
    // The sequence is read under the lock, and the hide is posted after the lock is released, for
    // exactly that sequence.
    sequence = clear_pending(*guard);
  }
  post_hide_alert_popup(app, sequence);
}

std::expected<void, std::string> wake_alert_feed(const framework::WindowPtr& window,
                                                 AlertWake& wake) {
  if (!from_main(window))
    return reason("forbidden");
  wake.notify_one();
  return {};
}

std::expected<void, std::string> set_alert_session(const AppHandle& app,
                                                   const framework::WindowPtr& window,
                                                   runtime::Locked<AlertState>& state,
                                                   AlertWake& wake,
                                                   native_realtime::RealtimeState& realtime,
                                                   std::optional<AlertSession> session) {
  // The window is checked first, so a call from another window is refused before its session is
  // looked at. An empty session is allowed and clears the owner.
  if (!from_main(window))
    return reason("forbidden");
  if (session && !alert_session_acceptable(*session))
    return reason("invalid_session");

  bool owner_changed = false;
  std::uint64_t sequence = 0;
  {
    auto guard = state.lock();
    // A new user id, or a change to no user, resets the seen ids, priming, baseline and pending
    // alert, so the next owner's feed starts over. The same user id with new tokens keeps all of
    // them and only replaces the session.
    owner_changed = set_feed_owner(
        *guard, session ? std::optional<std::string>(session->user_id) : std::nullopt);
    if (owner_changed) {
      guard->seen_ids.clear();
      guard->primed = false;
      guard->feed_baseline.clear();
      clear_pending(*guard);
    }
    // `live` stays empty both when there is no session and when validation fails. The realtime
    // session is replaced while the alert state is still locked.
    std::optional<native_realtime::RealtimeSession> live;
    if (session)
      live = realtime_session_of(*session);
    guard->session = std::move(session);
    native_realtime::replace_realtime_session_if_changed(realtime, std::move(live));
    // The sequence read here already includes the advance made by clear_pending above.
    sequence = guard->sequence;
  }
  if (owner_changed) {
    // The pop-up of the previous user disappears.
    post_hide_alert_popup(app, sequence);
  }
  // The feed is woken on every accepted call, even when nothing changed.
  wake.notify_one();
  return {};
}

// ---- the command table ----------------------------------------------------------------------

namespace {

namespace args = framework::args;
using framework::Invoke;
using framework::Result;

Result<std::string> read_language(const Invoke& call) {
  return args::required_string(call, "language");
}

// `session`: absent or null is no session; a bytes body cannot carry one.
Result<std::optional<AlertSession>> read_session(const Invoke& call) {
  const auto* body = std::get_if<boost::json::object>(&call.body);
  // A bytes body holds no fields, so the result is the lookup error for "session".
  if (body == nullptr)
    return framework::fail(args::lookup(call, "session").error());
  const auto* value = body->if_contains("session");
  // An absent or null session means no session, which set_alert_session treats as signing out.
  if (value == nullptr || value->is_null())
    return std::optional<AlertSession>();
  auto session = alert_session_from_json(*value);
  if (!session)
    return framework::fail(args::invalid_args("session", call.command, session.error()));
  return std::optional<AlertSession>(std::move(*session));
}

void run_test_alert(const AppHandle& app, Invoke& call) {
  auto language = read_language(call);
  if (!language)
    return framework::answer(call, framework::fail(language.error()));
  test_alert(app, *language);
  framework::answer(call, std::string(framework::kNullReply));
}

void run_open_alert(const AppHandle& app, Invoke& call) {
  open_alert(app);
  framework::answer(call, std::string(framework::kNullReply));
}

void run_alert_current(const AppHandle& app, Invoke& call) {
  auto state = framework::state_argument<Shared>(app, "state", call.command);
  if (!state)
    return framework::answer(call, framework::fail(state.error()));
  framework::answer(call, framework::json_reply(to_json(alert_current(**state))));
}

void run_dismiss_alert(const AppHandle& app, Invoke& call) {
  dismiss_alert(app);
  framework::answer(call, std::string(framework::kNullReply));
}

Result<std::string> wake_alert_feed_reply(const AppHandle& app, const Invoke& call) {
  auto read = framework::all_of(args::window(call),
                                framework::state_argument<AlertWake>(app, "wake", call.command));
  if (!read)
    return framework::fail(read.error());
  const auto& [window, wake] = *read;
  if (auto done = wake_alert_feed(window, *wake); !done)
    return framework::fail(done.error());
  return std::string(framework::kNullReply);
}

void run_wake_alert_feed(const AppHandle& app, Invoke& call) {
  framework::answer(call, wake_alert_feed_reply(app, call));
}

Result<std::string> set_alert_session_reply(const AppHandle& app, const Invoke& call) {
  auto read = framework::all_of(
      args::window(call), framework::state_argument<Shared>(app, "state", call.command),
      framework::state_argument<AlertWake>(app, "wake", call.command),
      framework::state_argument<native_realtime::RealtimeState>(app, "realtime", call.command),
      read_session(call));
  if (!read)
    return framework::fail(read.error());
  auto& [window, state, wake, realtime, session] = *read;
  auto done = set_alert_session(app, window, *state, *wake, *realtime, std::move(session));
  if (!done)
    return framework::fail(done.error());
  return std::string(framework::kNullReply);
}

void run_set_alert_session(const AppHandle& app, Invoke& call) {
  framework::answer(call, set_alert_session_reply(app, call));
}

// Each entry gives a command name, the reader of its arguments and its handler; four commands read
// no JSON arguments.
constexpr framework::Command kCommands[] = {
    {"test_alert", framework::read_only<read_language>, run_test_alert},
    {"open_alert", framework::no_json_arguments, run_open_alert},
    {"alert_current", framework::no_json_arguments, run_alert_current},
    {"dismiss_alert", framework::no_json_arguments, run_dismiss_alert},
    {"wake_alert_feed", framework::no_json_arguments, run_wake_alert_feed},
    {"set_alert_session", framework::read_only<read_session>, run_set_alert_session},
};

}  // namespace

framework::CommandTable command_table() {
  return kCommands;
}

}  // namespace lornavi::alerts
