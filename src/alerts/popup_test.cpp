/*
 * Checks the pure helpers popup_position and to_json directly. Then drives present_alert,
 * arm_alert_sound and the hide timer through the AlertsApp fixture on the in-memory platform.
 * settle runs main-thread steps until a condition holds, and idle runs them for a fixed span so
 * that "nothing happened" can be asserted. Timers move only when a test advances the fixture's
 * manual clock. The tests cover placement, window reuse, supersession by newer alerts, dismissal,
 * owner snapshot changes, each sound path and creation failure.
 */
#include "alerts/popup.hpp"

#include <cmath>
#include <limits>

#include "alerts/test_fixture.hpp"

namespace lornavi::alerts {
namespace {

using namespace std::chrono_literals;
using testing::AlertsApp;
using testing::monitor;

AlertPayload payload(std::string body) {
  return AlertPayload{"Lornavi · Transport", std::move(body), "#/account/operations"};
}

TEST(AlertsPlacement, BottomRightOfTheWorkAreaWithTheScaleRule) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Traces: -1920 + 1920 - 390 = -390 and 100 + 1080 - 175 = 1005. With width 300 or height 100
  // the offsets fall below zero, so the corner stays at 50,60. At scale 2, 500 - 780 is negative.
  // The last case gives 2147483000 + 3610, clamped to the int32 maximum, and 200 - 175 = 25.
  struct Case {
    framework::PhysicalRect work_area;
    double scale = 0.0;
    framework::PhysicalPosition expected;
  } cases[] = {
      {{{0, 0}, {1920, 1040}}, 1.5, {1335, 778}},  // 777.5 rounds away from zero
      {{{0, 0}, {1920, 1040}}, 1.0, {1530, 865}},
      {{{0, 0}, {1920, 1040}}, 0.0, {1530, 865}},
      {{{0, 0}, {1920, 1040}}, -2.0, {1530, 865}},
      {{{0, 0}, {1920, 1040}}, kNan, {1530, 865}},
      {{{0, 0}, {1920, 1040}}, kInf, {1530, 865}},
      {{{-1920, 100}, {1920, 1080}}, 1.0, {-390, 1005}},  // a monitor left of the primary
      {{{50, 60}, {300, 100}}, 1.0, {50, 60}},            // narrower and lower than the pop-up
      {{{50, 60}, {500, 100}}, 2.0, {50, 60}},
      {{{2147483000, 0}, {4000, 200}}, 1.0, {2147483647, 25}},  // clamped to the pixel range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(popup_position(c.work_area, c.scale), c.expected)
        << c.work_area.position.x << "," << c.work_area.position.y << " " << c.work_area.size.width
        << "x" << c.work_area.size.height << " scale " << c.scale;
  }
}

// Escaped quotes in the title survive serialisation unchanged.
TEST(AlertsPayload, JsonKeysInOrder) {
  EXPECT_EQ(boost::json::serialize(to_json({"T \"q\"", "B", "#/r"})),
            R"({"title":"T \"q\"","body":"B","route":"#/r"})");
}

using AlertsPopup = AlertsApp;

TEST_F(AlertsPopup, FirstAlertCreatesPlacesAnnouncesAndShowsThePopup) {
  // The main window reports a current monitor at scale 1.5, so the expected corner is 1335,778.
  main_window()->set_monitors(monitor(0, 0, 1920, 1040, 1.5), std::nullopt);
  auto sequence = present_alert(app_, payload("one"), false, OwnerSnapshot::unchecked());
  ASSERT_EQ(sequence, 1u);
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));

  auto config = popup()->config();
  EXPECT_EQ(config.url, "index.html?view=alert");
  EXPECT_EQ(config.title, "Lornavi notification");
  EXPECT_EQ(config.width, 370);
  EXPECT_EQ(config.height, 155);
  EXPECT_FALSE(config.resizable);
  EXPECT_FALSE(config.visible);
  EXPECT_FALSE(config.decorations);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_FALSE(config.focused);
  EXPECT_TRUE(config.skip_taskbar);
  EXPECT_FALSE(config.accelerated);
  EXPECT_EQ(popup()->position(), (framework::PhysicalPosition{1335, 778}));

  // Announced to both windows before the pop-up was shown.
  const std::string json =
      R"({"title":"Lornavi · Transport","body":"one","route":"#/account/operations"})";
  // The fixture's SetUp made only the main window's page listen, so the event is checked there.
  EXPECT_EQ(alert_events(*main_window()), std::vector<std::string>{json});
  auto calls = popup()->call_names();
  auto placed = std::find(calls.begin(), calls.end(), "set_position");
  auto shown = std::find(calls.begin(), calls.end(), "show");
  // Comparing iterators into the same call list checks that set_position came before show.
  EXPECT_LT(placed, shown);
  EXPECT_EQ(platform().beeps(), 0);

  // The pending alert stays for pages that load later.
  EXPECT_EQ(alert_current(state()), payload("one"));

  // A second alert reuses the window.
  ASSERT_TRUE(present_alert(app_, payload("two"), false, OwnerSnapshot::unchecked()));
  ASSERT_TRUE(settle([&] { return alert_events(*main_window()).size() == 2; }));
  // Two windows in total shows the second alert found the existing pop-up instead of creating
  // another.
  EXPECT_EQ(platform().created_windows().size(), 2u);  // main and the pop-up
}

TEST_F(AlertsPopup, MonitorFallsBackToPrimaryThenToNoPlacement) {
  auto pop = precreate_popup();
  // The main window cannot say where it is: the primary monitor asked through the pop-up.
  main_window()->set_monitors(std::nullopt, std::nullopt);
  // Primary monitor 1000 by 800 at scale 1: 1000 - 390 = 610 and 800 - 175 = 625.
  pop->set_monitors(std::nullopt, monitor(0, 0, 1000, 800, 1.0));
  present_alert(app_, payload("a"), false, OwnerSnapshot::unchecked());
  ASSERT_TRUE(settle([&] { return pop->visible(); }));
  EXPECT_EQ(pop->position(), (framework::PhysicalPosition{610, 625}));

  // Both queries fail: shown where it was, without a new placement.
  pop->set_visible(false);
  pop->clear_records();
  pop->set_monitors(std::nullopt, std::nullopt);
  // The main window's monitor query now fails and the pop-up reports no primary, so no monitor is
  // found.
  main_window()->fail_operations("gone");
  present_alert(app_, payload("b"), false, OwnerSnapshot::unchecked());
  ASSERT_TRUE(settle([&] { return pop->visible(); }));
  auto calls = pop->call_names();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_position"), 0);
  EXPECT_EQ(pop->position(), (framework::PhysicalPosition{610, 625}));
}

TEST_F(AlertsPopup, OnlyTheNewerOfTwoQuickAlertsIsShown) {
  // Both are presented before any main-thread step runs; the older job's steps find sequence 2
  // current and drop themselves.
  present_alert(app_, payload("older"), false, OwnerSnapshot::unchecked());
  present_alert(app_, payload("newer"), false, OwnerSnapshot::unchecked());
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));
  idle();
  auto events = alert_events(*main_window());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("newer"), std::string::npos);
  auto calls = popup()->call_names();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "show"), 1);
}

TEST_F(AlertsPopup, DismissalBeforeTheShowStepKeepsThePopupHidden) {
  // The sound flag is set, yet nothing beeps, since the show step never runs for this alert.
  present_alert(app_, payload("gone"), true, OwnerSnapshot::unchecked());
  dismiss_alert(app_);
  idle();
  EXPECT_TRUE(!popup() || !popup()->visible());
  EXPECT_TRUE(alert_events(*main_window()).empty());
  EXPECT_EQ(platform().beeps(), 0);
  // The pending alert is expected to be empty after dismissal.
  EXPECT_EQ(alert_current(state()), AlertPayload{});
}

TEST_F(AlertsPopup, StaleOwnerSnapshotIsNotPresented) {
  {
    auto guard = state().lock();
    set_feed_owner(*guard, "user-a");
  }
  OwnerSnapshot before = OwnerSnapshot::of(snapshot_state());
  {
    auto guard = state().lock();
    set_feed_owner(*guard, "user-b");
  }
  // A stale snapshot returns none and leaves the sequence at 0.
  EXPECT_FALSE(present_alert(app_, payload("x"), false, before));
  EXPECT_EQ(snapshot_state().sequence, 0u);
  EXPECT_TRUE(present_alert(app_, payload("y"), false, OwnerSnapshot::of(snapshot_state())));
}

TEST_F(AlertsPopup, OwnerChangeBeforeTheShowStepDropsTheAlert) {
  {
    auto guard = state().lock();
    set_feed_owner(*guard, "user-a");
  }
  auto snap = OwnerSnapshot::of(snapshot_state());
  ASSERT_TRUE(present_alert(app_, payload("for a"), false, snap));
  {
    // Same sequence, different owner: only the snapshot check can catch it.
    auto guard = state().lock();
    set_feed_owner(*guard, "user-b");
  }
  idle();
  EXPECT_TRUE(!popup() || !popup()->visible());
  EXPECT_TRUE(alert_events(*main_window()).empty());
}

// The test alert asks for sound at show, so exactly one beep is expected and idle confirms no
// second one.
TEST_F(AlertsPopup, TestAlertBeepsOnceAtShow) {
  test_alert(app_, "de");
  ASSERT_TRUE(settle([&] { return platform().beeps() == 1; }));
  idle();
  EXPECT_EQ(platform().beeps(), 1);
  EXPECT_EQ(alert_current(state()).body, "Neue Tour zugewiesen");
}

TEST_F(AlertsPopup, SoundArmedAfterShowBeepsOnceFromTheBeepStep) {
  auto snap = OwnerSnapshot::of(snapshot_state());
  auto n = present_alert(app_, payload("s"), false, snap);
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));
  EXPECT_EQ(platform().beeps(), 0);
  arm_alert_sound(app_, *n, snap);
  // The pop-up is already visible, so the beep step beeps and clears the pending sound.
  ASSERT_TRUE(settle([&] { return platform().beeps() == 1; }));
  idle();
  EXPECT_EQ(platform().beeps(), 1);
  EXPECT_FALSE(snapshot_state().sound_pending);
}

TEST_F(AlertsPopup, SoundArmedBeforeShowBeepsOnceFromTheShowStep) {
  auto snap = OwnerSnapshot::of(snapshot_state());
  auto n = present_alert(app_, payload("s"), false, snap);
  // Armed on the test's (main) thread before any main-thread step ran: the beep step finds no
  // visible pop-up, the show step finds the armed sound.
  arm_alert_sound(app_, *n, snap);
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible() && platform().beeps() == 1; }));
  idle();
  EXPECT_EQ(platform().beeps(), 1);
}

TEST_F(AlertsPopup, SoundArmedWhileAnOlderAlertIsVisibleBeepsOnce) {
  auto snap = OwnerSnapshot::of(snapshot_state());
  present_alert(app_, payload("older"), false, snap);
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));
  auto n = present_alert(app_, payload("newer"), false, snap);
  // Either the beep step, seeing the visible older pop-up, or the newer show step clears
  // sound_pending first, so only one beep follows.
  arm_alert_sound(app_, *n, snap);
  ASSERT_TRUE(settle([&] { return alert_events(*main_window()).size() == 2; }));
  idle();
  EXPECT_EQ(platform().beeps(), 1);
}

TEST_F(AlertsPopup, HideTimerHidesOnlyItsOwnAlert) {
  present_alert(app_, payload("first"), false, OwnerSnapshot::unchecked());
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));
  const auto shown = clock_->now();
  ASSERT_TRUE(clock_->wait_for_sleeper_until(shown + kPopupHideAfter));
  // One millisecond short of the hide time, the pop-up must stay visible.
  clock_->advance(kPopupHideAfter - 1ms);
  idle();
  EXPECT_TRUE(popup()->visible());
  clock_->advance(1ms);
  ASSERT_TRUE(settle([&] { return !popup()->visible(); }));
  // Still pending after hiding itself.
  EXPECT_EQ(alert_current(state()).body, "first");

  // A newer alert shown while the older one's timer runs keeps its own full time.
  present_alert(app_, payload("second"), false, OwnerSnapshot::unchecked());
  ASSERT_TRUE(settle([&] { return popup()->visible(); }));
  const auto second_shown = clock_->now();
  ASSERT_TRUE(clock_->wait_for_sleeper_until(second_shown + kPopupHideAfter));
  clock_->advance(6s);
  present_alert(app_, payload("third"), false, OwnerSnapshot::unchecked());
  ASSERT_TRUE(settle([&] { return alert_events(*main_window()).size() == 3; }));
  // The second alert's timer is still pending; the third alert's timer ends at second_shown + 6s +
  // 12s.
  ASSERT_TRUE(clock_->wait_for_sleeper_until(second_shown + 6s + kPopupHideAfter));
  // At second_shown + 12s the second alert's timer fires but finds sequence 3 current, so the
  // pop-up stays.
  clock_->advance(6s);  // the second alert's timer fires
  idle();
  EXPECT_TRUE(popup()->visible());
  clock_->advance(6s);  // the third alert's
  EXPECT_TRUE(settle([&] { return !popup()->visible(); }));
}

TEST_F(AlertsPopup, SoundArmedAfterThePopupHidDoesNotBeep) {
  auto snap = OwnerSnapshot::of(snapshot_state());
  auto n = present_alert(app_, payload("quiet"), false, snap);
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));
  ASSERT_TRUE(clock_->wait_for_sleeper_until(clock_->now() + kPopupHideAfter));
  clock_->advance(kPopupHideAfter);
  ASSERT_TRUE(settle([&] { return !popup()->visible(); }));
  // The beep step finds the pop-up hidden, and no show step follows for this sequence, so no beep
  // occurs.
  arm_alert_sound(app_, *n, snap);
  idle();
  EXPECT_EQ(platform().beeps(), 0);
}

TEST_F(AlertsPopup, FailedWindowCreationDropsTheAlertQuietly) {
  platform().fail_window_creation("no display");
  // present_alert still returns a sequence, because window creation happens later on the pool.
  ASSERT_TRUE(present_alert(app_, payload("lost"), true, OwnerSnapshot::unchecked()));
  idle();
  EXPECT_FALSE(popup());
  EXPECT_EQ(platform().beeps(), 0);
  // The next alert tries again.
  platform().fail_window_creation(std::nullopt);
  // No window exists, so this opening creates one again.
  present_alert(app_, payload("found"), false, OwnerSnapshot::unchecked());
  EXPECT_TRUE(settle([&] { return popup() && popup()->visible(); }));
}

}  // namespace
}  // namespace lornavi::alerts
