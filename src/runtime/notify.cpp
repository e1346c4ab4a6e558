#include "runtime/notify.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lornavi::runtime {

namespace asio = boost::asio;

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Waiter> waiter;
  while (!waiter && !waiters_.empty()) {
    waiter = waiters_.front().lock();
    waiters_.pop_front();
  }
  if (!waiter) {
    stored_ = true;
    return;
  }
  waiter->woken = true;
  auto timer = waiter->timer;
  // The timer belongs to the waiting task's executor; cancel it there.
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

asio::awaitable<void> Notify::wait() {
  while (!co_await wait_for(std::chrono::hours(24))) {
  }
}

asio::awaitable<bool> Notify::wait_for(std::chrono::steady_clock::duration timeout) {
  // The wait runs on a strand of its own: the cancel that a wake-up posts to the timer's strand
  // can then only run after the wait has begun, never between registering and waiting.
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(executor), wait_on_strand(timeout),
                                    asio::use_awaitable);
}

asio::awaitable<bool> Notify::wait_on_strand(std::chrono::steady_clock::duration timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (stored_) {
      stored_ = false;
      co_return true;
    }
    waiter->timer = std::make_shared<asio::steady_timer>(executor);
    waiter->timer->expires_after(timeout);
    waiters_.push_back(waiter);
  }
  boost::system::error_code ec;
  co_await waiter->timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  bool woken = false;
  {
    std::lock_guard lock(mutex_);
    waiters_.remove_if([&](const std::weak_ptr<Waiter>& w) {
      auto locked = w.lock();
      return !locked || locked == waiter;
    });
    woken = waiter->woken;
  }
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    if (woken) {
      // Nobody will see this wake-up; keep it for the next wait.
      std::lock_guard lock(mutex_);
      stored_ = true;
    }
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return woken;
}

bool Notify::has_stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

}  // namespace lornavi::runtime
