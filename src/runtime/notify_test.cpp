#include "runtime/notify.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "runtime/testing/run_task.hpp"

namespace lornavi::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_task;

TEST(Notify, StoredWakeEndsNextWaitAndBurstsCountAsOne) {
  Notify notify;
  for (int i = 0; i < 20; ++i)
    notify.notify_one();
  EXPECT_TRUE(run_task(notify.wait_for(5s)));
  // The burst was one wake-up: the next wait runs into its limit.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_task(notify.wait_for(50ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

TEST(Notify, WakeWhileWaitingIsDeliveredNotStored) {
  Notify notify;
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    notify.notify_one();
  });
  EXPECT_TRUE(run_task(notify.wait_for(10s)));
  waker.join();
  EXPECT_FALSE(notify.has_stored());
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
    auto outcome = co_await (notify.wait_for(10s) || wake_now());
    co_return outcome.index();
  };
  EXPECT_EQ(run_task(task()), 1u);
  EXPECT_TRUE(notify.has_stored());
  EXPECT_TRUE(run_task(notify.wait_for(0ms)));
}

TEST(Notify, TimeoutWithoutWake) {
  Notify notify;
  EXPECT_FALSE(run_task(notify.wait_for(10ms)));
  EXPECT_FALSE(notify.has_stored());
}

}  // namespace
}  // namespace lornavi::runtime
