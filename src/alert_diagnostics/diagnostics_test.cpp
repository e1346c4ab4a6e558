#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "alert_diagnostics/commands.hpp"
#include "alert_diagnostics/report.hpp"
#include "alert_diagnostics/service.hpp"
#include "alerts/test_fixture.hpp"
#include "native_realtime/diagnostic_probe.hpp"
#include "runtime/runtime.hpp"
#include "runtime/testing/eventually.hpp"
#include "runtime/testing/local_servers.hpp"
#include "runtime/testing/manual_clock.hpp"

namespace lornavi::alert_diagnostics {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

// How long a test waits in real time for a probe on sockets and threads before it reports a
// hang. Only a hang reaches it: on a busy machine such work may take seconds.
constexpr auto kHangLimit = std::chrono::seconds(120);

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AlertsDiagnosticReport, KeysInOrder) {
  EXPECT_EQ(kAlertReportNote.size(), 131u);
  EXPECT_EQ(native_realtime::kRealtimeReportNote.size(), 98u);
  EXPECT_EQ(json::serialize(build_alert_report({12, 3400}, true)),
            R"({"expectedSamples":2,"nativeWebviewAcknowledged":true,"note":")" +
                std::string(kAlertReportNote) +
                R"(","physicalAudioHeard":false,"popupRenderLatencyMs":[12,3400],)"
                R"("popupWindowVisible":true,"screenPixelsInspected":false,"version":"0.9.6"})");
  EXPECT_EQ(json::serialize(native_realtime::build_realtime_report(false, 12000, "0.9.6")),
            R"({"nativeTlsHeartbeatPassed":false,"note":")" +
                std::string(native_realtime::kRealtimeReportNote) +
                R"(","privateDeliveryVerified":false,"roundTripMs":12000,"version":"0.9.6"})");
}

TEST(AlertsDiagnosticReport, ElapsedWholeMilliseconds) {
  auto t0 = std::chrono::steady_clock::time_point{} + 5s;
  EXPECT_EQ(elapsed_ms(t0, t0 + 1999999us), 1999u);
  EXPECT_EQ(elapsed_ms(t0, t0 + 2s), 2000u);
  EXPECT_EQ(elapsed_ms(t0, t0 - 1s), 0u);
}

class AlertsDiagnostic : public alerts::testing::AlertsApp {
 protected:
  void SetUp() override {
    AlertsApp::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("lornavi-diag-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    report_ = dir_ / "alert.json";
  }
  void TearDown() override {
    AlertsApp::TearDown();
    std::filesystem::remove_all(dir_);
  }
  runtime::Locked<Diagnostic>& diagnostic() { return app_.state<runtime::Locked<Diagnostic>>(); }
  void arm(std::optional<std::filesystem::path> path) {
    auto guard = diagnostic().lock();
    guard->report_path = std::move(path);
    guard->started = clock_->now() - 250ms;
  }
  std::filesystem::path dir_, report_;
};

TEST_F(AlertsDiagnostic, AcknowledgementRules) {
  auto pop = precreate_popup();
  auto popup_window = window("notification");
  const std::string title(alerts::kTestAlertTitle);
  arm(report_);
  // From the main window, or with a title that differs in one byte: refused, start kept.
  EXPECT_FALSE(alert_diagnostic_ack(window("main"), diagnostic(), title, *clock_));
  EXPECT_FALSE(alert_diagnostic_ack(popup_window, diagnostic(), "Lornavi • Demo / Test", *clock_));
  EXPECT_TRUE(diagnostic().lock()->started);
  EXPECT_FALSE(std::filesystem::exists(report_));

  pop->set_visible(true);
  EXPECT_TRUE(alert_diagnostic_ack(popup_window, diagnostic(), title, *clock_));
  // The same test alert acknowledged again: nothing left to measure.
  EXPECT_FALSE(alert_diagnostic_ack(popup_window, diagnostic(), title, *clock_));

  auto report = json::parse(read_file(report_)).as_object();
  auto samples = report["popupRenderLatencyMs"].as_array();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_GE(samples[0].to_number<std::uint64_t>(), 250u);
  EXPECT_EQ(report["popupWindowVisible"], true);

  // A second test alert: the report is rewritten with both samples.
  arm(report_);
  pop->set_visible(false);
  EXPECT_TRUE(alert_diagnostic_ack(popup_window, diagnostic(), title, *clock_));
  report = json::parse(read_file(report_)).as_object();
  EXPECT_EQ(report["popupRenderLatencyMs"].as_array().size(), 2u);
  EXPECT_EQ(report["popupWindowVisible"], false);
}

TEST_F(AlertsDiagnostic, InactiveOrUnwritable) {
  auto pop = precreate_popup();
  const std::string title(alerts::kTestAlertTitle);
  // Not in the diagnostic mode: a test alert from the settings page is not recorded.
  arm(std::nullopt);
  EXPECT_FALSE(alert_diagnostic_ack(window("notification"), diagnostic(), title, *clock_));
  EXPECT_TRUE(diagnostic().lock()->started);

  // An unwritable report path still records the sample.
  arm(dir_ / "missing-folder" / "alert.json");
  EXPECT_TRUE(alert_diagnostic_ack(window("notification"), diagnostic(), title, *clock_));
  EXPECT_EQ(diagnostic().lock()->samples.size(), 1u);
}

TEST_F(AlertsDiagnostic, TaskShowsTheTestAlertTwice) {
  {
    auto guard = diagnostic().lock();
    guard->report_path = report_;
  }
  const auto start = clock_->now();
  auto done = asio::co_spawn(app_.runtime().io(), alert_diagnostic_task(app_), asio::use_future);
  // The first test alert 600 ms after the start, the second 4 s after the first.
  ASSERT_TRUE(clock_->wait_for_sleeper_until(start + 600ms));
  clock_->advance(600ms);
  ASSERT_TRUE(settle([&] { return popup() && popup()->visible(); }));
  EXPECT_EQ(alert_current(state()).body, "Dodeljena nova tura");
  EXPECT_TRUE(alert_diagnostic_ack(window("notification"), diagnostic(),
                                   std::string(alerts::kTestAlertTitle), *clock_));
  ASSERT_TRUE(clock_->wait_for_sleeper_until(start + 4600ms));
  EXPECT_EQ(snapshot_state().sequence, 1u);
  clock_->advance(4s);
  ASSERT_TRUE(settle([&] { return done.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(snapshot_state().sequence, 2u);
  // Each test alert beeps once when its pop-up is shown.
  EXPECT_TRUE(settle([&] { return platform().beeps() == 2; }));
  EXPECT_TRUE(alert_diagnostic_ack(window("notification"), diagnostic(),
                                   std::string(alerts::kTestAlertTitle), *clock_));
  EXPECT_EQ(json::parse(read_file(report_)).at("popupRenderLatencyMs").as_array().size(), 2u);
}

TEST(AlertsRealtimeProbe, RequestNeedsTheArgumentBothVariablesAndAValidKey) {
  const std::vector<std::string> with{"/usr/bin/lornavi", "--diagnose-alert"};
  const std::vector<std::string> without{"/usr/bin/lornavi", "--diagnose-alerts"};
  struct Case {
    std::vector<std::string> args;
    const char* key;
    const char* report;
    bool started;
  } cases[] = {
      {with, "sb_publishable_abcdefghijkl", "/tmp/r.json", true},
      {without, "sb_publishable_abcdefghijkl", "/tmp/r.json", false},
      {with, nullptr, "/tmp/r.json", false},
      {with, "sb_publishable_abcdefghijkl", nullptr, false},
      {with, "pk_abcdefghijklmnopq", "/tmp/r.json", false},
      {with, "sb_publishable_abc+def", "/tmp/r.json", false},
      {with, "sb_publishable_\xc3\x28", "/tmp/r.json", false},  // not valid text
  };
  for (const auto& c : cases) {
    c.key ? ::setenv("LORNAV_DIAGNOSTIC_REALTIME_KEY", c.key, 1)
          : ::unsetenv("LORNAV_DIAGNOSTIC_REALTIME_KEY");
    c.report ? ::setenv("LORNAV_DIAGNOSTIC_REALTIME_REPORT", c.report, 1)
             : ::unsetenv("LORNAV_DIAGNOSTIC_REALTIME_REPORT");
    EXPECT_EQ(native_realtime::realtime_probe_request(c.args).has_value(), c.started)
        << (c.key ? c.key : "(no key)");
  }
  ::unsetenv("LORNAV_DIAGNOSTIC_REALTIME_KEY");
  ::unsetenv("LORNAV_DIAGNOSTIC_REALTIME_REPORT");
}

class AlertsRealtimeProbeServer : public ::testing::Test {
 protected:
  // Starts the probe against `server` with a limit of `limit` on `clock`. The probe reads the
  // settings while it runs; they live in the fixture.
  std::future<bool> start_probe(const runtime::testing::LocalWsServer& server,
                                const std::shared_ptr<const runtime::Clock>& clock,
                                std::chrono::milliseconds limit) {
    settings_ = {};
    settings_.origin = server.origin();
    settings_.clock = clock;
    auto session = native_realtime::validate_realtime_session(
        native_realtime::kDiagnosticUserId, native_realtime::kDiagnosticAccessToken,
        "sb_publishable_abcdefghijkl");
    return asio::co_spawn(
        asio::make_strand(io_),
        native_realtime::probe_realtime_heartbeat(*session, settings_, clock->now() + limit),
        asio::use_future);
  }
  // The probe's limit is on a manual clock that stays put, so an outcome is never the limit's;
  // the network work it bounds gets as much real time, far beyond the hang limit.
  bool probe(const runtime::testing::LocalWsServer& server) {
    auto done = start_probe(server, std::make_shared<runtime::testing::ManualClock>(),
                            std::chrono::duration_cast<std::chrono::milliseconds>(10 * kHangLimit));
    EXPECT_EQ(done.wait_for(kHangLimit), std::future_status::ready);
    return done.get();
  }
  void SetUp() override {
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    worker_.join();
  }
  native_realtime::RealtimeSettings settings_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::thread worker_;
};

runtime::testing::LocalWsServer::Script answer_heartbeat(const std::string& status) {
  return [status](runtime::testing::WsPeer& peer) -> asio::awaitable<void> {
    auto heartbeat = co_await peer.receive();
    co_await peer.send_binary("skip me");
    co_await peer.send_text(
        R"({"topic":"phoenix","event":"phx_reply","ref":"other","payload":{"status":"ok"}})");
    if (heartbeat) {
      auto ref = json::parse(*heartbeat).at("ref").as_string();
      co_await peer.send_text(R"({"topic":"phoenix","event":"phx_reply","ref":")" +
                              std::string(ref) + R"(","payload":{"status":")" + status + "\"}}");
    }
    for (;;) {
      auto more = co_await peer.receive();
      if (!more)
        co_return;
    }
  };
}

TEST_F(AlertsRealtimeProbeServer, PassesOnAnOkReplyToItsHeartbeat) {
  runtime::testing::LocalWsServer server(answer_heartbeat("ok"));
  EXPECT_TRUE(probe(server));
  auto received = server.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(
      received[0],
      R"({"event":"heartbeat","payload":{},"ref":"transport-native-diagnostic","topic":"phoenix"})");
}

TEST_F(AlertsRealtimeProbeServer, ErrorReplyKeepsReadingUntilTheLimit) {
  runtime::testing::LocalWsServer server(answer_heartbeat("error"));
  auto clock = std::make_shared<runtime::testing::ManualClock>();
  const auto start = clock->now();
  // The probe's own 12 s limit; the connect gets as much real time.
  auto done = start_probe(server, clock, 12s);
  // Connected, the heartbeat answered with an error: the probe reads on until its limit.
  ASSERT_TRUE(clock->wait_for_sleeper_until(start + 12s));
  ASSERT_TRUE(runtime::testing::eventually([&] { return !server.received().empty(); }));
  EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout);
  clock->advance(12s);
  ASSERT_EQ(done.wait_for(kHangLimit), std::future_status::ready);
  EXPECT_FALSE(done.get());
}

}  // namespace
}  // namespace lornavi::alert_diagnostics
