#include "runtime/notify.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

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
  // Delivered from the waiting task's executor, as a timer's cancel would be: a cancellation
  // that is already on its way reaches the task first, and the wake-up is then stored again.
  asio::post(waiter->executor,
             [waiter] { (void)waiter->wake.try_send(boost::system::error_code()); });
}

bool Notify::take_stored() {
  std::lock_guard lock(mutex_);
  return std::exchange(stored_, false);
}

asio::awaitable<void> Notify::wait() {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (stored_) {
      stored_ = false;
      co_return;
    }
    waiters_.push_back(waiter);
  }
  boost::system::error_code ec;
  co_await waiter->wake.async_receive(asio::redirect_error(asio::use_awaitable, ec));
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
  if (state.cancelled() != asio::cancellation_type::none || !woken) {
    if (woken) {
      // Nobody will see this wake-up; keep it for the next wait.
      std::lock_guard lock(mutex_);
      stored_ = true;
    }
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<bool> Notify::wait_for(Clock::duration timeout, const Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  // A stored wake-up ends the wait at once, whatever the timeout.
  if (take_stored())
    co_return true;
  auto outcome = co_await (wait() || clock.sleep_for(timeout));
  co_return outcome.index() == 0;
}

bool Notify::has_stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

}  // namespace lornavi::runtime
