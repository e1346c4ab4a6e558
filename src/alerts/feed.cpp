/*
 * Runs the alert feed: a long-lived task wakes on a wake-up or the period, keeps polls at least a
 * gap apart and runs one poll at a time. A poll copies the session and an owner snapshot under one
 * lock and refreshes the tokens when they expire within a minute. It then posts to the feed, scans
 * the rows, walks them under the lock only if the owner is unchanged, presents at most one alert
 * and finally asks the live preferences whether to arm its sound. A refresh writes its tokens back
 * only while the shared session still holds the token it used; a 400 or 401 signs the user out.
 */
#include "alerts/feed.hpp"

#include <limits>

#include "alerts/alert_wake.hpp"
#include "alerts/commands.hpp"
#include "alerts/popup.hpp"
#include "alerts/texts.hpp"
#include "native_realtime/backend.hpp"
#include "native_realtime/realtime_state.hpp"
#include "runtime/http_client.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"

namespace lornavi::alerts {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using framework::AppHandle;
using Shared = runtime::Locked<AlertState>;

// Feed answers larger than this are not read.
constexpr std::size_t kMaxFeedBody = std::size_t{4} * 1024 * 1024;
// Refresh and preferences answers are capped at this size; the feed request raises its own cap to
// `kMaxFeedBody`.
constexpr std::size_t kMaxSmallBody = std::size_t{256} * 1024;
// Clamps at the maximum instead of wrapping, so an expiry check against a huge `now_s` cannot wrap
// to a small sum and skip the refresh.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool success(unsigned status) {
  return status >= 200 && status <= 299;
}

// The publishable key always goes in `apikey`; `Authorization` is sent only with a bearer, which
// the token refresh leaves out.
runtime::HttpRequest backend_post(const FeedSettings& settings, const AlertSession& session,
                                  std::string_view path, std::string body,
                                  std::optional<std::string_view> bearer) {
  runtime::HttpRequest request;
  request.method = "POST";
  // Each text is made at its full size at once: a poll builds its requests every time.
  request.url.reserve(settings.origin.size() + path.size());
  request.url.append(settings.origin).append(path);
  request.headers.reserve(3);
  request.headers.emplace_back("apikey", session.publishable_key);
  if (bearer) {
    constexpr std::string_view kScheme = "Bearer ";
    std::string authorization;
    authorization.reserve(kScheme.size() + bearer->size());
    authorization.append(kScheme).append(*bearer);
    request.headers.emplace_back("Authorization", std::move(authorization));
  }
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  request.total_timeout = settings.request_timeout;
  request.max_body = kMaxSmallBody;
  return request;
}

// The refresh of step 6. True when the poll goes on (with `session` holding the new tokens).
asio::awaitable<bool> refresh_session(const AppHandle& app, const FeedSettings& settings,
                                      AlertSession& session, std::uint64_t now_s) {
  // Remembers which token this refresh replaces, so that a session changed while awaiting is
  // detected later.
  const std::string used_token = session.access_token;
  json::object body;
  body["refresh_token"] = session.refresh_token;
  auto response = co_await app.runtime().http().request(
      backend_post(settings, session, "/auth/v1/token?grant_type=refresh_token",
                   json::serialize(body), std::nullopt));
  // A transport failure ends the poll with the session untouched; a later poll tries again.
  if (!response)
    co_return false;

  auto& shared = app.state<Shared>();
  if (success(response->status)) {
    auto tokens = parse_refresh_response(response->body, now_s);
    if (!tokens)
      co_return false;
    session.access_token = tokens->access_token;
    session.refresh_token = tokens->refresh_token;
    session.expires_at = tokens->expires_at;
    {
      auto guard = shared.lock();
      // If the session was signed out or replaced during the request, these tokens are dropped
      // rather than overwriting the newer session.
      if (!guard->session || guard->session->access_token != used_token)
        co_return false;
      guard->session = session;
      // Done under the same lock, so the feed and the listener switch together; the listener gets
      // none when the session fails its rules.
      native_realtime::replace_realtime_session_if_changed(
          app.state<native_realtime::RealtimeState>(), realtime_session_of(session));
    }
    // The pages are told the new tokens after the lock is released.
    json::object event;
    event["access_token"] = session.access_token;
    event["refresh_token"] = session.refresh_token;
    (void)app.emit_to("main", "lornav-token-refresh", event);
    co_return true;
  }

  // Only 400 and 401 end the session; any other failing status just ends this poll.
  if (response->status == 400 || response->status == 401) {
    std::uint64_t epoch = 0;
    {
      auto guard = shared.lock();
      if (!guard->session || guard->session->access_token != used_token)
        co_return false;
      guard->session.reset();
      native_realtime::replace_realtime_session_if_changed(
          app.state<native_realtime::RealtimeState>(), std::nullopt);
      set_feed_owner(*guard, std::nullopt);
      // Read after `set_feed_owner`, so the session-expired alert belongs to the new owner-less
      // state rather than to the old user.
      epoch = guard->owner_epoch;
    }
    (void)app.emit_to("main", "lornav-session-expired", nullptr);
    (void)present_alert(app, session_expired_alert(session.language), false,
                        OwnerSnapshot(std::nullopt, epoch));
  }
  co_return false;
}

}  // namespace

FeedSettings default_feed_settings() {
  FeedSettings settings;
  settings.origin = std::string(native_realtime::backend_origin());
  return settings;
}

// Session and snapshot come from one lock, so they describe the same owner.
asio::awaitable<void> alert_feed_poll(AppHandle app, const FeedSettings& settings) {
  auto& shared = app.state<Shared>();
  std::optional<AlertSession> session;
  std::optional<OwnerSnapshot> snapshot;
  {
    auto guard = shared.lock();
    session = guard->session;
    snapshot = OwnerSnapshot::of(*guard);
  }
  if (!session)
    co_return;

  const std::uint64_t now_s = app.runtime().clock().unix_now();
  // For example, with `now_s` at 1000, an expiry of 1059 is below 1060 and is refreshed, while
  // 1060 is not.
  if (session->expires_at < saturating_add(now_s, 60)) {
    if (!co_await refresh_session(app, settings, *session, now_s))
      co_return;
  }

  auto feed_request =
      backend_post(settings, *session, "/rest/v1/rpc/lq_alert_feed", "{}", session->access_token);
  feed_request.max_body = kMaxFeedBody;
  auto feed = co_await app.runtime().http().request(std::move(feed_request));
  // A failed or non-2xx feed answer ends the poll without touching the state.
  if (!feed || !success(feed->status))
    co_return;
  // Only five texts of each row matter: they are read out of the answer as it is checked, into
  // one buffer, without building the answer's whole document.
  std::string texts;
  // The rows view into `texts`, which must stay alive for as long as `rows` is used.
  auto rows = read_feed_rows(feed->body, texts);
  if (!rows)
    co_return;

  std::optional<FeedCandidate> candidate;
  {
    auto guard = shared.lock();
    // An owner change during the request means these rows belong to someone else, so they are
    // discarded.
    if (!snapshot->matches(*guard))
      co_return;
    candidate = walk_feed_rows(*guard, *rows);
  }
  if (!candidate)
    co_return;

  auto sequence = present_alert(
      app,
      feed_alert(candidate->kind, candidate->org_id, candidate->resource_id, session->language),
      false, *snapshot);
  // No sequence means nothing was shown, and then no sound is asked for.
  if (!sequence)
    co_return;

  // The preferences are fetched with their own, shorter timeout, and the sound is tied to this
  // alert's sequence and snapshot.
  auto preferences_request = backend_post(settings, *session, "/rest/v1/rpc/lq_live_preferences",
                                          "{}", session->access_token);
  preferences_request.total_timeout = settings.preferences_timeout;
  auto preferences = co_await app.runtime().http().request(std::move(preferences_request));
  if (preferences && sound_enabled(preferences->status, preferences->body)) {
    arm_alert_sound(app, *sequence, *snapshot);
  }
}

asio::awaitable<void> alert_feed_task(AppHandle app, FeedSettings settings) {
  auto& wake = app.state<AlertWake>();
  const auto clock = app.runtime().shared_clock();
  // Between polls the task holds the application weakly, so it never keeps it alive.
  std::weak_ptr<framework::AppCore> core = app.core();
  // Drops the strong handle now that `core` holds the weak one.
  app = AppHandle();
  // Starting a gap in the past lets the first poll run without waiting out the gap.
  auto last_poll = clock->now() - settings.gap;
  for (;;) {
    co_await wake.wait_for(settings.period, *clock);
    auto since = clock->now() - last_poll;
    // For example, with a 1000 ms gap and a wake-up 300 ms after the last poll began, the task
    // sleeps the remaining 700 ms.
    if (since < settings.gap)
      co_await clock->sleep_for(settings.gap - since);
    last_poll = clock->now();
    // The poll that begins now reads whatever a wake-up stored until this moment (during the
    // previous poll or the gap) announced; only one that comes after it asks for another poll.
    wake.take_stored();
    // The application is locked only for the poll; once it is gone, the task ends.
    auto alive = core.lock();
    if (!alive)
      co_return;
    try {
      co_await alert_feed_poll(AppHandle(std::move(alive)), settings);
    } catch (const boost::system::system_error& e) {
      // Cancellation is rethrown so it ends the task; any other system error ends only this poll.
      if (e.code() == asio::error::operation_aborted)
        throw;
    } catch (const std::exception&) {
      // A poll that failed in an unexpected way ends only itself.
    }
  }
}

void start_alert_feed(const AppHandle& app) {
  // `spawn_serial` hands the task to the runtime, which runs it with the default settings.
  app.runtime().spawn_serial(alert_feed_task(app, default_feed_settings()));
}

}  // namespace lornavi::alerts
