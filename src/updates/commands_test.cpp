/*
 * Tests the update commands against a test application driven by a manual clock. SetUp points
 * XDG_CONFIG_HOME and TMPDIR into a fresh temporary folder, so preferences and installers land
 * there. It registers Locked<State> with the same clock as the app, and opens a "notification"
 * window beside "main" to exercise the main-window check. The tests cover status reports and their
 * JSON, refusals from other windows, idle-value checks, postponement arithmetic, config writes
 * that fail, loading preferences at start, a check with unreachable servers, installers that run
 * or are refused, and the update loop's diagnostic mode and countdown. Updates are staged by
 * writing the state directly.
 */
#include "updates/commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "framework/testing/test_platform.hpp"
#include "runtime/testing/eventually.hpp"
#include "updates/engine.hpp"
#include "updates/service.hpp"
#include "updates/test_support.hpp"

namespace lornavi::updates {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using runtime::testing::eventually;
using runtime::testing::ManualClock;
using test::SigningKey;

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Creates the file or truncates it, then writes the text as it is.
void write(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}
// Keeps an environment variable for the life of a test.
class ScopedEnv {
 public:
  // Remembers the earlier value, or that there was none, before overwriting it.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Restores the earlier value, or removes the variable if there was none, so later tests see the
  // environment as it was.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Keeps the caller's pointer; every caller here passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class UpdatesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp creates the folder and replaces the X's in the buffer, which then holds the real
    // path.
    char pattern[] = "/tmp/lornavi-updates-cmd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    // Held in optionals so that both variables are restored when the fixture's members are
    // destroyed, after TearDown has removed the folder.
    xdg_.emplace("XDG_CONFIG_HOME", (root_ / "xdg").string());
    tmpdir_.emplace("TMPDIR", (root_ / "tmp").string());

    auto ctx = framework::testing::minimal_context();
    ctx.config.identifier = "dev.lornav.workspace";
    // Both endpoints point at port 1 on the loopback address, so no check can reach a server. The
    // unreachable-servers test relies on this.
    ctx.config.plugins["updater"] = json::object{
        {"endpoints", json::array{"https://127.0.0.1:1/transport/updates/latest.json",
                                  "https://127.0.0.1:1/transport/updates/latest.json"}},
        {"pubkey", key_.config_pubkey()},
        {"windows", json::object{{"installMode", "passive"}}}};
    auto made = framework::testing::make_app(ctx, [&](framework::Builder& b) {
      b.clock(clock_);
      // The state uses the same manual clock as the app, so one advance moves both.
      b.manage<runtime::Locked<State>>(std::shared_ptr<const Clock>(clock_));
    });
    ASSERT_TRUE(made) << made.error();
    app_ = std::move(*made);
    app_.start();
    main_ = app_.app.get_window("main");
    ASSERT_TRUE(main_);
    // A second window whose label is not "main" gives the tests a caller that every command must
    // refuse.
    framework::WindowConfig popup;
    popup.label = "notification";
    auto created = app_.app.create_window(popup);
    ASSERT_TRUE(created) << created.error();
    popup_ = *created;
  }
  void TearDown() override { fs::remove_all(root_); }

  runtime::Locked<State>& state() { return app_.app.state<runtime::Locked<State>>(); }
  // The preferences file, under the XDG configuration folder and the app's identifier.
  fs::path prefs_file() const { return root_ / "xdg" / "dev.lornav.workspace" / "updates.json"; }

  // The update description is signed over `signed_bytes`, while `installer` is what gets staged.
  // Passing different texts stages an installer that fails verification.
  void stage(std::string installer, const std::string& signed_bytes) {
    auto s = state().lock();
    framework::UpdateDescription d;
    d.version = "1.0.1";
    d.current_version = "1.0.0";
    d.target = "linux-x86_64";
    d.signature = key_.signature(signed_bytes);
    s->staged = StagedUpdate{d, std::move(installer)};
    s->phase = Phase::ready;
    s->version = "1.0.1";
  }

  fs::path root_;
  std::optional<ScopedEnv> xdg_;
  std::optional<ScopedEnv> tmpdir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  // A fresh key for each test.
  SigningKey key_ = SigningKey::generate();
  framework::testing::TestApp app_;
  framework::WindowPtr main_;
  framework::WindowPtr popup_;
};

TEST_F(UpdatesCommands, StatusStartsIdleAndRecordsEachReport) {
  // The first report sets edited false and busy true. The status still shows the default
  // preferences: 15 minutes and no postponement.
  auto first = native_update_status(main_, state(), false, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(
      json::serialize(to_json(*first)),
      R"({"phase":"idle","version":null,"countdown":null,"preferences":{"idleMinutes":15,"postponedUntil":0}})");
  {
    auto s = state().lock();
    EXPECT_EQ(s->activity_reported_at, clock_->now());
    EXPECT_FALSE(s->edited);
    EXPECT_TRUE(s->busy);
  }
  // After 10 s, a second report moves the report time to the new now.
  clock_->advance(10s);
  ASSERT_TRUE(native_update_status(main_, state(), false, true));
  EXPECT_EQ(state().lock()->activity_reported_at, clock_->now());
}

TEST_F(UpdatesCommands, StatusJsonCarriesVersionAndCountdown) {
  // The fields in order: countdown 12, version, phase, and preferences with idle 5 and postponed
  // until 1800000000.
  UpdateStatus s{12, "1.0.1", Phase::ready, {5, 1800000000}};
  EXPECT_EQ(
      json::serialize(to_json(s)),
      R"({"phase":"ready","version":"1.0.1","countdown":12,"preferences":{"idleMinutes":5,"postponedUntil":1800000000}})");
}

TEST_F(UpdatesCommands, OnlyTheMainWindowMayCall) {
  EXPECT_EQ(native_update_status(popup_, state(), false, false).error(), "Main window required");
  EXPECT_EQ(native_update_config(popup_, app_.app, state(), 5, true).error(),
            "Main window required");
  EXPECT_EQ(native_update_install(popup_, app_.app, false, false, false).error(),
            "Main window required");
  // run_task runs the coroutine to its end and returns its result.
  EXPECT_EQ(test::run_task(native_update_check(popup_, app_.app)).error(), "Main window required");
  auto s = state().lock();
  // The refused calls changed nothing: the flags keep their starting values, the phase stays idle
  // and no file was written.
  EXPECT_EQ(s->activity_reported_at, std::nullopt);  // not counted as a report
  EXPECT_TRUE(s->edited);
  EXPECT_TRUE(s->busy);
  EXPECT_EQ(s->phase, Phase::idle);
  EXPECT_FALSE(fs::exists(prefs_file()));
}

TEST_F(UpdatesCommands, ConfigRefusesDisallowedIdleValues) {
  // 4294967295 is the largest uint32 value.
  for (std::uint32_t bad : {10u, 7u, 20u, 60u, 4294967295u}) {
    auto r = native_update_config(main_, app_.app, state(), bad, true);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid idle interval");
  }
  EXPECT_EQ(state().lock()->preferences, (Preferences{15, 0}));
  EXPECT_FALSE(fs::exists(prefs_file()));
}

TEST_F(UpdatesCommands, ConfigSavesTheIdleValueAndResetsTheCountdown) {
  {
    auto s = state().lock();
    s->countdown = 30;
    s->countdown_started = clock_->now();
  }
  // 0 is an allowed idle value. The file is written as compact JSON, and both countdown fields are
  // cleared.
  auto r = native_update_config(main_, app_.app, state(), 0u, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->preferences, (Preferences{0, 0}));
  EXPECT_EQ(r->countdown, std::nullopt);
  EXPECT_EQ(read(prefs_file()), R"({"idleMinutes":0,"postponedUntil":0})");
  EXPECT_EQ(state().lock()->countdown_started, std::nullopt);
}

TEST_F(UpdatesCommands, PostponeCountsFromTheLatestCall) {
  ASSERT_TRUE(native_update_config(main_, app_.app, state(), 5u, false));
  const auto first_now = clock_->unix_now();
  auto first = native_update_config(main_, app_.app, state(), std::nullopt, true);
  ASSERT_TRUE(first);
  // 43200 s is 12 hours, counted from the clock at the time of the call.
  EXPECT_EQ(first->preferences, (Preferences{5, first_now + 43200}));

  clock_->advance(3h);
  // Three hours later the deadline is now + 43200. That is three hours after the first deadline,
  // not twice 43200 after the first call.
  auto second = native_update_config(main_, app_.app, state(), std::nullopt, true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->preferences.postponed_until, clock_->unix_now() + 43200);
  EXPECT_EQ(read(prefs_file()), "{\"idleMinutes\":5,\"postponedUntil\":" +
                                    std::to_string(clock_->unix_now() + 43200) + "}");

  // Without postpone the postponement is kept.
  auto keep = native_update_config(main_, app_.app, state(), 30u, false);
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->preferences, (Preferences{30, clock_->unix_now() + 43200}));
}

TEST_F(UpdatesCommands, PostponeBefore1970CountsFromZero) {
  // With unix time at −100, the postponement counts from 0 and gives 43200.
  clock_->set_unix(-100);
  auto r = native_update_config(main_, app_.app, state(), std::nullopt, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->preferences.postponed_until, 43200u);
}

TEST_F(UpdatesCommands, ConfigWriteFailuresChangeNothing) {
  {
    auto s = state().lock();
    s->countdown = 20;
  }
  // The configuration folder cannot be created.
  write(root_ / "not-a-folder", "x");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (root_ / "not-a-folder").string());
    EXPECT_EQ(native_update_config(main_, app_.app, state(), 5u, true).error(),
              "Config unavailable");
  }
  // The temporary file cannot be written.
  fs::create_directories(prefs_file().parent_path() / "updates.pending" / "x");
  EXPECT_EQ(native_update_config(main_, app_.app, state(), 5u, true).error(),
            "Config write failed");

  // Neither failure touched the preferences or the countdown of 20.
  auto s = state().lock();
  EXPECT_EQ(s->preferences, (Preferences{15, 0}));
  EXPECT_EQ(s->countdown, 20u);
  EXPECT_FALSE(fs::exists(prefs_file()));
}

TEST_F(UpdatesCommands, StartLoadsValidPreferencesOnly) {
  fs::create_directories(prefs_file().parent_path());
  // The keys are accepted in either order.
  write(prefs_file(), R"({"postponedUntil":5,"idleMinutes":30})");
  start_updates(app_.app);
  EXPECT_EQ(state().lock()->preferences, (Preferences{30, 5}));

  state().lock()->preferences = {};
  // 10 is not an allowed idle value, so the whole file is ignored and the defaults of 15 and 0
  // stay.
  write(prefs_file(), R"({"idleMinutes":10,"postponedUntil":99})");
  start_updates(app_.app);
  EXPECT_EQ(state().lock()->preferences, (Preferences{15, 0}));
}

TEST_F(UpdatesCommands, CheckFromMainResolvesEvenWhenTheServersAreUnreachable) {
  // The check resolves with success, while the phase shows error and no version is known.
  auto r = test::run_task(native_update_check(main_, app_.app));
  EXPECT_TRUE(r);
  auto s = state().lock();
  EXPECT_EQ(s->phase, Phase::error);
  EXPECT_EQ(s->version, std::nullopt);
}

TEST_F(UpdatesCommands, InstallStartsTheInstallerUnattendedAndEndsTheApplication) {
  const auto marker = root_ / "installer-ran";
  // The script writes its arguments to the marker. The test expects exactly "--unattended".
  const std::string installer = "#!/bin/sh\nprintf '%s' \"$*\" > '" + marker.string() + "'\n";
  // The same bytes are staged and signed, so verification passes.
  stage(installer, installer);
  auto r = native_update_install(main_, app_.app, false, false, false);
  ASSERT_TRUE(r) << r.error();
  // The test platform records the requested exit code; 0 means the application was ended.
  EXPECT_EQ(app_.platform->exit_code(), 0);
  EXPECT_EQ(state().lock()->phase, Phase::installing);
  // The installer runs detached; its record shows up once it has run.
  EXPECT_TRUE(eventually([&] { return read(marker) == "--unattended"; })) << read(marker);
}

TEST_F(UpdatesCommands, InstallNeverRunsAnInstallerThatFailsVerification) {
  const auto marker = root_ / "installer-ran";
  const std::string installer = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  // The staged bytes carry an extra line that the signature does not cover.
  stage(installer + "# altered after staging\n", installer);
  const auto before = clock_->unix_now();
  auto r = native_update_install(main_, app_.app, false, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Installation failed; current version continues");
  EXPECT_EQ(app_.platform->exit_code(), std::nullopt);
  // The marker never appears within 300 ms.
  EXPECT_FALSE(eventually([&] { return fs::exists(marker); }, 300ms));
  auto s = state().lock();
  EXPECT_EQ(s->phase, Phase::ready);
  EXPECT_TRUE(s->staged);
  // A failed install postpones by 3600 s, in memory only.
  EXPECT_EQ(s->preferences.postponed_until, before + 3600);
  EXPECT_FALSE(fs::exists(prefs_file()));  // the postponement is not saved
}

TEST_F(UpdatesCommands, InstallReportsAnInstallerThatCannotBeWritten) {
  const std::string installer = "#!/bin/sh\nexit 0\n";
  stage(installer, installer);
  // TMPDIR points at a folder that does not exist, so the installer file cannot be written.
  ScopedEnv tmp("TMPDIR", (root_ / "missing" / "folder").string());
  EXPECT_EQ(native_update_install(main_, app_.app, false, false, false).error(),
            "Installation failed; current version continues");
  EXPECT_EQ(state().lock()->phase, Phase::ready);
  EXPECT_EQ(app_.platform->exit_code(), std::nullopt);
}

TEST_F(UpdatesCommands, DiagnosticModeWritesItsReportAfterTheFirstCheckAndStops) {
  const auto report = root_ / "report.json";
  // Loop services with an updater that can never be built, no idle figure, and a counter of
  // restart requests.
  LoopServices services;
  services.state = &state();
  services.make_updater = [] {
    return framework::Result<framework::Updater>(std::unexpected(std::string("offline")));
  };
  services.idle_seconds = [] { return std::optional<std::uint64_t>(); };
  int requests = 0;
  services.request_restart = [&] { ++requests; };
  LoopSettings settings;
  settings.first_wait = 0ms;
  settings.tick_pause = 1ms;
  // Diagnostic mode: the first check runs at once, and the loop then writes its report and ends.
  settings.diagnose = true;
  settings.report_path = report.string();
  settings.program_version = "0.9.6";
  // The loop ends by itself here; no stop is needed.
  test::run_task(run_update_loop(services, settings));  // returns: the loop has ended

  const auto text = read(report);
  auto parsed = json::parse(text);
  EXPECT_EQ(parsed.at("installationAttempted"), false);
  EXPECT_EQ(parsed.at("stagedBytes"), 0);
  EXPECT_EQ(parsed.at("state").at("phase"), "error");
  EXPECT_EQ(parsed.at("version"), "0.9.6");
  EXPECT_EQ(parsed.at("windowsIdleAvailable"), false);
  // The report ends at its closing brace, with no trailing newline.
  EXPECT_EQ(text.back(), '}');

  // Without a report path nothing is written and the loop still ends.
  fs::remove(report);
  settings.report_path.reset();
  test::run_task(run_update_loop(services, settings));
  EXPECT_FALSE(fs::exists(report));
  // Neither diagnostic run asked for a restart.
  EXPECT_EQ(requests, 0);
}

TEST_F(UpdatesCommands, LoopAsksTheMainPageToInstallOnceTheCountdownHasRunOut) {
  // An update is staged, so the loop has something to install and its checks never replace it.
  stage("x", "x");
  {
    auto s = state().lock();
    s->edited = false;
    s->busy = false;
    // 5 idle minutes is 300 s, which the desktop has already reached when the loop starts.
    s->preferences.idle_minutes = 5;
  }
  const auto start = clock_->now();
  LoopServices services;
  services.state = &state();
  services.make_updater = [] {
    return framework::Result<framework::Updater>(std::unexpected(std::string("offline")));
  };
  // The desktop has seen no input for 300 s when the loop starts, and none since.
  services.idle_seconds = [&] {
    return std::optional<std::uint64_t>(
        300 + std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - start).count());
  };
  std::vector<std::pair<Clock::duration, std::optional<std::uint64_t>>> requests;
  services.request_restart = [&] {
    // Each request records when it came and the countdown at that moment.
    requests.emplace_back(clock_->now() - start, state().lock()->countdown);
  };

  boost::asio::io_context io;
  auto loop =
      boost::asio::co_spawn(io, run_update_loop(services, LoopSettings{}), boost::asio::use_future);
  // The loop runs on its own thread while this thread moves the clock. wait_for_sleeper_until
  // blocks until the loop sleeps toward that instant, so no advance skips a wake-up.
  std::thread worker([&] { io.run(); });
  // The first check after 30 s, then a tick every 5 s.
  ASSERT_TRUE(clock_->wait_for_sleeper_until(start + 30s));
  clock_->advance(30s);
  // At most 20 ticks of 5 s after the first 30 s, stopping early once two requests have arrived.
  for (int tick = 1; tick <= 20 && requests.size() < 2; ++tick) {
    ASSERT_TRUE(clock_->wait_for_sleeper_until(start + 30s + tick * 5s)) << tick;
    clock_->advance(5s);
  }
  // Waits for the next sleep, so the last request is recorded before the loop is stopped.
  ASSERT_TRUE(clock_->wait_for_sleeper_until(clock_->now() + 5s));
  io.stop();
  worker.join();

  ASSERT_GE(requests.size(), 2u);
  for (const auto& [at, countdown] : requests)
    EXPECT_EQ(countdown, 0u);
  // The countdown started at the first tick (35 s) and ran out 60 s later, at the 13th tick.
  EXPECT_EQ(requests[0].first, 30s + 13 * 5s);
  EXPECT_EQ(requests[1].first, 30s + 14 * 5s);     // and the request repeats every tick
  EXPECT_EQ(state().lock()->phase, Phase::ready);  // staged: no check ever ran
}

}  // namespace
}  // namespace lornavi::updates
