// Time as the native services read it and wait for it: a monotonic now, the wall clock and
// sleeping until a moment. The runtime carries one clock; the program runs on the system's
// clocks, tests put a manual clock on the runtime and move time forward themselves.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace lornavi::runtime {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // Monotonic now.
  virtual time_point now() const = 0;
  // Wall clock in Unix seconds; negative before 1970.
  virtual std::int64_t unix_seconds() const = 0;
  // Completes once now() has reached `deadline` (without suspending when it already has). The
  // wait runs on the awaiting task's executor; cancelling the task ends it with
  // operation_aborted.
  virtual boost::asio::awaitable<void> sleep_until(time_point deadline) const = 0;

  boost::asio::awaitable<void> sleep_for(duration span) const;
  // Wall-clock now in whole seconds; 0 when the clock reads before 1970.
  std::uint64_t unix_now() const;
  // The moment `span` from now on the operating system's steady clock, for the deadlines the
  // network clients keep themselves (name resolution, connect, handshakes): those bound real
  // input and output and run in real time under any clock.
  static std::chrono::steady_clock::time_point network_deadline(duration span);
};

// The system's clocks: std::chrono::steady_clock and system_clock, waits on Asio's steady timer.
std::shared_ptr<const Clock> system_clock();

}  // namespace lornavi::runtime
