// A notifier that stores at most one wake-up: a wake with nobody waiting is kept and ends the
// next wait at once; any number of wakes before that wait count as one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <list>
#include <memory>
#include <mutex>

#include "runtime/clock.hpp"

namespace lornavi::runtime {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes the longest waiting task, or stores one wake-up when nobody waits.
  void notify_one();

  // Waits for a wake-up (a stored one ends the wait at once).
  boost::asio::awaitable<void> wait();
  // Waits for a wake-up or until `timeout` has passed on `clock`; true when woken. A wake-up
  // that arrives while the waiting task is cancelled (or as the timeout ends the wait) is stored
  // again, never lost.
  boost::asio::awaitable<bool> wait_for(Clock::duration timeout, const Clock& clock);

  // Takes a stored wake-up, if there is one: true when one was stored. A task that is about to
  // do what a wake-up asks for takes the wake-ups that came before it began, so they do not ask
  // for the same work again afterwards.
  bool take_stored();

  // Whether a wake-up is stored (for tests and diagnostics).
  bool has_stored() const;

 private:
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& executor)
        : executor(executor), wake(executor, 1) {}
    boost::asio::any_io_executor executor;
    // Holds the wake-up even when it comes before the waiting task waits on it.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
    bool woken = false;
  };
  mutable std::mutex mutex_;
  bool stored_ = false;
  // Weak: a waiting task owns its waiter, so a task destroyed while waiting leaves nothing here.
  std::list<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace lornavi::runtime
