// A notifier that stores at most one wake-up: a wake with nobody waiting is kept and ends the
// next wait at once; any number of wakes before that wait count as one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>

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
  // Waits for a wake-up or until `timeout` has passed; true when woken. A wake-up that arrives
  // while the waiting task is cancelled is stored again, never lost.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);

  // Whether a wake-up is stored (for tests and diagnostics).
  bool has_stored() const;

 private:
  boost::asio::awaitable<bool> wait_on_strand(std::chrono::steady_clock::duration timeout);

  struct Waiter {
    std::shared_ptr<boost::asio::steady_timer> timer;
    bool woken = false;
  };
  mutable std::mutex mutex_;
  bool stored_ = false;
  // Weak: a waiting task owns its waiter, so a task destroyed while waiting leaves nothing here.
  std::list<std::weak_ptr<Waiter>> waiters_;
};

}  // namespace lornavi::runtime
