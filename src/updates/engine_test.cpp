/*
 * Exercises the update engine against a manual clock, a scripted server that answers fixed URLs,
 * and a freshly generated signing key. The Fixture builds a real updater over the scripted
 * transport for current version 1.0.0. The check tests therefore pass through description parsing,
 * version comparison, signature verification and endpoint fallback. The State-level tests set
 * fields directly and step the clock to probe the due intervals, the idle countdown, the
 * installation rules and the report's exact text.
 */
#include "updates/engine.hpp"

#include <gtest/gtest.h>

#include "updates/test_support.hpp"

namespace lornavi::updates {
namespace {

using namespace std::chrono_literals;
using runtime::testing::ManualClock;
using test::ScriptedServer;
using test::SigningKey;

// The two description endpoints in the order the updater tries them; the second is asked only when
// the first fails.
constexpr const char* kFirst = "https://updates.test/transport/updates/latest.json";
constexpr const char* kSecond = "https://site.test/transport/updates/latest.json";
constexpr const char* kInstallerUrl = "https://updates.test/lornavi-1.0.1-installer";
// The bytes the signature is computed over; any change to them must fail verification.
constexpr const char* kInstaller = "#!/bin/sh\necho installing\n";

// Builds a release description with one platform entry pointing at kInstallerUrl; passing another
// target yields a description without an entry for this platform.
std::string release(std::string_view version, std::string_view signature,
                    std::string_view target = "linux-x86_64") {
  return std::string(R"({"version":")") + std::string(version) +
         R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{")" + std::string(target) +
         R"(":{"url":")" + kInstallerUrl + R"(","signature":")" + std::string(signature) +
         R"("}}})";
}

struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // The State shares the fixture's clock, so advancing it moves both the due test and last_check.
  runtime::Locked<State> state{clock};
  SigningKey key = SigningKey::generate();
  ScriptedServer server;
  std::string pubkey = key.config_pubkey();

  // Each call builds a fresh updater that reads pubkey through this at build time, so a case may
  // change the key after publishing.
  UpdaterFactory factory() {
    return [this]() {
      return framework::UpdaterBuilder(
                 framework::UpdaterConfig{{kFirst, kSecond}, pubkey, "passive"}, "1.0.0")
          .fetch(server.fetch())
          .build();
    };
  }
  // Runs one check to completion before returning.
  void check() { test::run_task(check_and_stage(state, factory())); }
  void publish(std::string_view version = "1.0.1") {
    // Serves a description signed over kInstaller at the first endpoint together with the matching
    // installer, the shape of a good release.
    server.set(kFirst, {200, release(version, key.signature(kInstaller)), {}});
    server.set(kInstallerUrl, {200, kInstaller, {}});
  }
};

TEST(UpdatesCheck, PassesThroughCheckingAndDownloadingToReady) {
  Fixture f;
  f.publish();
  std::vector<UpdateStatus> seen;
  // Runs before each request is answered: it records the status the page would see, then advances
  // the clock 10 s, so two requests put the end of the check 20 s after the start.
  f.server.on_request = [&](const std::string&) {
    seen.push_back(f.state.lock()->status());
    f.clock->advance(10s);
  };
  const Instant start = f.clock->now();
  f.check();

  // Exactly two requests: the description, then the installer.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].phase, Phase::checking);
  // No version shows while checking; it appears once the download starts.
  EXPECT_EQ(seen[0].version, std::nullopt);
  EXPECT_EQ(seen[1].phase, Phase::downloading);
  EXPECT_EQ(seen[1].version, "1.0.1");

  auto s = f.state.lock();
  EXPECT_EQ(s->phase, Phase::ready);
  EXPECT_EQ(s->version, "1.0.1");
  ASSERT_TRUE(s->staged);
  EXPECT_EQ(s->staged->installer, kInstaller);
  EXPECT_EQ(s->staged->update.version, "1.0.1");
  // The re-check interval counts from the end of the check.
  EXPECT_EQ(s->last_check, start + 20s);
}

TEST(UpdatesCheck, NeverAsksAgainOnceStagedOrWhileBusy) {
  // Ready needs a staged update to be a consistent state, so one is added for that case.
  for (Phase phase : {Phase::checking, Phase::downloading, Phase::installing, Phase::ready}) {
    Fixture f;
    f.publish();
    const Instant before = f.state.lock()->last_check;
    {
      auto s = f.state.lock();
      s->phase = phase;
      if (phase == Phase::ready)
        s->staged = StagedUpdate{{}, "x"};
    }
    // An hour passes so the skip cannot be put down to timing; check_and_stage itself does not
    // consult the due test.
    f.clock->advance(1h);
    f.check();
    EXPECT_TRUE(f.server.requests().empty()) << phase_word(phase);
    auto s = f.state.lock();
    EXPECT_EQ(s->phase, phase);
    // A skipped call must leave last_check as it was.
    EXPECT_EQ(s->last_check, before);
  }
}

struct OutcomeCase {
  const char* name;
  std::function<void(Fixture&)> publish;
  Phase phase;
  std::vector<std::string> requests;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdatesCheckOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(UpdatesCheckOutcome, EndsInPhase) {
  const auto& c = GetParam();
  Fixture f;
  // A stale version shows that the latest and error outcomes clear it and that ready replaces it.
  f.state.lock()->version = "0.0.1";  // left over from an earlier check
  c.publish(f);
  f.check();
  auto s = f.state.lock();
  EXPECT_EQ(s->phase, c.phase);
  EXPECT_EQ(s->staged.has_value(), c.phase == Phase::ready);
  EXPECT_EQ(s->version,
            c.phase == Phase::ready ? std::optional<std::string>("1.0.1") : std::nullopt);
  // The exact request list shows which endpoints and downloads were tried, and in what order.
  EXPECT_EQ(f.server.requests(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesCheckOutcome,
    ::testing::Values(
        OutcomeCase{"no_content_is_latest",
                    [](Fixture& f) {
                      // Status 204 with an empty body means no release.
                      f.server.set(kFirst, {204, "", {}});
                    },
                    Phase::latest,
                    {kFirst}},
        OutcomeCase{"same_version_is_latest",
                    [](Fixture& f) { f.publish("1.0.0"); },
                    Phase::latest,
                    {kFirst}},
        OutcomeCase{"older_version_is_latest",
                    [](Fixture& f) { f.publish("0.9.9"); },
                    Phase::latest,
                    {kFirst}},
        OutcomeCase{"prerelease_of_current_is_older",
                    [](Fixture& f) { f.publish("1.0.0-rc.1"); },
                    Phase::latest,
                    {kFirst}},
        OutcomeCase{
            "server_error_then_second_endpoint",
            [](Fixture& f) {
              f.publish();
              f.server.set(kSecond, {200, release("1.0.1", f.key.signature(kInstaller)), {}});
              // A server error at the first endpoint moves on to the second, which serves the same
              // release.
              f.server.set(kFirst, {500, "oops", {}});
            },
            Phase::ready,
            {kFirst, kSecond, kInstallerUrl}},
        OutcomeCase{
            "unreachable_then_second_endpoint",
            [](Fixture& f) {
              f.publish();
              f.server.set(kSecond, {200, release("1.0.1", f.key.signature(kInstaller)), {}});
              // Status 0 with an error text models a transport failure.
              f.server.set(kFirst, {0, "", "connect: refused"});
            },
            Phase::ready,
            {kFirst, kSecond, kInstallerUrl}},
        OutcomeCase{
            "garbage_description_then_second_endpoint",
            [](Fixture& f) {
              f.publish();
              f.server.set(kSecond, {200, release("1.0.1", f.key.signature(kInstaller)), {}});
              // A truncated JSON body counts as a failed endpoint too.
              f.server.set(kFirst, {200, "{\"version\":", {}});
            },
            Phase::ready,
            {kFirst, kSecond, kInstallerUrl}},
        OutcomeCase{"both_unreachable",
                    [](Fixture& f) {
                      f.server.set(kFirst, {0, "", "timed out"});
                      // When both endpoints fail the check ends in error and no download is tried.
                      f.server.set(kSecond, {0, "", "timed out"});
                    },
                    Phase::error,
                    {kFirst, kSecond}},
        OutcomeCase{"no_entry_for_this_platform",
                    [](Fixture& f) {
                      // A description lacking this platform's entry counts as a failed endpoint,
                      // so both are tried and the result is error.
                      const auto body =
                          release("1.0.1", f.key.signature(kInstaller), "windows-x86_64");
                      f.server.set(kFirst, {200, body, {}});
                      f.server.set(kSecond, {200, body, {}});
                    },
                    Phase::error,
                    {kFirst, kSecond}},
        OutcomeCase{
            "tampered_installer",
            [](Fixture& f) {
              f.publish();
              // Appending to the installer breaks the signature: the download happens, fails
              // verification, and the second endpoint is not tried.
              f.server.set(kInstallerUrl, {200, std::string(kInstaller) + "rm -rf /\n", {}});
            },
            Phase::error,
            {kFirst, kInstallerUrl}},
        OutcomeCase{
            "signed_by_another_key",
            [](Fixture& f) {
              // A valid signature from a different key must be rejected like a tampered file.
              const auto other = SigningKey::generate();
              f.server.set(kFirst, {200, release("1.0.1", other.signature(kInstaller)), {}});
              f.server.set(kInstallerUrl, {200, kInstaller, {}});
            },
            Phase::error,
            {kFirst, kInstallerUrl}},
        OutcomeCase{
            "installer_over_plain_http",
            [](Fixture& f) {
              auto body = release("1.0.1", f.key.signature(kInstaller));
              // With the installer URL turned into plain http the installer is never requested and
              // the check ends in error.
              body.replace(body.find("https://"), 8, "http://");
              f.server.set(kFirst, {200, body, {}});
              f.server.set("http://updates.test/lornavi-1.0.1-installer", {200, kInstaller, {}});
            },
            Phase::error,
            {kFirst}},
        OutcomeCase{"installer_missing",
                    [](Fixture& f) {
                      f.publish();
                      // A missing installer ends in error after the description was fetched.
                      f.server.set(kInstallerUrl, {404, "", {}});
                    },
                    Phase::error,
                    {kFirst, kInstallerUrl}},
        OutcomeCase{"transport_throws",
                    [](Fixture& f) {
                      f.publish();
                      f.server.on_request = [](const std::string&) {
                        // The exception from the transport must end in error rather than leave the
                        // phase at checking.
                        throw std::runtime_error("socket exploded");
                      };
                    },
                    Phase::error,
                    {kFirst}},
        OutcomeCase{"unusable_public_key",
                    [](Fixture& f) {
                      f.publish();
                      // With an unusable key no request is made at all.
                      f.pubkey = "not a key";
                    },
                    Phase::error,
                    {}}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// ---- the loop's due test ----

struct DueCase {
  const char* name;
  Phase phase;
  bool staged;
  std::chrono::seconds elapsed;
  bool due;
};
void PrintTo(const DueCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdatesLoopDue : public ::testing::TestWithParam<DueCase> {};

// A fresh State counts from its construction time, so advancing by elapsed sets the time since the
// last check.
TEST_P(UpdatesLoopDue, FollowsTheIntervals) {
  const auto& c = GetParam();
  auto clock = std::make_shared<ManualClock>();
  State s(clock);
  s.phase = c.phase;
  if (c.staged)
    s.staged = StagedUpdate{{}, "x"};
  clock->advance(c.elapsed);
  EXPECT_EQ(check_due(s), c.due);
}

// The boundaries sit exactly at 21600 s and 900 s, and a staged update is never due however long
// the wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesLoopDue,
    ::testing::Values(DueCase{"fresh_before_6h", Phase::idle, false, 21599s, false},
                      DueCase{"fresh_at_6h", Phase::idle, false, 21600s, true},
                      DueCase{"latest_before_6h", Phase::latest, false, 21599s, false},
                      DueCase{"latest_at_6h", Phase::latest, false, 21600s, true},
                      DueCase{"error_before_15min", Phase::error, false, 899s, false},
                      DueCase{"error_at_15min", Phase::error, false, 900s, true},
                      DueCase{"staged_never", Phase::ready, true, 1000000s, false},
                      DueCase{"staged_after_failed_install", Phase::ready, true, 21600s, false}),
    [](const ::testing::TestParamInfo<DueCase>& info) { return std::string(info.param.name); });

// ---- the idle restart ----

struct IdleFixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  State s{clock};
  // Every idle-restart condition holds except the idle time, which each test supplies; preferences
  // {5, 0} mean five idle minutes, so 300 s suffices, and no postponement.
  IdleFixture() {
    s.phase = Phase::ready;
    s.staged = StagedUpdate{{}, "installer"};
    s.preferences = {5, 0};
    s.edited = false;
    s.busy = false;
  }
};

TEST(UpdatesIdleRestart, CountsDownFromSixtyAndRepeatsTheRequestAtZero) {
  IdleFixture f;
  std::uint64_t idle = 300;
  std::vector<std::uint64_t> countdowns;
  std::vector<bool> requests;
  // Fifteen 5 s ticks cover 0 to 70 s: the countdown reaches 0 at 60 s on the thirteenth tick, and
  // the request stays true afterwards.
  for (int tick = 0; tick <= 14; ++tick) {
    requests.push_back(idle_restart_step(f.s, idle));
    countdowns.push_back(f.s.countdown.value());
    f.clock->advance(5s);
    idle += 5;
  }
  EXPECT_EQ(countdowns,
            (std::vector<std::uint64_t>{60, 55, 50, 45, 40, 35, 30, 25, 20, 15, 10, 5, 0, 0, 0}));
  EXPECT_EQ(requests, (std::vector<bool>{false, false, false, false, false, false, false, false,
                                         false, false, false, false, true, true, true}));
}

TEST(UpdatesIdleRestart, InputCancelsAndTheCountdownStartsOver) {
  IdleFixture f;
  EXPECT_FALSE(idle_restart_step(f.s, 300));
  f.clock->advance(12s);
  idle_restart_step(f.s, 312);
  // 12 s into the countdown it shows 60 - 12 = 48.
  EXPECT_EQ(f.s.countdown, 48u);

  EXPECT_FALSE(idle_restart_step(f.s, 0));  // the user moved the mouse
  EXPECT_EQ(f.s.countdown, std::nullopt);
  EXPECT_EQ(f.s.countdown_started, std::nullopt);

  // With new idle time the countdown starts again at 60, not from where it stopped.
  f.clock->advance(300s);
  idle_restart_step(f.s, 300);
  EXPECT_EQ(f.s.countdown, 60u);
}

struct ConditionCase {
  const char* name;
  std::function<void(IdleFixture&)> change;
  std::optional<std::uint64_t> idle;
};
void PrintTo(const ConditionCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdatesIdleRestartCondition : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(UpdatesIdleRestartCondition, AnyFailingConditionStopsTheCountdown) {
  const auto& c = GetParam();
  IdleFixture f;
  // A countdown is running and already asks for the restart.
  idle_restart_step(f.s, 600);
  // Advancing 65 s passes the 60 s mark, so the next step asks for the restart.
  f.clock->advance(65s);
  ASSERT_TRUE(idle_restart_step(f.s, 665));

  // Each case breaks exactly one condition or supplies an insufficient idle reading.
  c.change(f);
  EXPECT_FALSE(idle_restart_step(f.s, c.idle));
  EXPECT_EQ(f.s.countdown, std::nullopt);
  EXPECT_EQ(f.s.countdown_started, std::nullopt);
}

// The last two cases show the threshold is minutes times 60, failing one second short: 299 of 300
// and 1799 of 1800.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesIdleRestartCondition,
    ::testing::Values(
        ConditionCase{"phase_not_ready", [](IdleFixture& f) { f.s.phase = Phase::installing; },
                      700},
        ConditionCase{"nothing_staged", [](IdleFixture& f) { f.s.staged.reset(); }, 700},
        ConditionCase{"idle_installation_off",
                      [](IdleFixture& f) { f.s.preferences.idle_minutes = 0; }, 700},
        ConditionCase{"idle_time_unavailable", [](IdleFixture&) {}, std::nullopt},
        ConditionCase{"page_has_edits", [](IdleFixture& f) { f.s.edited = true; }, 700},
        ConditionCase{"page_busy", [](IdleFixture& f) { f.s.busy = true; }, 700},
        ConditionCase{
            "postponed",
            [](IdleFixture& f) { f.s.preferences.postponed_until = f.clock->unix_now() + 1; }, 700},
        ConditionCase{"not_idle_long_enough", [](IdleFixture&) {}, 299},
        ConditionCase{"longer_idle_value",
                      [](IdleFixture& f) { f.s.preferences.idle_minutes = 30; }, 1799}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) {
      return std::string(info.param.name);
    });

TEST(UpdatesIdleRestart, PostponementEndsAtItsSecond) {
  IdleFixture f;
  // A postponed_until equal to now no longer blocks, since the comparison is strict.
  f.s.preferences.postponed_until = f.clock->unix_now();
  idle_restart_step(f.s, 300);
  EXPECT_EQ(f.s.countdown, 60u);
}

TEST(UpdatesIdleRestart, WallClockBefore1970ReadsAsZero) {
  ManualClock clock;
  // The manual clock reads a time before 1970 as 0.
  clock.set_unix(-5);
  EXPECT_EQ(clock.unix_now(), 0u);
}

TEST(UpdatesIdleRestart, IdleSecondsSurviveTheTickCounterWrap) {
  // 10000 - 4000 = 6000 ms gives 6 s; in the wrap case the difference modulo 2^32 is 2000 + 3000 =
  // 5000 ms, giving 5 s.
  EXPECT_EQ(idle_seconds_from_ticks(10'000, 4'000), 6u);
  // Last input shortly before the 32-bit counter wrapped, now shortly after.
  EXPECT_EQ(idle_seconds_from_ticks(2'000, 0xFFFFFFFFu - 2'999), 5u);
  EXPECT_EQ(idle_seconds_from_ticks(0, 0), 0u);
}

// Nothing staged, error phase, 900 s elapsed: due is true, the restart is not asked for and no
// countdown is left.
TEST(UpdatesLoopTick, ReportsDueAndRestartTogether) {
  IdleFixture f;
  f.s.staged.reset();
  f.s.phase = Phase::error;
  f.clock->advance(900s);
  auto d = evaluate_tick(f.s, 10'000);
  EXPECT_TRUE(d.due);
  EXPECT_FALSE(d.request_restart);
  EXPECT_EQ(f.s.countdown, std::nullopt);
}

// ---- installation ----

struct InstallFixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  runtime::Locked<State> state{clock};
  // 900 idle seconds are well above the 300 needed with five idle minutes.
  std::optional<std::uint64_t> idle = 900;
  int installs = 0;
  // Defaults to success; tests set an error to exercise the put-back.
  framework::Result<> install_result = {};

  InstallFixture() {
    auto s = state.lock();
    s->phase = Phase::ready;
    s->version = "1.0.1";
    framework::UpdateDescription d;
    d.version = "1.0.1";
    s->staged = StagedUpdate{d, "installer-bytes"};
    s->preferences = {5, 0};
    s->edited = false;
    s->busy = false;
  }
  // Brings the countdown to 0 as the loop would.
  void run_countdown() {
    // The first step starts the countdown and the second, 60 s later, brings it to 0.
    auto s = state.lock();
    idle_restart_step(*s, idle);
    clock->advance(60s);
    idle_restart_step(*s, idle);
  }
  // The install callback locks the State itself, which works only because install_staged_update
  // releases its lock first.
  std::expected<void, std::string> install(bool automatic, bool edited, bool busy) {
    return install_staged_update(
        state, automatic, edited, busy, [this] { return idle; },
        [this](const framework::UpdateDescription& d, const framework::Bytes& b) {
          ++installs;
          // Meanwhile the status shows the installation and nothing can be taken twice.
          auto s = state.lock();
          EXPECT_EQ(s->phase, Phase::installing);
          EXPECT_FALSE(s->staged);
          EXPECT_EQ(d.version, "1.0.1");
          EXPECT_EQ(b, "installer-bytes");
          return install_result;
        });
  }
};

struct RejectionCase {
  const char* name;
  std::function<void(InstallFixture&)> setup;
  bool automatic;
  bool edited;
  bool busy;
  std::string error;
};
void PrintTo(const RejectionCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdatesInstallRejection : public ::testing::TestWithParam<RejectionCase> {};

TEST_P(UpdatesInstallRejection, RecordsTheReportAndChangesNothingElse) {
  const auto& c = GetParam();
  InstallFixture f;
  c.setup(f);
  const auto before = f.state.lock()->status();
  // The clock moves 1 s so the recorded report time is visibly the call's own.
  f.clock->advance(1s);
  auto result = f.install(c.automatic, c.edited, c.busy);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(f.installs, 0);
  auto s = f.state.lock();
  // A rejection leaves the status as it was; only the report fields change.
  EXPECT_EQ(s->status(), before);
  EXPECT_EQ(s->activity_reported_at, f.clock->now());
  EXPECT_EQ(s->edited, c.edited);
  EXPECT_EQ(s->busy, c.busy);
}

// Automatic calls fail with "Restart postponed" whenever the countdown is not at 0 or any idle
// condition fails, even on a busy page; manual calls fail only on a busy page or with nothing
// staged.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesInstallRejection,
    ::testing::Values(RejectionCase{"automatic_without_countdown", [](InstallFixture&) {}, true,
                                    false, false, "Restart postponed"},
                      RejectionCase{"automatic_while_counting",
                                    [](InstallFixture& f) {
                                      auto s = f.state.lock();
                                      idle_restart_step(*s, f.idle);
                                      f.clock->advance(5s);
                                      idle_restart_step(*s, f.idle);
                                      // 5 s into the countdown it shows 55, not 0.
                                      EXPECT_EQ(s->countdown, 55u);
                                    },
                                    true, false, false, "Restart postponed"},
                      RejectionCase{"automatic_busy_at_zero",
                                    [](InstallFixture& f) { f.run_countdown(); }, true, false, true,
                                    "Restart postponed"},
                      RejectionCase{"automatic_edited_at_zero",
                                    [](InstallFixture& f) { f.run_countdown(); }, true, true, false,
                                    "Restart postponed"},
                      RejectionCase{"automatic_user_back_at_keyboard",
                                    [](InstallFixture& f) {
                                      f.run_countdown();
                                      // Two idle seconds mean the user returned after the
                                      // countdown ended.
                                      f.idle = 2;
                                    },
                                    true, false, false, "Restart postponed"},
                      RejectionCase{"automatic_idle_time_unavailable",
                                    [](InstallFixture& f) {
                                      f.run_countdown();
                                      f.idle.reset();
                                    },
                                    true, false, false, "Restart postponed"},
                      RejectionCase{"automatic_with_idle_installation_off",
                                    [](InstallFixture& f) {
                                      f.run_countdown();
                                      f.state.lock()->preferences.idle_minutes = 0;
                                    },
                                    true, false, false, "Restart postponed"},
                      RejectionCase{"automatic_postponed",
                                    [](InstallFixture& f) {
                                      f.run_countdown();
                                      // A postponement far in the future.
                                      f.state.lock()->preferences.postponed_until = 4'000'000'000;
                                    },
                                    true, false, false, "Restart postponed"},
                      RejectionCase{"manual_busy", [](InstallFixture&) {}, false, false, true,
                                    "An operation is still running"},
                      RejectionCase{"manual_nothing_staged",
                                    [](InstallFixture& f) {
                                      auto s = f.state.lock();
                                      s->staged.reset();
                                      s->phase = Phase::latest;
                                      s->version.reset();
                                    },
                                    false, false, false, "Update not ready"},
                      RejectionCase{"manual_with_edits_while_downloading",
                                    [](InstallFixture& f) {
                                      auto s = f.state.lock();
                                      s->staged.reset();
                                      // Nothing is staged during a download, so the manual install
                                      // fails as not ready; the edits alone would not block it.
                                      s->phase = Phase::downloading;
                                    },
                                    false, true, false, "Update not ready"}),
    [](const ::testing::TestParamInfo<RejectionCase>& info) {
      return std::string(info.param.name);
    });

TEST(UpdatesInstall, ManualInstallIgnoresEditsAndPostponement) {
  InstallFixture f;
  // Idle installation off, postponed far ahead and edits reported: a manual install still goes
  // ahead.
  f.state.lock()->preferences = {0, 4'000'000'000};
  ASSERT_TRUE(f.install(false, true, false));
  EXPECT_EQ(f.installs, 1);
  auto s = f.state.lock();
  // After a successful install the phase stays installing.
  EXPECT_EQ(s->phase, Phase::installing);
  EXPECT_FALSE(s->staged);
}

TEST(UpdatesInstall, AutomaticInstallAfterTheCountdown) {
  InstallFixture f;
  f.run_countdown();
  ASSERT_TRUE(f.install(true, false, false));
  EXPECT_EQ(f.installs, 1);
  // The countdown is cleared when the update is taken.
  EXPECT_EQ(f.state.lock()->countdown, std::nullopt);
}

TEST(UpdatesInstall, FailedInstallationPutsTheUpdateBackAndPostponesAnHour) {
  InstallFixture f;
  // A twelve-hour postponement is in force before the failed install.
  f.state.lock()->preferences.postponed_until = f.clock->unix_now() + 43200;  // "later" in force
  f.install_result = std::unexpected(std::string("cannot start the installer"));
  auto result = f.install(false, false, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Installation failed; current version continues");
  auto s = f.state.lock();
  EXPECT_EQ(s->phase, Phase::ready);
  EXPECT_EQ(s->version, "1.0.1");
  ASSERT_TRUE(s->staged);
  EXPECT_EQ(s->staged->installer, "installer-bytes");
  // The failure replaces it with one hour from now, even though that is shorter.
  EXPECT_EQ(s->preferences.postponed_until, f.clock->unix_now() + 3600);
  EXPECT_EQ(s->countdown, std::nullopt);
  EXPECT_EQ(s->countdown_started, std::nullopt);
  // The loop keeps the update and never checks again; no countdown runs during the hour.
  EXPECT_FALSE(check_due(*s));
  // Even a long idle reading starts no countdown while the hour lasts.
  EXPECT_FALSE(idle_restart_step(*s, 100000));
  s.unlock();
  // A manual installation may follow at once.
  f.install_result = {};
  // A manual install does not wait for the postponement to end.
  EXPECT_TRUE(f.install(false, false, false));
}

// ---- diagnostic report ----

TEST(UpdatesDiagnosticReport, SortedPrettyAndCountsStagedBytes) {
  auto clock = std::make_shared<ManualClock>();
  State s(clock);
  s.phase = Phase::ready;
  s.version = "1.0.1";
  // 1234 staged bytes, so stagedBytes reports the installer size.
  s.staged = StagedUpdate{{}, std::string(1234, 'x')};
  s.preferences = {5, 77};
  // The expected text has keys in alphabetical order at every level, two-space indentation and no
  // trailing newline; countdown is null because no countdown was run.
  EXPECT_EQ(diagnostic_report(s, "0.9.6", true),
            "{\n"
            "  \"installationAttempted\": false,\n"
            "  \"stagedBytes\": 1234,\n"
            "  \"state\": {\n"
            "    \"countdown\": null,\n"
            "    \"phase\": \"ready\",\n"
            "    \"preferences\": {\n"
            "      \"idleMinutes\": 5,\n"
            "      \"postponedUntil\": 77\n"
            "    },\n"
            "    \"version\": \"1.0.1\"\n"
            "  },\n"
            "  \"version\": \"0.9.6\",\n"
            "  \"windowsIdleAvailable\": true\n"
            "}");
}

}  // namespace
}  // namespace lornavi::updates
