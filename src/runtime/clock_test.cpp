/*
 * Tests the manual clock's sleepers and wall time, and the system clock's sleep. The fixture runs
 * an io_context on a worker thread held open by a work guard. Sleeps started as tasks can then be
 * awaited through futures on the test thread while the test moves the manual clock.
 */
#include "runtime/clock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <optional>
#include <thread>

#include "runtime/testing/manual_clock.hpp"
#include "runtime/testing/run_task.hpp"

namespace lornavi::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::ManualClock;
using testing::run_task;
using testing::start_task;

class ManualClockSleepers : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // Dropping the guard lets run() return once remaining tasks finish, so the join completes.
    work_.reset();
    worker_.join();
  }
  std::future<void> sleep_for(Clock::duration span) {
    return start_task(io_, clock_.sleep_for(span));
  }
  static bool done(std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; }

  ManualClock clock_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::thread worker_;
};

TEST_F(ManualClockSleepers, EachSleeperWakesWhenTimeReachesItsDeadline) {
  const auto start = clock_.now();
  auto first = sleep_for(10ms);
  auto second = sleep_for(20ms);
  auto third = sleep_for(30ms);
  // Sleepers register on the worker thread, so the test waits for all three before reading
  // deadlines.
  ASSERT_TRUE(clock_.wait_for_sleepers(3));
  EXPECT_EQ(clock_.deadlines(),
            (std::vector<Clock::time_point>{start + 10ms, start + 20ms, start + 30ms}));

  // Reaching 20ms wakes both the 10ms and the 20ms sleeper; a deadline equal to now counts as
  // reached.
  clock_.advance(20ms);
  first.get();
  second.get();
  // Real time does not move the manual clock, so the 30ms sleeper stays asleep through 50ms of
  // waiting.
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(clock_.deadlines(), std::vector<Clock::time_point>{start + 30ms});
  EXPECT_EQ(clock_.now(), start + 20ms);

  clock_.advance(10ms);
  third.get();
  EXPECT_TRUE(clock_.deadlines().empty());
  // A deadline that has come already ends the sleep without waiting for the clock.
  auto passed = start_task(io_, clock_.sleep_until(start));
  EXPECT_EQ(passed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(clock_.deadlines().empty());
}

TEST_F(ManualClockSleepers, CancelledSleepEndsAndLeavesNoSleeper) {
  auto raced = [&]() -> asio::awaitable<std::size_t> {
    using namespace asio::experimental::awaitable_operators;
    auto quick = []() -> asio::awaitable<void> { co_return; };
    // quick finishes at once, so || cancels the hour-long sleep and yields index 1; the next check
    // shows cancelling also removes its deadline.
    auto outcome = co_await (clock_.sleep_for(1h) || quick());
    co_return outcome.index();
  };
  EXPECT_EQ(start_task(io_, raced()).get(), 1u);
  EXPECT_TRUE(clock_.deadlines().empty());
}

TEST(ManualClockWallTime, FollowsTheMonotonicClockInWholeSeconds) {
  ManualClock clock;
  clock.set_unix(1000);
  // 1000 plus 1.5s reads 1001 in whole seconds; another 500ms makes 2s, so 1002.
  clock.advance(1500ms);
  EXPECT_EQ(clock.unix_seconds(), 1001);
  clock.advance(500ms);
  EXPECT_EQ(clock.unix_now(), 1002u);
  clock.set_unix(-5);
  EXPECT_EQ(clock.unix_seconds(), -5);
  EXPECT_EQ(clock.unix_now(), 0u);  // before 1970 reads as zero
}

TEST(SystemClock, SleepsOnTheSteadyClock) {
  const auto& clock = *system_clock();
  const auto before = std::chrono::steady_clock::now();
  run_task(clock.sleep_for(5ms));
  // SystemClock::now reads steady_clock, so the span is measured on the clock the timer waited on.
  EXPECT_GE(clock.now() - before, 5ms);
  EXPECT_GT(clock.unix_now(), 1'600'000'000u);
}

}  // namespace
}  // namespace lornavi::runtime
