/*
 * Tests the start-up path. It checks that the context is built on its own named thread with at
 * least an 8 MiB stack, and that a failed or throwing construction, or a failed setup hook, ends
 * the process with 101 and the reason on standard error. It also checks that a state type cannot
 * be registered twice, and that the five shared states are registered in their fixed order with
 * their starting values. The death tests run in gtest's threadsafe style, because the code under
 * test starts threads.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "alert_diagnostics/diagnostic.hpp"
#include "alerts/alert_state.hpp"
#include "alerts/alert_wake.hpp"
#include "config/app_context.hpp"
#include "framework/app_core.hpp"
#include "framework/testing/test_platform.hpp"
#include "native_realtime/realtime_state.hpp"
#include "runtime/locked.hpp"
#include "shell/shell.hpp"
#include "updates/state.hpp"

namespace lornavi::shell {
namespace {

namespace testing = framework::testing;

class StartupTest : public ::testing::Test {
 protected:
  // In the threadsafe style, each EXPECT_EXIT re-runs the test binary for the death test instead
  // of only forking the current process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupTest, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  const pthread_t caller = pthread_self();
  std::size_t stack = 0;
  std::string name;
  bool other_thread = false;
  // The builder records, from inside itself, whether it runs on a thread other than the caller. It
  // also records its stack size and its name, then builds the real context.
  auto context = build_context_on_thread([&]() -> framework::Result<framework::AppContext> {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    return run_context_builder();
  });
  EXPECT_TRUE(other_thread);
  // At least, not exactly: the size the system reports may exceed the size requested.
  EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
  EXPECT_EQ(name, "gen-app-context");
  EXPECT_EQ(context.config.identifier, "dev.lornav.workspace");
}

TEST_F(StartupTest, FailedContextEndsWith101AndNoWindow) {
  auto platform = std::make_shared<testing::TestPlatform>();
  // run_application does not return here. The death test matches the exit code and a part of the
  // standard error text.
  EXPECT_EXIT(run_application(platform, {"/usr/bin/lornavi"},
                              []() -> framework::Result<framework::AppContext> {
                                return framework::fail("version does not parse");
                              }),
              ::testing::ExitedWithCode(101),
              "generated application context failed during its creation: version does not parse");
  // A throwing construction counts as failed too.
  EXPECT_EXIT(run_application(platform, {"/usr/bin/lornavi"},
                              []() -> framework::Result<framework::AppContext> {
                                // A thrown exception is caught on the context thread and reported
                                // with its what() text.
                                throw std::runtime_error("out of memory");
                              }),
              ::testing::ExitedWithCode(101), "failed during its creation: out of memory");
  // The platform here belongs to this process, not to the children that ran the death tests.
  EXPECT_TRUE(platform->created_windows().empty());
}

// Each case creates its platform and its injected failure inside the death-test block, so the
// child that runs it sees them. Both failures surface as "Failed to setup app: " followed by the
// platform's reason.
TEST_F(StartupTest, SetupFailuresAreFatal) {
  // The tray cannot be built.
  EXPECT_EXIT(
      {
        auto platform = std::make_shared<testing::TestPlatform>();
        platform->fail_tray("no status notifier host");
        run_application(platform, {"/usr/bin/lornavi"});
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no status notifier host");
  // The main window cannot be created.
  EXPECT_EXIT(
      {
        auto platform = std::make_shared<testing::TestPlatform>();
        platform->fail_window_creation("no display");
        run_application(platform, {"/usr/bin/lornavi"});
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no display");
}

// A second registration of the same type ends the process, even when it carries a different value.
TEST_F(StartupTest, SecondRegistrationOfAStateIsFatal) {
  EXPECT_EXIT(
      {
        framework::Builder builder(std::make_shared<testing::TestPlatform>(), {});
        builder.manage<runtime::Locked<int>>(1);
        builder.manage<runtime::Locked<int>>(2);
      },
      ::testing::ExitedWithCode(101), "state already managed");
}

TEST_F(StartupTest, TheFiveStatesAreRegisteredWithTheirInitialValues) {
  // A context built with no embedded assets is enough here, because only the registered states are
  // examined.
  auto context = config::build_app_context(nullptr);
  ASSERT_TRUE(context);
  auto made = testing::make_app(std::move(*context), register_states);
  ASSERT_TRUE(made);
  const auto& app = made->app;
  const auto& order = app.core()->state_order;
  // Exactly five entries, in the order register_states registered them.
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], std::type_index(typeid(runtime::Locked<alerts::AlertState>)));
  EXPECT_EQ(order[1], std::type_index(typeid(alerts::AlertWake)));
  EXPECT_EQ(order[2], std::type_index(typeid(native_realtime::RealtimeState)));
  EXPECT_EQ(order[3], std::type_index(typeid(runtime::Locked<updates::State>)));
  EXPECT_EQ(order[4], std::type_index(typeid(runtime::Locked<alert_diagnostics::Diagnostic>)));

  // Nothing pending, no session; the page's activity flags start set.
  auto alert = app.state<runtime::Locked<alerts::AlertState>>().lock();
  EXPECT_FALSE(alert->session.has_value());
  auto update = app.state<runtime::Locked<updates::State>>().lock();
  // The update state starts with both activity flags set and an idle value of 15 minutes. The
  // realtime state starts empty.
  EXPECT_TRUE(update->edited);
  EXPECT_TRUE(update->busy);
  EXPECT_EQ(update->preferences.idle_minutes, 15u);
  EXPECT_FALSE(app.state<native_realtime::RealtimeState>().borrow().has_value());
}

}  // namespace
}  // namespace lornavi::shell
