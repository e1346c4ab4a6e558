/*
 * A Clock for tests whose time moves only through advance. Each sleep_until registers a Sleeper,
 * held weakly in sleepers_, and waits on its wake channel; advance moves now_ and fires each
 * sleeper whose deadline is reached. Tests on another thread use the wait_for_ methods, woken
 * through changed_, to see a task asleep before advancing.
 */
#include "runtime/testing/manual_clock.hpp"

#include <algorithm>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lornavi::runtime::testing {

namespace asio = boost::asio;

// Far from the epoch, so that moments before the start of a test are still valid time points.
ManualClock::ManualClock() : now_(time_point{} + std::chrono::hours(1000)) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::int64_t ManualClock::unix_seconds() const {
  std::lock_guard lock(mutex_);
  return unix_base_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

// The base is solved so the reading is right at once: after 90 s advanced, set_unix(1000) stores
// 910, reading 1000 now and 1010 ten seconds later.
void ManualClock::set_unix(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  unix_base_ = seconds - std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

asio::awaitable<void> ManualClock::sleep_until(time_point deadline) const {
  auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    // A deadline already reached returns at once, never registered.
    if (deadline <= now_)
      co_return;
    sleeper->deadline = deadline;
    sleepers_.push_back(sleeper);
  }
  changed_.notify_all();
  boost::system::error_code ec;
  co_await sleeper->wake.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  {
    std::lock_guard lock(mutex_);
    // Also drops expired entries; advance has already erased a sleeper it woke.
    sleepers_.remove_if([&](const std::weak_ptr<Sleeper>& s) {
      auto locked = s.lock();
      return !locked || locked == sleeper;
    });
  }
  // A cancelled wait throws operation_aborted even when the wake arrived.
  auto state = co_await asio::this_coro::cancellation_state;
  if (ec || state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

void ManualClock::advance(duration span) {
  // Due sleepers are collected under the lock and woken after releasing it, so tasks resuming on
  // their executors never wait on mutex_.
  std::vector<std::shared_ptr<Sleeper>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += span;
    elapsed_ += span;
    for (auto it = sleepers_.begin(); it != sleepers_.end();) {
      auto sleeper = it->lock();
      if (!sleeper) {
        it = sleepers_.erase(it);
        continue;
      }
      // A deadline equal to the new now_ is due, so advancing exactly to it wakes.
      if (sleeper->deadline <= now_) {
        due.push_back(std::move(sleeper));
        it = sleepers_.erase(it);
        continue;
      }
      ++it;
    }
  }
  // The sleeping tasks go on on their own executors.
  for (const auto& sleeper : due)
    (void)sleeper->wake.try_send(boost::system::error_code());
  changed_.notify_all();
}

std::vector<Clock::time_point> ManualClock::deadlines() const {
  std::vector<time_point> out;
  std::lock_guard lock(mutex_);
  for (const auto& weak : sleepers_) {
    if (auto sleeper = weak.lock())
      out.push_back(sleeper->deadline);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool ManualClock::wait_for_sleeper(const std::function<bool(time_point)>& wanted,
                                   std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Rechecked under mutex_ whenever sleep_until or advance notifies changed_; false once limit
  // passes with no match.
  return changed_.wait_for(lock, limit, [&] {
    return std::any_of(sleepers_.begin(), sleepers_.end(), [&](const std::weak_ptr<Sleeper>& s) {
      auto sleeper = s.lock();
      return sleeper && wanted(sleeper->deadline);
    });
  });
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    auto live = std::count_if(sleepers_.begin(), sleepers_.end(),
                              [](const std::weak_ptr<Sleeper>& s) { return !s.expired(); });
    return static_cast<std::size_t>(live) >= count;
  });
}

bool ManualClock::wait_for_sleeper_until(time_point deadline,
                                         std::chrono::milliseconds limit) const {
  return wait_for_sleeper([deadline](time_point at) { return at == deadline; }, limit);
}

}  // namespace lornavi::runtime::testing
