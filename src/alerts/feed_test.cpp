/*
 * Checks the alert feed in two layers. The first layer holds pure functions: reading a poll's
 * answer into rows, walking those rows against stored AlertState to pick at most one row to show,
 * and building alert texts and routes per kind and language. It also covers parsing refresh
 * answers and reading the sound preference. The second layer runs whole polls against a local HTTP
 * server scripted per endpoint. The fixture hands a session to the app, runs alert_feed_poll or
 * alert_feed_task on the runtime's io context, then inspects recorded requests, stored state,
 * window events, the popup and beeps.
 */
#include "alerts/feed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "alerts/test_fixture.hpp"
#include "alerts/texts.hpp"
#include "runtime/runtime.hpp"
#include "runtime/testing/local_servers.hpp"

namespace lornavi::alerts {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using runtime::testing::LocalHttpServer;
using runtime::testing::RecordedRequest;
using runtime::testing::ScriptedReply;
using testing::AlertsApp;
using testing::sample_session;

// boost::json's parse and as_array both throw on bad input, so only literal JSON arrays are passed
// here.
json::array rows(const char* text) {
  return json::parse(text).as_array();
}

// An unprimed state only learns. Every row id goes into seen_ids and feed_baseline becomes the
// greatest created_at, here row b's even though b is second in response order. primed turns true
// and no candidate comes back, so rows already in the feed at first contact are never shown.
TEST(AlertsFeedWalk, FirstPollOnlyRecords) {
  AlertState state;
  auto candidate = walk_feed_rows(state, rows(R"([
      {"id":"a","created_at":"2025-01-01T10:00:00Z","kind":"bid"},
      {"id":"b","created_at":"2025-01-03T10:00:00Z","kind":"bid"},
      {"id":"c","created_at":"2025-01-02T10:00:00Z","kind":"bid"}])"));
  EXPECT_FALSE(candidate);
  EXPECT_TRUE(state.primed);
  EXPECT_EQ(state.seen_ids.size(), 3u);
  EXPECT_EQ(state.feed_baseline, "2025-01-03T10:00:00Z");
}

// Each case starts primed, with the given baseline and one seen id "seen". A row is shown when its
// id is new and its created_at is not below the baseline, so an equal date counts. The baseline
// after is the greatest new created_at, even when an earlier row is the one shown (n1 shown,
// baseline 2025-01-05). Comparison is by bytes: "2025-01-0" is a proper prefix of "2025-01-03" and
// sorts below it, while "2025-01-01t" sorts above "2025-01-01".
TEST(AlertsFeedWalk, PrimedWalkPicksTheFirstNewRowNotOlderThanTheBaseline) {
  struct Case {
    const char* name;
    const char* baseline;
    const char* rows;
    std::optional<std::string> shown;
    std::string baseline_after;
  } cases[] = {
      {"two new rows: the first in response order", "2025-01-01",
       R"([{"id":"n1","created_at":"2025-01-02"},{"id":"n2","created_at":"2025-01-05"}])", "n1",
       "2025-01-05"},
      {"older than the baseline is recorded, not shown", "2025-01-03",
       R"([{"id":"old","created_at":"2025-01-02"},{"id":"new","created_at":"2025-01-03"}])", "new",
       "2025-01-03"},
      {"a proper prefix sorts first", "2025-01-03", R"([{"id":"p","created_at":"2025-01-0"}])",
       std::nullopt, "2025-01-03"},
      {"no created_at: hidden once there is a baseline", "2025",
       R"([{"id":"x"},{"id":"y","created_at":5}])", std::nullopt, "2025"},
      {"no created_at: shown while the baseline is empty", "", R"([{"id":"x"}])", "x", ""},
      {"already seen ids are skipped", "", R"([{"id":"seen"},{"id":"fresh"}])", "fresh", ""},
      {"rows without a text id take no part", "2025-01-01",
       R"([{"id":7,"created_at":"2099"},{"created_at":"2098"},"row",null,{"id":"ok","created_at":"2025-02-01"}])",
       "ok", "2025-02-01"},
      {"byte order, not dates", "2025-01-01", R"([{"id":"lower","created_at":"2025-01-01t"}])",
       "lower", "2025-01-01t"},
  };
  // The rows as a parsed document, and as a poll reads them straight from the answer's text.
  for (bool streamed : {false, true}) {
    // Each case runs twice, once as a parsed document and once as read_feed_rows output from the
    // same text, so both forms of walk_feed_rows must agree.
    for (const auto& c : cases) {
      AlertState state;
      state.primed = true;
      state.feed_baseline = c.baseline;
      state.seen_ids = {"seen"};
      // texts stays in scope for the whole case because the rows read from it are walked
      // afterwards.
      std::string texts;
      auto read = read_feed_rows(c.rows, texts);
      ASSERT_TRUE(read) << c.name;
      auto candidate =
          streamed ? walk_feed_rows(state, *read) : walk_feed_rows(state, rows(c.rows));
      // A missing candidate maps to nullopt, so "nothing shown" and "shown id" compare in one
      // expression.
      EXPECT_EQ(candidate ? std::optional<std::string>(candidate->id) : std::nullopt, c.shown)
          << c.name << ' ' << streamed;
      EXPECT_EQ(state.feed_baseline, c.baseline_after) << c.name << ' ' << streamed;
    }
  }
}

// When read_feed_rows accepts an answer, each row is flattened into
// id|created_at|kind|org_id|resource_id; absent fields give empty parts. Cases expecting nullopt
// require rejecting the whole answer: top level not an array, trailing text, invalid UTF-8 or
// escapes, malformed numbers or literals, or nesting past 32 arrays. Only top-level objects with a
// text id become rows, keys inside nested values are ignored, and a repeated key takes its last
// value, so {"id":"x","id":5} gives no row.
TEST(AlertsFeedWalk, ReadingTheAnswerTakesEachRowsTextsAsTheDocumentHasThem) {
  struct Case {
    const char* name = nullptr;
    std::string answer;
    // Each row as id|created_at|kind|org_id|resource_id, "-" for a created_at that is no text.
    std::optional<std::vector<std::string>> rows;
  } cases[] = {
      {"all five texts", R"([{"id":"a","created_at":"2025","kind":"bid","org_id":"o",
          "resource_id":"r","other":"x"}])",
       std::vector<std::string>{"a|2025|bid|o|r"}},
      {"escapes are undone", R"([{"id":"a\u0062\"c","kind":"l\/n"}])",
       std::vector<std::string>{"ab\"c|-|l/n||"}},
      {"keys and values inside a field's value are not the row's",
       R"([{"meta":{"id":"inner","kind":"x"},"id":"outer","org_id":["o"],"kind":{"k":"v"}}])",
       std::vector<std::string>{"outer|-|||"}},
      {"a key given twice counts with its last value",
       R"([{"id":"first","id":"second","created_at":"1","created_at":2},{"id":"x","id":5}])",
       std::vector<std::string>{"second|-|||"}},
      {"only objects with a text id are rows", R"([1,"a",null,[{"id":"deep"}],{"id":"ok"},{}])",
       std::vector<std::string>{"ok|-|||"}},
      {"an empty array", " [ ] ", std::vector<std::string>{}},
      {"an object", R"({"id":"a"})", std::nullopt},
      {"cut short", R"([{"id":"a"})", std::nullopt},
      {"text after the array", R"([{"id":"a"}] [])", std::nullopt},
      {"empty", "", std::nullopt},
      {"a text", R"("[]")", std::nullopt},
      {"bad UTF-8", "[{\"id\":\"\xff\"}]", std::nullopt},
      {"escaped keys and a character beyond the basic plane",
       R"([{"i\u0064":"a\ud83d\ude00","k\u0069nd":"\u00e9\t"}])",
       std::vector<std::string>{"a\xf0\x9f\x98\x80|-|\xc3\xa9\t||"}},
      {"UTF-8 kept as it is, past a long plain start",
       "[{\"id\":\"0123456789abcdef-\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80\"}]",
       std::vector<std::string>{"0123456789abcdef-\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80|-|||"}},
      {"numbers and literals in their JSON forms",
       R"([{"id":"n","x":[-0.5e+3,0,1E9,true,false,null]},-1.25])",
       std::vector<std::string>{"n|-|||"}},
      {"32 arrays deep", std::string(32, '[') + std::string(32, ']'), std::vector<std::string>{}},
      {"33 arrays deep", std::string(33, '[') + std::string(33, ']'), std::nullopt},
      {"a lone second half of a pair", R"([{"id":"\udc00"}])", std::nullopt},
      {"a first half without its second", R"([{"id":"\ud83dx"}])", std::nullopt},
      {"an overlong form", "[{\"id\":\"\xc0\xaf\"}]", std::nullopt},
      {"an encoded surrogate", "[{\"id\":\"\xed\xa0\x80\"}]", std::nullopt},
      {"beyond U+10FFFF", "[{\"id\":\"\xf4\x90\x80\x80\"}]", std::nullopt},
      {"a sequence cut short at the end of a text", "[{\"id\":\"\xe2\x82\"}]", std::nullopt},
      {"a control character in a long text", "[{\"id\":\"0123456789abcdef\x01\"}]", std::nullopt},
      {"an unknown escape", R"([{"id":"\x41"}])", std::nullopt},
      {"a leading zero", R"([{"id":"a"},01])", std::nullopt},
      {"a point without digits", R"([1.])", std::nullopt},
      {"a comma before the end", R"([{"id":"a"},])", std::nullopt},
      {"a cut literal", R"([tru])", std::nullopt},
      {"a key without a value", R"([{"id"}])", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string texts;
    auto read = read_feed_rows(c.answer, texts);
    // Acceptance has to match before rows are compared; a rejected answer has no rows to check.
    ASSERT_EQ(read.has_value(), c.rows.has_value()) << c.name;
    if (!read)
      continue;
    std::vector<std::string> seen;
    for (const auto& row : *read) {
      // A created_at that is absent or not text shows as "-", which keeps it distinct from an
      // empty text.
      seen.push_back(std::string(row.id) + "|" +
                     (row.created_at ? std::string(*row.created_at) : "-") + "|" +
                     std::string(row.kind) + "|" + std::string(row.org_id) + "|" +
                     std::string(row.resource_id));
    }
    EXPECT_EQ(seen, *c.rows) << c.name;
  }
}

// The shown row's id is recorded in seen_ids, so walking the very same answer again yields no
// candidate.
TEST(AlertsFeedWalk, NewRowIsNeverShownTwice) {
  AlertState state;
  state.primed = true;
  auto response = rows(R"([{"id":"n","created_at":"2025","kind":"bid"}])");
  EXPECT_TRUE(walk_feed_rows(state, response));
  EXPECT_FALSE(walk_feed_rows(state, response));
}

// The first state holds 1000 old ids; adding two new ones passes 1000, so the set is replaced by
// just this response's ids. The new row is still chosen. In the second part, 999 old ids plus one
// new id makes exactly 1000, which is not over the bound, so nothing is cut.
TEST(AlertsFeedWalk, SeenSetIsCutBackToTheLastResponse) {
  AlertState state;
  state.primed = true;
  for (int i = 0; i < 1000; ++i)
    state.seen_ids.insert("old-" + std::to_string(i));
  auto candidate = walk_feed_rows(state, rows(R"([{"id":"n1"},{"id":"n2"}])"));
  EXPECT_EQ(state.seen_ids, (SeenIds{"n1", "n2"}));
  EXPECT_TRUE(candidate);

  // Exactly 1000 stays as it is.
  AlertState full;
  for (int i = 0; i < 999; ++i)
    full.seen_ids.insert("old-" + std::to_string(i));
  walk_feed_rows(full, rows(R"([{"id":"n1"}])"));
  EXPECT_EQ(full.seen_ids.size(), 1000u);
}

// Routes depend on kind: "listing" goes to the exchange page and "bid" to messages. "Listing" with
// a capital letter gets the generic body and the operations route, so kind matching is
// case-sensitive. org and resource go into the query as given: "x&y" is not escaped. "sr" gets its
// own texts, while "sr-Latn" for "resume" and unknown "xx" get English.
TEST(AlertsFeedTexts, RoutesAndTextsPerKind) {
  auto listing = feed_alert("listing", "o1", "r1", "de");
  EXPECT_EQ(listing.title, "Lornavi · Transport");
  EXPECT_EQ(listing.body, "Neue Fracht auf Ihrer Suchroute");
  EXPECT_EQ(listing.route, "#/account/exchange?org=o1&resource=r1");

  auto capital = feed_alert("Listing", "o", "r", "sr");
  EXPECT_EQ(capital.body, "Transport notification");
  EXPECT_EQ(capital.route, "#/account/operations?org=o&resource=r");

  EXPECT_EQ(feed_alert("bid", "", "x&y", "en").route, "#/account/messages?org=&resource=x&y");
  EXPECT_EQ(localized_alert_text("service", "sr"), "Stalna ponuda uskoro ističe — obnovite je");
  EXPECT_EQ(localized_alert_text("resume", "sr-Latn"), "Job resumed");
  EXPECT_EQ(session_expired_alert("de").body, "Für Mitteilungen bitte erneut anmelden.");
  EXPECT_EQ(session_expired_alert("xx").body, "Sign in again to receive alerts.");
  EXPECT_EQ(session_expired_alert("sr").route, "#/account");
}

// With now = 1000, a non-negative integer expires_at is taken as is. Otherwise an integer
// expires_in is added to now. Otherwise the default gives 4600, which is 3600 seconds ahead. A
// negative or text expires_at and a fractional expires_in do not count. An expires_in of the
// largest uint64 yields that same largest value, so the sum saturates instead of wrapping. Both
// tokens must be text inside a JSON object, or the answer is rejected.
TEST(AlertsFeedRefresh, ExpiryForms) {
  constexpr std::uint64_t kNow = 1000;
  struct Case {
    const char* body = nullptr;
    std::optional<std::uint64_t> expires_at;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":5000})", 5000},
      {R"({"access_token":"a","refresh_token":"r","expires_in":600})", 1600},
      {R"({"access_token":"a","refresh_token":"r"})", 4600},
      {R"({"access_token":"a","refresh_token":"r","expires_at":-5,"expires_in":60})", 1060},
      {R"({"access_token":"a","refresh_token":"r","expires_at":-5})", 4600},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"5000","expires_in":1.5})", 4600},
      {R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551615})",
       18446744073709551615u},
      {R"({"access_token":"a"})", std::nullopt},
      {R"({"access_token":1,"refresh_token":"r"})", std::nullopt},
      {R"([1])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto tokens = parse_refresh_response(c.body, kNow);
    EXPECT_EQ(tokens ? std::optional(tokens->expires_at) : std::nullopt, c.expires_at) << c.body;
  }
}

// Sound is on only for status 200 with an object body whose soundEnabled is the boolean true;
// every other answer means silence.
TEST(AlertsFeedPreferences, OnlyATrueSoundFlagCounts) {
  EXPECT_TRUE(sound_enabled(200, R"({"soundEnabled":true})"));
  EXPECT_FALSE(sound_enabled(200, R"({"soundEnabled":false})"));
  EXPECT_FALSE(sound_enabled(200, R"({"soundEnabled":"true"})"));
  EXPECT_FALSE(sound_enabled(200, R"({})"));
  EXPECT_FALSE(sound_enabled(200, R"([{"soundEnabled":true}])"));
  EXPECT_FALSE(sound_enabled(500, R"({"soundEnabled":true})"));
  EXPECT_FALSE(sound_enabled(200, "oops"));
}

// ---- polls against a scripted backend over real HTTP ----

class AlertsFeedPoll : public AlertsApp {
 protected:
  // A fixed clock time makes refresh-due checks and expires_at sums exact, for example kNow + 600
  // after a refresh with expires_in 600.
  static constexpr std::uint64_t kNow = 1'700'000'000;

  // The preferences timeout is kept well below the request timeout so one test can delay only the
  // preferences answer past it.
  void SetUp() override {
    AlertsApp::SetUp();
    server_ =
        std::make_unique<LocalHttpServer>([this](const RecordedRequest& r) { return backend(r); });
    settings_.origin = server_->origin();
    clock_->set_unix(kNow);
    settings_.request_timeout = 3s;
    settings_.preferences_timeout = 500ms;
  }

  // mutex_ serializes reading the scripted replies and hooks against the test body, which changes
  // them between polls. Hooks run before the reply is returned, so they act while the client's
  // request is still in flight. Unknown targets get 404.
  ScriptedReply backend(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.target == "/auth/v1/token?grant_type=refresh_token") {
      if (on_refresh_)
        on_refresh_();
      return refresh_reply_;
    }
    if (r.target == "/rest/v1/rpc/lq_alert_feed") {
      if (on_feed_)
        on_feed_();
      return feed_reply_;
    }
    if (r.target == "/rest/v1/rpc/lq_live_preferences")
      return preferences_reply_;
    return {404, ""};
  }

  // A refused hand-over fails the test at once; the tests rely on each hand-over also storing a
  // wake-up.
  void hand_over(AlertSession session) {
    ASSERT_TRUE(
        set_alert_session(app_, window("main"), state(), wake(), realtime(), std::move(session)));
  }

  // Runs one poll to completion on the runtime's io context, waiting up to 10 s. get() then
  // rethrows anything the coroutine threw.
  void poll() {
    auto done = boost::asio::co_spawn(app_.runtime().io(), alert_feed_poll(app_, settings_),
                                      boost::asio::use_future);
    ASSERT_TRUE(settle([&] { return done.wait_for(0s) == std::future_status::ready; }, 10s));
    done.get();
  }

  std::vector<RecordedRequest> requests_to(std::string_view target) {
    std::vector<RecordedRequest> out;
    for (auto& r : server_->requests()) {
      if (r.target == target)
        out.push_back(r);
    }
    return out;
  }

  std::vector<framework::testing::Delivery> main_events(std::string_view name) {
    std::vector<framework::testing::Delivery> out;
    for (auto& d : framework::testing::events(*main_window())) {
      if (d.event == name)
        out.push_back(d);
    }
    return out;
  }

  std::mutex mutex_;
  // The defaults refuse refresh with 500, return an empty feed and turn sound off, so each test
  // scripts only the answers it cares about.
  ScriptedReply refresh_reply_{500, ""};
  ScriptedReply feed_reply_{200, "[]"};
  ScriptedReply preferences_reply_{200, R"({"soundEnabled":false})"};
  std::function<void()> on_refresh_;
  // Runs when a feed request arrives, before it is answered.
  std::function<void()> on_feed_;
  std::unique_ptr<LocalHttpServer> server_;
  FeedSettings settings_;
};

// The first poll only primes. The second answer has new row b ahead of already-seen a, so b is
// shown with its message text and route, and the true sound flag brings the popup plus one beep.
// The feed call is a POST with the apikey, the bearer access token, a JSON content type and body
// "{}". The sample session is not near expiry, so no refresh request is made.
TEST_F(AlertsFeedPoll, PrimesThenShowsANewRowWithSound) {
  hand_over(sample_session());
  feed_reply_ = {
      200, R"([{"id":"a","created_at":"2025-01-01","kind":"bid","org_id":"o","resource_id":"r"}])"};
  poll();
  EXPECT_TRUE(snapshot_state().primed);
  EXPECT_EQ(alert_current(state()), AlertPayload{});

  feed_reply_ = {
      200,
      R"([{"id":"b","created_at":"2025-01-02","kind":"message","org_id":"o-1","resource_id":"t-9"},
                          {"id":"a","created_at":"2025-01-01","kind":"bid"}])"};
  preferences_reply_ = {200, R"({"soundEnabled":true})"};
  poll();
  EXPECT_EQ(alert_current(state()), (AlertPayload{"Lornavi · Transport", "New private message",
                                                  "#/account/messages?org=o-1&resource=t-9"}));
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible() && platform().beeps() == 1; }));

  auto feed_calls = requests_to("/rest/v1/rpc/lq_alert_feed");
  ASSERT_EQ(feed_calls.size(), 2u);
  EXPECT_EQ(feed_calls[0].method, "POST");
  EXPECT_EQ(feed_calls[0].header("apikey"), "sb_publishable_abcdefghijklmnop");
  EXPECT_EQ(feed_calls[0].header("authorization"), "Bearer access.token-1");
  EXPECT_EQ(feed_calls[0].header("content-type"), "application/json");
  EXPECT_EQ(feed_calls[0].body, "{}");
  EXPECT_TRUE(requests_to("/auth/v1/token?grant_type=refresh_token").empty());
}

// The preferences answer arrives after 2 s, past the 500 ms preferences timeout, so the popup
// still shows but no beep sounds. idle() lets late work finish before beeps are counted.
TEST_F(AlertsFeedPoll, SlowOrSilentPreferencesMeanNoSound) {
  hand_over(sample_session());
  poll();  // primes
  feed_reply_ = {200, R"([{"id":"n","kind":"created"}])"};
  preferences_reply_ = {200, R"({"soundEnabled":true})", 2s};
  poll();
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));
  idle();
  EXPECT_EQ(platform().beeps(), 0);
}

// Without a handed-over session a poll sends no request at all.
TEST_F(AlertsFeedPoll, WithoutSessionNothingIsAsked) {
  poll();
  EXPECT_TRUE(server_->requests().empty());
}

// A 500, an object, unparsable text, and a valid array that arrives after 4 s (past the 3 s
// request timeout) each leave the state unprimed.
TEST_F(AlertsFeedPoll, BadFeedAnswersChangeNothing) {
  hand_over(sample_session());
  for (const auto& reply : {ScriptedReply{500, "[]"}, ScriptedReply{200, "{}"},
                            ScriptedReply{200, "not json"}, ScriptedReply{200, "[1, \"x\"]", 4s}}) {
    feed_reply_ = reply;
    poll();
    EXPECT_FALSE(snapshot_state().primed) << reply.body;
  }
}

// expires_at 0 makes refresh due at once. The refresh request carries only the refresh token in
// its body, the apikey, and no authorization header. The new tokens are stored with expires_at
// kNow + 600, published to realtime subscribers and sent to the main window as an event. The feed
// is then read with the new access token in the same poll.
TEST_F(AlertsFeedPoll, RefreshBeforeExpiryHandsTokensToPagesAndListener) {
  auto session = sample_session();
  session.expires_at = 0;
  hand_over(session);
  auto rx = realtime().subscribe();
  refresh_reply_ = {
      200, R"({"access_token":"access.token-2","refresh_token":"refresh-2","expires_in":600})"};
  poll();

  auto refresh_calls = requests_to("/auth/v1/token?grant_type=refresh_token");
  ASSERT_EQ(refresh_calls.size(), 1u);
  EXPECT_EQ(refresh_calls[0].body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(refresh_calls[0].header("apikey"), "sb_publishable_abcdefghijklmnop");
  EXPECT_EQ(refresh_calls[0].header("authorization"), "");

  auto stored = snapshot_state().session;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "access.token-2");
  EXPECT_EQ(stored->refresh_token, "refresh-2");
  EXPECT_EQ(stored->expires_at, kNow + 600);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow()->access_token, "access.token-2");

  auto events = main_events("lornav-token-refresh");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::serialize(events[0].payload),
            R"({"access_token":"access.token-2","refresh_token":"refresh-2"})");
  // The feed was read with the new token in the same poll.
  auto feed_calls = requests_to("/rest/v1/rpc/lq_alert_feed");
  ASSERT_EQ(feed_calls.size(), 1u);
  EXPECT_EQ(feed_calls[0].header("authorization"), "Bearer access.token-2");
}

// Refresh is due when fewer than 60 seconds remain: kNow + 60 is left alone, while kNow + 59
// triggers one refresh.
TEST_F(AlertsFeedPoll, RefreshDueWithinAMinute) {
  auto session = sample_session();
  session.expires_at = kNow + 60;  // not due
  hand_over(session);
  poll();
  EXPECT_TRUE(requests_to("/auth/v1/token?grant_type=refresh_token").empty());
  session.expires_at = kNow + 59;  // due
  hand_over(session);
  poll();
  EXPECT_EQ(requests_to("/auth/v1/token?grant_type=refresh_token").size(), 1u);
}

// Both 400 and 401 count as a refused refresh. The session, feed_owner and realtime value are
// cleared, owner_epoch rises by exactly one, and a sign-in-again alert appears in the session's
// language. No feed request is made. primed and seen_ids survive, so a later sign-in does not
// replay old rows.
TEST_F(AlertsFeedPoll, RefusedRefreshSignsOutAndAsksToSignInAgain) {
  for (unsigned status : {400u, 401u}) {
    auto session = sample_session();
    session.expires_at = 0;
    session.language = "sr";
    hand_over(session);
    {
      auto guard = state().lock();
      guard->seen_ids = {"kept"};
      guard->primed = true;
    }
    auto epoch = snapshot_state().owner_epoch;
    refresh_reply_ = {status, R"({"error":"invalid_grant"})"};
    poll();
    auto after = snapshot_state();
    EXPECT_FALSE(after.session) << status;
    EXPECT_FALSE(after.feed_owner) << status;
    EXPECT_EQ(after.owner_epoch, epoch + 1) << status;
    EXPECT_TRUE(after.primed) << status;
    EXPECT_EQ(after.seen_ids.size(), 1u) << status;
    EXPECT_FALSE(realtime().borrow()) << status;
    EXPECT_EQ(alert_current(state()),
              (AlertPayload{"Lornavi", "Prijavite se ponovo za obaveštenja.", "#/account"}));
    EXPECT_TRUE(requests_to("/rest/v1/rpc/lq_alert_feed").empty());
  }
  // One session-expired event per round, each with a null payload.
  auto expired = main_events("lornav-session-expired");
  ASSERT_EQ(expired.size(), 2u);
  EXPECT_TRUE(expired[0].payload.is_null());
  EXPECT_TRUE(settle([&] { return popup() && popup()->visible(); }));
}

// The hook replaces the stored session while the refresh is in flight. A refusal and a success are
// then both dropped: the newer session and its feed owner stay. No events or alert appear, and no
// feed is read.
TEST_F(AlertsFeedPoll, RefreshAnswerForAnOlderSessionIsDropped) {
  auto session = sample_session();
  session.expires_at = 0;
  hand_over(session);
  auto newer = sample_session();
  newer.access_token = "access.token-from-page";
  // The pages hand over a newer session while the refresh is in flight.
  on_refresh_ = [&] {
    auto guard = state().lock();
    guard->session = newer;
  };
  for (const auto& reply : {ScriptedReply{401, "{}"},
                            ScriptedReply{200, R"({"access_token":"x","refresh_token":"y"})"}}) {
    refresh_reply_ = reply;
    poll();
    EXPECT_EQ(snapshot_state().session, newer);
    EXPECT_TRUE(snapshot_state().feed_owner);
    {
      auto guard = state().lock();
      guard->session = session;  // back to the old one for the next round
    }
  }
  EXPECT_TRUE(main_events("lornav-session-expired").empty());
  EXPECT_TRUE(main_events("lornav-token-refresh").empty());
  EXPECT_EQ(alert_current(state()), AlertPayload{});
  EXPECT_TRUE(requests_to("/rest/v1/rpc/lq_alert_feed").empty());
}

// A server error on refresh ends the poll before the feed and keeps the session, so the next poll
// tries the refresh again.
TEST_F(AlertsFeedPoll, ServerErrorOnRefreshEndsThePollAndIsRetried) {
  auto session = sample_session();
  session.expires_at = 0;
  hand_over(session);
  refresh_reply_ = {500, ""};
  poll();
  poll();
  EXPECT_EQ(requests_to("/auth/v1/token?grant_type=refresh_token").size(), 2u);
  EXPECT_TRUE(requests_to("/rest/v1/rpc/lq_alert_feed").empty());
  EXPECT_TRUE(snapshot_state().session);
  EXPECT_TRUE(main_events("lornav-session-expired").empty());
}

// A different user's session is handed over while the feed request is in flight. The answer then
// neither shows an alert nor records "late" as seen.
TEST_F(AlertsFeedPoll, OwnerChangeDuringTheFeedRequestDropsTheResult) {
  hand_over(sample_session());
  poll();  // primes
  feed_reply_ = {200, R"([{"id":"late","kind":"bid"}])"};
  // Another user signs in while the feed request is in flight.
  on_feed_ = [&] { hand_over(sample_session("11111111-2222-3333-4444-555555555555")); };
  poll();
  EXPECT_EQ(alert_current(state()), AlertPayload{});
  EXPECT_FALSE(snapshot_state().seen_ids.contains("late"));
}

// keep_open answers let the client reuse one connection for the refresh and both feed reads; the
// second read already carries the refreshed token.
TEST_F(AlertsFeedPoll, RequestsOfConsecutivePollsShareOneConnection) {
  auto session = sample_session();
  session.expires_at = 0;  // the first poll refreshes, then reads the feed
  hand_over(session);
  refresh_reply_ = {200,
                    R"({"access_token":"access.token-2","refresh_token":"refresh-2"})",
                    {},
                    "application/json",
                    runtime::testing::Ending::keep_open};
  feed_reply_ = {200, "[]", {}, "application/json", runtime::testing::Ending::keep_open};
  poll();
  poll();
  EXPECT_EQ(requests_to("/auth/v1/token?grant_type=refresh_token").size(), 1u);
  auto feed_calls = requests_to("/rest/v1/rpc/lq_alert_feed");
  ASSERT_EQ(feed_calls.size(), 2u);
  EXPECT_EQ(feed_calls[1].header("authorization"), "Bearer access.token-2");
  EXPECT_EQ(server_->accepted(), 1);
}

// hand_over's stored wake makes the task poll at once. The 3 early wakes and the 7 sent during the
// first feed request ask for one more poll, which waits out the 1 s gap from started. The 10 wakes
// sent during the gap are covered by that second poll. After it the task sleeps for the 30 s
// period, with no wake left stored.
TEST_F(AlertsFeedPoll, BurstOfWakesIsOnePollThenOneMoreAfterTheGap) {
  hand_over(sample_session());  // stores a wake-up
  settings_.period = 30s;
  settings_.gap = 1s;
  // Twenty wake-ups within one second: before the task waits, while the first poll's request is
  // in flight, and while the task sleeps out the gap before the second poll.
  auto wakes = [&](int n) {
    for (int i = 0; i < n; ++i)
      wake().notify_one();
  };
  wakes(3);
  // The flag sends the 7 wakes only during the first feed request, not the second.
  on_feed_ = [&, first = true]() mutable {
    if (first)
      wakes(7);
    first = false;
  };
  auto feed_calls = [&] { return requests_to("/rest/v1/rpc/lq_alert_feed").size(); };
  const auto started = clock_->now();
  auto task = boost::asio::co_spawn(app_.runtime().io(), alert_feed_task(app_, settings_),
                                    boost::asio::use_future);
  ASSERT_TRUE(settle([&] { return feed_calls() == 1; }));
  // The wakes that came while the poll ran make one more poll, a gap after the first.
  ASSERT_TRUE(clock_->wait_for_sleeper_until(started + 1s));
  wakes(5);
  // 600 ms plus 399 ms stays 1 ms short of the gap, so the task must still be asleep with one feed
  // call.
  clock_->advance(600ms);
  ASSERT_TRUE(clock_->wait_for_sleeper_until(started + 1s));
  wakes(5);
  clock_->advance(399ms);
  ASSERT_TRUE(clock_->wait_for_sleeper_until(started + 1s));
  EXPECT_EQ(feed_calls(), 1u);
  clock_->advance(1ms);
  ASSERT_TRUE(settle([&] { return feed_calls() == 2; }));
  // The wakes of the gap came before the second poll began and are covered by it: the task then
  // waits for the period.
  ASSERT_TRUE(clock_->wait_for_sleeper_until(started + 1s + 30s));
  EXPECT_EQ(feed_calls(), 2u);
  EXPECT_FALSE(wake().has_stored());
  // Shutting the runtime down ends the otherwise endless task before the fixture tears down.
  app_.runtime().shutdown();
}

// Without wake-ups the task sleeps 20 s between polls under the default settings. At 19 s the call
// count is unchanged, and the next second brings one more poll, checked for the second and third
// polls.
TEST_F(AlertsFeedPoll, PeriodPollsWithoutWakeUps) {
  hand_over(sample_session());  // stores a wake-up: the first poll comes at once
  auto feed_calls = [&] { return requests_to("/rest/v1/rpc/lq_alert_feed").size(); };
  auto task = boost::asio::co_spawn(app_.runtime().io(), alert_feed_task(app_, settings_),
                                    boost::asio::use_future);
  ASSERT_TRUE(settle([&] { return feed_calls() == 1; }));
  for (std::size_t polls = 2; polls <= 3; ++polls) {
    const auto waiting_since = clock_->now();
    ASSERT_TRUE(clock_->wait_for_sleeper_until(waiting_since + 20s)) << polls;
    clock_->advance(19s);
    EXPECT_EQ(feed_calls(), polls - 1);
    clock_->advance(1s);
    ASSERT_TRUE(settle([&] { return feed_calls() == polls; })) << polls;
  }
  app_.runtime().shutdown();
}

}  // namespace
}  // namespace lornavi::alerts
