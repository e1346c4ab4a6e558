/*
 * Exercises Watch directly and from coroutines. A new receiver counts the current value as read,
 * and an unmodified send changes nothing. Several sends collapse into one change that carries the
 * newest value. A parked receiver is woken from another thread, either by a change or by the
 * sender's destruction.
 */
#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "runtime/testing/run_task.hpp"

namespace lornavi::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

TEST(Watch, SubscriberStartsWithCurrentValueRead) {
  Watch<int> watch(7);
  auto receiver = watch.subscribe();
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_EQ(receiver.borrow(), 7);
}

TEST(Watch, UnmodifiedSendNeitherAdvancesNorWakes) {
  Watch<std::optional<std::string>> watch;
  auto receiver = watch.subscribe();
  // The callback returns false, so the version stays 0 and no waiter is woken.
  EXPECT_FALSE(watch.send_if_modified([](auto&) { return false; }));
  EXPECT_EQ(watch.version(), 0u);
  EXPECT_FALSE(receiver.has_changed());
}

TEST(Watch, SeveralChangesAreSeenOnceWithTheNewestValue) {
  Watch<int> watch(0);
  auto receiver = watch.subscribe();
  watch.send_replace(1);
  watch.send_replace(2);
  // The version is 2 against the receiver's 0, so changed() returns true at once without waiting.
  EXPECT_TRUE(run_task(receiver.changed()));
  EXPECT_EQ(receiver.borrow_and_update(), 2);
  EXPECT_FALSE(receiver.has_changed());
}

// Runs the receiver until it waits (poll runs only what is ready), so the change below comes
// while it is parked, not before it looked.
template <class T>
std::future<T> park(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.poll();
  return future;
}

TEST(Watch, WaitingReceiverIsWokenFromAnotherThread) {
  Watch<int> watch(0);
  auto receiver = watch.subscribe();
  boost::asio::io_context io;
  auto woken = park(io, receiver.changed());
  ASSERT_EQ(woken.wait_for(0s), std::future_status::timeout);
  std::thread sender([&] {
    watch.send_if_modified([](int& v) {
      v = 5;
      return true;
    });
  });
  sender.join();
  // The sending thread only posted the wake-up to io's executor; running io delivers it, and
  // run_for stops early once the coroutine has finished.
  io.run_for(10s);
  ASSERT_EQ(woken.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(woken.get());
  EXPECT_EQ(receiver.borrow(), 5);
}

TEST(Watch, ReceiverLearnsWhenTheSenderIsGone) {
  auto watch = std::make_unique<Watch<int>>(0);
  auto receiver = watch->subscribe();
  boost::asio::io_context io;
  auto woken = park(io, receiver.changed());
  ASSERT_EQ(woken.wait_for(0s), std::future_status::timeout);
  // Destroying the Watch marks it closed and wakes the waiter; the version is unchanged, so
  // changed() returns false.
  std::thread dropper([&] { watch.reset(); });
  dropper.join();
  io.run_for(10s);
  ASSERT_EQ(woken.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(woken.get());
}

}  // namespace
}  // namespace lornavi::runtime
