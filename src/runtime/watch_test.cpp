#include "runtime/watch.hpp"

#include <gtest/gtest.h>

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
  EXPECT_FALSE(watch.send_if_modified([](auto&) { return false; }));
  EXPECT_EQ(watch.version(), 0u);
  EXPECT_FALSE(receiver.has_changed());
}

TEST(Watch, SeveralChangesAreSeenOnceWithTheNewestValue) {
  Watch<int> watch(0);
  auto receiver = watch.subscribe();
  watch.send_replace(1);
  watch.send_replace(2);
  EXPECT_TRUE(run_task(receiver.changed()));
  EXPECT_EQ(receiver.borrow_and_update(), 2);
  EXPECT_FALSE(receiver.has_changed());
}

TEST(Watch, WaitingReceiverIsWokenFromAnotherThread) {
  Watch<int> watch(0);
  auto receiver = watch.subscribe();
  std::thread sender([&] {
    std::this_thread::sleep_for(30ms);
    watch.send_if_modified([](int& v) {
      v = 5;
      return true;
    });
  });
  EXPECT_TRUE(run_task(receiver.changed()));
  sender.join();
  EXPECT_EQ(receiver.borrow(), 5);
}

TEST(Watch, ReceiverLearnsWhenTheSenderIsGone) {
  auto watch = std::make_unique<Watch<int>>(0);
  auto receiver = watch->subscribe();
  std::thread dropper([&] {
    std::this_thread::sleep_for(30ms);
    watch.reset();
  });
  EXPECT_FALSE(run_task(receiver.changed()));
  dropper.join();
}

}  // namespace
}  // namespace lornavi::runtime
