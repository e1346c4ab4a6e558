// A clock that stands still until a test moves it: the services' periods, limits and back-off
// run on it without any real waiting.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/clock.hpp"

namespace lornavi::runtime::testing {

class ManualClock final : public Clock {
 public:
  ManualClock();

  time_point now() const override;
  std::int64_t unix_seconds() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) const override;

  // Moves both clocks forward and wakes every sleeper whose deadline has come. The woken tasks
  // go on on their own executors; a test waits for what they do next before it advances again.
  void advance(duration span);
  // Sets the wall clock; the monotonic clock keeps its reading.
  void set_unix(std::int64_t seconds);

  // The deadlines of the tasks sleeping now, earliest first.
  std::vector<time_point> deadlines() const;
  // Waits in real time, at most `limit`, until a task sleeps with a deadline that `wanted`
  // accepts; true when one does.
  bool wait_for_sleeper(const std::function<bool(time_point)>& wanted,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until at least `count` tasks sleep.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until a task sleeps until exactly `deadline`.
  bool wait_for_sleeper_until(time_point deadline,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Sleeper {
    explicit Sleeper(const boost::asio::any_io_executor& executor) : wake(executor, 1) {}
    time_point deadline;
    // Holds the wake-up even when advance() comes before the sleeping task waits on it.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  time_point now_;
  duration elapsed_{};
  std::int64_t unix_base_ = 1'800'000'000;
  // Weak: a sleeping task owns its sleeper, so a task destroyed while sleeping leaves nothing.
  mutable std::list<std::weak_ptr<Sleeper>> sleepers_;
};

}  // namespace lornavi::runtime::testing
