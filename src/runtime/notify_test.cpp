#include "runtime/notify.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <optional>
#include <thread>

#include "runtime/testing/manual_clock.hpp"
#include "runtime/testing/run_task.hpp"

namespace lornavi::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_task;
using testing::start_task;

// Waits run on a manual clock, on a worker thread, so that a test decides when time passes.
class NotifyOnClock : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    worker_.join();
  }
  std::future<bool> wait_for(Notify& notify, Clock::duration timeout) {
    return start_task(io_, notify.wait_for(timeout, clock_));
  }

  testing::ManualClock clock_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::thread worker_;
};

TEST_F(NotifyOnClock, StoredWakeEndsNextWaitAndBurstsCountAsOne) {
  Notify notify;
  for (int i = 0; i < 20; ++i)
    notify.notify_one();
  EXPECT_TRUE(wait_for(notify, 5s).get());
  // The burst was one wake-up: the next wait runs into its limit, and not a moment earlier.
  auto waiting = wait_for(notify, 50ms);
  ASSERT_TRUE(clock_.wait_for_sleeper_until(clock_.now() + 50ms));
  clock_.advance(49ms);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  clock_.advance(1ms);
  EXPECT_FALSE(waiting.get());
}

TEST_F(NotifyOnClock, WakeWhileWaitingIsDeliveredNotStored) {
  Notify notify;
  auto waiting = wait_for(notify, 10s);
  // The waiter sleeps on the clock once it waits for the wake-up.
  ASSERT_TRUE(clock_.wait_for_sleeper_until(clock_.now() + 10s));
  notify.notify_one();
  EXPECT_TRUE(waiting.get());
  EXPECT_FALSE(notify.has_stored());
  EXPECT_TRUE(clock_.deadlines().empty());  // the timeout's sleep ended with the wait
}

TEST(Notify, CancelledWaiterKeepsAWakeItWasGiven) {
  // The waiter is woken and, before it runs again, cancelled by the branch that woke it: the
  // wake-up must survive for the next wait instead of vanishing with the cancelled one.
  Notify notify;
  auto task = [&]() -> asio::awaitable<std::size_t> {
    using namespace asio::experimental::awaitable_operators;
    auto wake_now = [&]() -> asio::awaitable<void> {
      notify.notify_one();
      co_return;
    };
    auto outcome = co_await (notify.wait_for(10s, *system_clock()) || wake_now());
    co_return outcome.index();
  };
  EXPECT_EQ(run_task(task()), 1u);
  EXPECT_TRUE(notify.has_stored());
  EXPECT_TRUE(run_task(notify.wait_for(0ms, *system_clock())));
}

TEST_F(NotifyOnClock, TimeoutWithoutWake) {
  Notify notify;
  auto waiting = wait_for(notify, 10ms);
  ASSERT_TRUE(clock_.wait_for_sleeper_until(clock_.now() + 10ms));
  clock_.advance(10ms);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(notify.has_stored());
}

}  // namespace
}  // namespace lornavi::runtime
