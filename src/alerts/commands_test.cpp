/*
 * Exercises the alert commands against the `AlertsApp` fixture, which supplies the shared
 * `AlertState`, the feed's `AlertWake`, the realtime state and named windows. The tests cover the
 * `session` argument reader and the four acceptance limits, the main-window gate on
 * `set_alert_session` and `wake_alert_feed`, and what signing in, repeating, refreshing, switching
 * and signing out do to the owner, epoch, sequence and realtime session. They also cover
 * `open_alert`'s window calls and route script, dismissal, and the test alert's language choice.
 * Pop-up changes land asynchronously, so `settle` polls a condition until it holds.
 */
#include "alerts/commands.hpp"

#include "alerts/test_fixture.hpp"

namespace lornavi::alerts {
namespace {

using namespace std::chrono_literals;
using testing::AlertsApp;
using testing::sample_session;
namespace json = boost::json;

// An extra key (`extra`) is ignored, and the six-element array must decode to a session equal to
// the object's, which pins the array's field order.
TEST(AlertsSessionArgument, ObjectOrSixElementArray) {
  auto object = json::parse(R"({"user_id":"u","access_token":"a","refresh_token":"r",
      "expires_at":5,"publishable_key":"k","language":"de","extra":[1]})");
  auto from_object = alert_session_from_json(object);
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(from_object->user_id, "u");
  EXPECT_EQ(from_object->expires_at, 5u);
  EXPECT_EQ(from_object->language, "de");

  auto from_array = alert_session_from_json(json::parse(R"(["u","a","r",5,"k","de"])"));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *from_object);
}

// Only the start of each reason is compared: too few or too many array elements, a missing key, a
// negative or fractional `expires_at`, a non-text `user_id`, a text where the number belongs, and
// values that are neither object nor array.
TEST(AlertsSessionArgument, MalformedValuesNameTheProblem) {
  struct Case {
    const char* json;
    const char* reason_start;
  } cases[] = {
      {R"(["u","a","r",5,"k"])", "invalid length 5, expected struct AlertSession with 6 elements"},
      {R"(["u","a","r",5,"k","de",7])", "invalid length 7, expected fewer elements in array"},
      {R"({"user_id":"u","access_token":"a","refresh_token":"r","expires_at":5,"publishable_key":"k"})",
       "missing field `language`"},
      {R"({"user_id":"u","access_token":"a","refresh_token":"r","expires_at":-5,"publishable_key":"k","language":"en"})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"user_id":"u","access_token":"a","refresh_token":"r","expires_at":1.5,"publishable_key":"k","language":"en"})",
       "invalid type"},
      {R"({"user_id":7,"access_token":"a","refresh_token":"r","expires_at":1,"publishable_key":"k","language":"en"})",
       "invalid type"},
      {R"(["u","a","r","5","k","de"])", "invalid type"},
      {R"("session")", "invalid type"},
      {R"(true)", "invalid type"},
  };
  for (const auto& c : cases) {
    auto read = alert_session_from_json(json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_TRUE(read.error().starts_with(c.reason_start)) << c.json << " -> " << read.error();
  }
  // For a value of the wrong kind, the reason also names the expected struct.
  auto wrong_kind = alert_session_from_json(json::parse("true"));
  EXPECT_NE(wrong_kind.error().find("struct AlertSession"), std::string::npos);
}

// The cases show the limits: `user_id` must be exactly 36 characters (35 and 37 fail) but its
// content is not checked, each token may hold at most 8000 characters, and the publishable key
// needs the full prefix, the bare prefix alone being enough.
TEST(AlertsSessionChecks, TheFourLimits) {
  struct Case {
    std::function<void(AlertSession&)> change;
    bool accepted;
  } cases[] = {
      {[](AlertSession&) {}, true},
      {[](AlertSession& s) { s.user_id = std::string(35, 'a'); }, false},
      {[](AlertSession& s) { s.user_id = std::string(37, 'a'); }, false},
      {[](AlertSession& s) { s.user_id = std::string(36, 'z'); }, true},  // not a UUID: still ok
      {[](AlertSession& s) { s.access_token = std::string(8000, 'a'); }, true},
      {[](AlertSession& s) { s.access_token = std::string(8001, 'a'); }, false},
      {[](AlertSession& s) { s.refresh_token = std::string(8001, 'a'); }, false},
      {[](AlertSession& s) { s.publishable_key = "sb_publishable_"; }, true},
      {[](AlertSession& s) { s.publishable_key = "sb_publishable"; }, false},
      {[](AlertSession& s) { s.publishable_key = "xx_publishable_abcdef"; }, false},
      {[](AlertSession& s) { s.access_token = "not+token/chars"; }, true},  // characters unchecked
  };
  // Counts the cases so that a failure names which one broke.
  int i = 0;
  for (const auto& c : cases) {
    // Each case starts from a fresh sample, so the changes never add up.
    auto session = sample_session();
    c.change(session);
    EXPECT_EQ(alert_session_acceptable(session), c.accepted) << "case " << i;
    ++i;
  }
}

using AlertsCommands = AlertsApp;

// The pop-up's window and a null window are both refused with "forbidden" before anything is
// stored: no session, no stored wake-up, no realtime session.
TEST_F(AlertsCommands, SessionAndWakeOnlyFromTheMainWindow) {
  auto pop = precreate_popup();
  auto popup_window = window("notification");
  EXPECT_EQ(
      set_alert_session(app_, popup_window, state(), wake(), realtime(), sample_session()).error(),
      "forbidden");
  EXPECT_EQ(wake_alert_feed(popup_window, wake()).error(), "forbidden");
  EXPECT_EQ(wake_alert_feed(nullptr, wake()).error(), "forbidden");
  EXPECT_FALSE(snapshot_state().session);
  EXPECT_FALSE(wake().has_stored());
  EXPECT_FALSE(realtime().borrow());

  // Only the main window may wake the feed, and doing so leaves a wake-up stored.
  EXPECT_TRUE(wake_alert_feed(window("main"), wake()));
  EXPECT_TRUE(wake().has_stored());
}

// A valid session is set first, so the test can show that a rejected one leaves the session,
// owner, epoch and realtime session exactly as they were.
TEST_F(AlertsCommands, InvalidSessionChangesNothing) {
  ASSERT_TRUE(
      set_alert_session(app_, window("main"), state(), wake(), realtime(), sample_session()));
  auto before = snapshot_state();
  auto bad = sample_session("short");
  EXPECT_EQ(set_alert_session(app_, window("main"), state(), wake(), realtime(), bad).error(),
            "invalid_session");
  auto after = snapshot_state();
  EXPECT_EQ(after.session, before.session);
  EXPECT_EQ(after.feed_owner, before.feed_owner);
  EXPECT_EQ(after.owner_epoch, before.owner_epoch);
  EXPECT_EQ(realtime().borrow()->user_id, sample_session().user_id);
}

// The old owner's seen ids, baseline and primed flag are seeded, so that the first sign-in is seen
// to reset them while moving the epoch and sequence from 0 to 1.
TEST_F(AlertsCommands, SigningInSwitchingAndSigningOut) {
  auto main = window("main");
  auto rx = realtime().subscribe();
  {
    auto guard = state().lock();
    guard->seen_ids = {"old"};
    guard->feed_baseline = "2024";
    guard->primed = true;
  }
  ASSERT_TRUE(set_alert_session(app_, main, state(), wake(), realtime(), sample_session()));
  auto signed_in = snapshot_state();
  EXPECT_EQ(signed_in.feed_owner, sample_session().user_id);
  EXPECT_EQ(signed_in.owner_epoch, 1u);
  EXPECT_EQ(signed_in.sequence, 1u);
  EXPECT_TRUE(signed_in.seen_ids.empty());
  EXPECT_TRUE(signed_in.feed_baseline.empty());
  EXPECT_FALSE(signed_in.primed);
  // `rx` was subscribed before the call, so it sees the realtime session published for the new
  // owner.
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow_and_update()->access_token, "access.token-1");
  EXPECT_TRUE(wake().has_stored());

  // The same session again: no owner change, no realtime change, the feed is still woken.
  {
    auto guard = state().lock();
    guard->seen_ids = {"kept"};
    guard->primed = true;
    guard->title = "pending";
  }
  // Repeating an identical session leaves the owner alone: the seen ids and the pending title
  // survive, and the listener is not notified.
  ASSERT_TRUE(set_alert_session(app_, main, state(), wake(), realtime(), sample_session()));
  auto again = snapshot_state();
  EXPECT_EQ(again.owner_epoch, 1u);
  EXPECT_EQ(again.sequence, 1u);
  EXPECT_EQ(again.seen_ids.size(), 1u);
  EXPECT_EQ(again.title, "pending");
  EXPECT_FALSE(rx.has_changed());

  // A new token for the same user: a realtime change only.
  auto refreshed = sample_session();
  refreshed.access_token = "access.token-2";
  // The same user with a new access token keeps epoch 1 but still counts as a realtime change.
  ASSERT_TRUE(set_alert_session(app_, main, state(), wake(), realtime(), refreshed));
  EXPECT_EQ(snapshot_state().owner_epoch, 1u);
  EXPECT_TRUE(rx.has_changed());

  // A user id that is not a UUID: the feed has the session, the listener has none.
  auto odd = sample_session(std::string(36, 'z'));
  // A 36-character user id that the listener rejects still passes the feed's checks: a new owner
  // gives epoch 2, and the realtime session becomes none.
  ASSERT_TRUE(set_alert_session(app_, main, state(), wake(), realtime(), odd));
  EXPECT_EQ(snapshot_state().owner_epoch, 2u);
  EXPECT_TRUE(snapshot_state().session);
  EXPECT_FALSE(realtime().borrow());

  // Signing out clears the pending alert and hides a shown pop-up.
  test_alert(app_, "en");
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));
  // Signing out is the third owner change, giving epoch 3; it empties the pending alert and hides
  // the pop-up.
  ASSERT_TRUE(set_alert_session(app_, main, state(), wake(), realtime(), std::nullopt));
  auto out = snapshot_state();
  EXPECT_FALSE(out.session);
  EXPECT_FALSE(out.feed_owner);
  EXPECT_EQ(out.owner_epoch, 3u);
  EXPECT_EQ(alert_current(state()), AlertPayload{});
  EXPECT_TRUE(settle([&] { return !popup()->visible(); }));
}

// Only "#/account" itself or a route under "#/account/" yields one `location.hash` script, with
// its quote escaped; "#/accounting", other routes and an empty route yield none. Every open clears
// the alert and raises the sequence by one.
TEST_F(AlertsCommands, OpenAlertBringsMainForwardAndFollowsAccountRoutes) {
  struct Case {
    std::string route;
    std::optional<std::string> script;
  } cases[] = {
      {"#/account/messages?org=o-1&resource=r-2",
       R"(location.hash="#/account/messages?org=o-1&resource=r-2")"},
      {"#/account", R"(location.hash="#/account")"},
      {"#/account/x\"y", R"(location.hash="#/account/x\"y")"},
      {"#/market", std::nullopt},
      {"#/accounting", std::nullopt},
      {"", std::nullopt},
  };
  auto main = main_window();
  for (const auto& c : cases) {
    {
      auto guard = state().lock();
      guard->title = "t";
      guard->body = "b";
      guard->route = c.route;
    }
    // The main window is reset to hidden and minimized with empty records, so the calls checked
    // come only from this `open_alert`.
    main->set_visible(false);
    main->set_minimized(true);
    main->clear_records();
    auto before = snapshot_state().sequence;
    open_alert(app_);
    auto calls = main->call_names();
    std::vector<std::string> expected{"show", "unminimize", "set_focus"};
    // At most three calls are taken, so a shorter call list still compares instead of reading past
    // its end.
    std::vector<std::string> first(calls.begin(),
                                   calls.begin() + std::min<std::ptrdiff_t>(3, std::ssize(calls)));
    EXPECT_EQ(first, expected) << c.route;
    auto scripts = main->scripts();
    std::vector<std::string> hash_scripts;
    // Other scripts the command may run are ignored; only hash assignments are counted.
    for (const auto& s : scripts) {
      if (s.starts_with("location.hash="))
        hash_scripts.push_back(s);
    }
    if (c.script) {
      EXPECT_EQ(hash_scripts, std::vector<std::string>{*c.script}) << c.route;
    } else {
      EXPECT_TRUE(hash_scripts.empty()) << c.route;
    }
    EXPECT_EQ(alert_current(state()), AlertPayload{});
    EXPECT_EQ(snapshot_state().sequence, before + 1);
  }
}

TEST_F(AlertsCommands, DismissClearsAndHides) {
  // With "sr" the payload carries the fixed test title, the Serbian body and the notifications
  // route.
  test_alert(app_, "sr");
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));
  EXPECT_EQ(alert_current(state()), (AlertPayload{"Lornavi · Demo / Test", "Dodeljena nova tura",
                                                  "#/account/notifications"}));
  dismiss_alert(app_);
  EXPECT_EQ(alert_current(state()), AlertPayload{});
  EXPECT_TRUE(settle([&] { return !popup()->visible(); }));
}

// Only the exact lowercase "de" and "sr" pick their own bodies; empty, regional and upper-case
// tags fall back to English.
TEST(AlertsTestAlert, LanguageSelectsTheBody) {
  struct Case {
    const char* language;
    const char* body;
  } cases[] = {{"de", "Neue Tour zugewiesen"},  {"sr", "Dodeljena nova tura"},
               {"en", "New job assigned"},      {"", "New job assigned"},
               {"sr-Latn", "New job assigned"}, {"DE", "New job assigned"}};
  for (const auto& c : cases)
    EXPECT_EQ(test_alert_payload(c.language).body, c.body) << c.language;
}

}  // namespace
}  // namespace lornavi::alerts
