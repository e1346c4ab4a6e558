// The alert feed: one task that polls the backend's alert feed for the signed-in user, refreshes
// the session's tokens before they expire and turns at most one new row per poll into a pop-up.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "alerts/alert_state.hpp"
#include "framework/app.hpp"

namespace lornavi::alerts {

// Spawns the feed task on the asynchronous runtime and returns at once.
void start_alert_feed(const framework::AppHandle& app);

struct FeedSettings {
  std::string origin;  // the backend's project origin
  std::chrono::milliseconds period{20000};
  std::chrono::milliseconds gap{1000};
  std::chrono::milliseconds request_timeout{12000};
  std::chrono::milliseconds preferences_timeout{3000};
};

// The settings of the running program.
FeedSettings default_feed_settings();

// The long-lived task: waits for a wake-up or the period, keeps polls a gap apart, polls. Time
// comes from the runtime's clock.
boost::asio::awaitable<void> alert_feed_task(framework::AppHandle app, FeedSettings settings);

// One poll: refresh when due (by the runtime clock's wall time), read the feed, present at most
// one new row, ask for the sound.
boost::asio::awaitable<void> alert_feed_poll(framework::AppHandle app,
                                             const FeedSettings& settings);

// A feed row that became the poll's candidate.
struct FeedCandidate {
  std::string id;
  std::string kind;
  std::string org_id;
  std::string resource_id;
};

// What a poll looks at in one feed row: a row object with a text id. A field that is missing or
// holds no text is empty; `created_at` is none then.
struct FeedRow {
  std::string_view id;
  std::optional<std::string_view> created_at;
  std::string_view kind;
  std::string_view org_id;
  std::string_view resource_id;
};

// The rows of a feed answer, read straight from its text without building a document; the texts
// live in `storage`. None when the answer is no valid JSON array. Rows that are no object or
// have no text id are left out, as the walk ignores them.
std::optional<std::vector<FeedRow>> read_feed_rows(std::string_view body, std::string& storage);

// Steps of a poll over the feed response, under the AlertState lock: records ids, raises the
// baseline, primes, and returns the one row to show, if any.
std::optional<FeedCandidate> walk_feed_rows(AlertState& state, const std::vector<FeedRow>& rows);
std::optional<FeedCandidate> walk_feed_rows(AlertState& state, const boost::json::array& rows);

// The text ids of the rows.
SeenIds collect_seen_alert_ids(const boost::json::array& rows);

// A token refresh answer: both tokens and the new expiry.
struct RefreshedTokens {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;
};
std::optional<RefreshedTokens> parse_refresh_response(std::string_view body, std::uint64_t now_s);

// Whether a live-preferences answer switches the sound on.
bool sound_enabled(unsigned status, std::string_view body);

}  // namespace lornavi::alerts
