// An application on the in-memory desktop with the alert states registered as the shell does, on
// a manual clock.
#pragma once

#include <gtest/gtest.h>

#include "alert_diagnostics/diagnostic.hpp"
#include "alerts/alert_state.hpp"
#include "alerts/alert_wake.hpp"
#include "alerts/commands.hpp"
#include "alerts/popup.hpp"
#include "framework/testing/test_platform.hpp"
#include "native_realtime/realtime_state.hpp"
#include "runtime/locked.hpp"
#include "runtime/testing/manual_clock.hpp"

namespace lornavi::alerts::testing {

namespace ft = framework::testing;

inline AlertSession sample_session(std::string user = "0f8fad5b-d9cb-469f-a165-70867728950e") {
  AlertSession session;
  session.user_id = std::move(user);
  session.access_token = "access.token-1";
  session.refresh_token = "refresh-1";
  session.expires_at = 4102444800;  // far ahead
  session.publishable_key = "sb_publishable_abcdefghijklmnop";
  session.language = "en";
  return session;
}

inline framework::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                                  double scale) {
  framework::Monitor m;
  m.name = "test";
  m.bounds = {{x, y}, {w, h}};
  m.work_area = {{x, y}, {w, h}};
  m.scale_factor = scale;
  return m;
}

class AlertsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ft::make_app(
        ft::minimal_context(),
        [this](framework::Builder& b) {
          b.clock(clock_);
          b.manage<runtime::Locked<AlertState>>();
          b.manage<AlertWake>();
          b.manage<native_realtime::RealtimeState>();
          b.manage<runtime::Locked<alert_diagnostics::Diagnostic>>();
        },
        args_);
    ASSERT_TRUE(made) << made.error();
    test_app_ = std::move(*made);
    test_app_.start();
    app_ = test_app_.app;
    for (const char* event : {"lornav-alert", "lornav-token-refresh", "lornav-session-expired"}) {
      listen("main", event);
    }
  }
  // The page of window `label` subscribes to an event (events reach only listening pages).
  void listen(std::string_view label, std::string_view event) {
    auto reply =
        ft::invoke(platform(), label, "plugin:event|listen", boost::json::object{{"event", event}});
    ASSERT_TRUE(reply && reply->ok) << event;
  }
  void TearDown() override {
    // Openings on the blocking pool may wait for the main thread; steps still queued for the
    // main thread hold the application.
    platform().run_until([] { return popup_openings_in_flight() == 0; });
    platform().drain();
  }

  ft::TestPlatform& platform() { return *test_app_.platform; }
  runtime::Locked<AlertState>& state() { return app_.state<runtime::Locked<AlertState>>(); }
  AlertWake& wake() { return app_.state<AlertWake>(); }
  native_realtime::RealtimeState& realtime() {
    return app_.state<native_realtime::RealtimeState>();
  }
  std::shared_ptr<ft::TestWindow> main_window() { return platform().window("main"); }
  std::shared_ptr<ft::TestWindow> popup() { return platform().window("notification"); }
  framework::WindowPtr window(std::string_view label) { return app_.get_window(label); }

  // Runs main-thread steps until `done` holds.
  bool settle(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return platform().run_until(done, limit);
  }
  // Lets every pending step run for a while (for "nothing happens" checks).
  void idle(std::chrono::milliseconds span = std::chrono::milliseconds(300)) {
    platform().run_until([] { return false; }, span);
  }
  // The pop-up window, created ahead so a test can set its monitors.
  std::shared_ptr<ft::TestWindow> precreate_popup() {
    auto created = app_.create_window(popup_window_config());
    EXPECT_TRUE(created);
    return popup();
  }
  std::vector<std::string> alert_events(const ft::TestWindow& w) {
    std::vector<std::string> out;
    for (const auto& d : ft::events(w)) {
      if (d.event == kAlertEvent)
        out.push_back(boost::json::serialize(d.payload));
    }
    return out;
  }
  AlertState snapshot_state() { return *state().lock(); }

  // The runtime's clock: pop-up timers and the feed's waits move only when a test advances it.
  std::shared_ptr<runtime::testing::ManualClock> clock_ =
      std::make_shared<runtime::testing::ManualClock>();
  std::vector<std::string> args_{"/usr/bin/lornavi"};
  ft::TestApp test_app_;
  framework::AppHandle app_;
};

}  // namespace lornavi::alerts::testing
