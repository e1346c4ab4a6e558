// A watched value: the newest value with a version. The sending side replaces the value; each
// receiver waits until the version differs from the one it last read, however many changes
// happened in between.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace lornavi::runtime {

namespace detail {

template <class T>
struct WatchShared {
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& executor)
        : executor(executor), wake(executor, 1) {}
    boost::asio::any_io_executor executor;
    // Holds the wake-up even when it comes before the receiving task waits on it.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  };
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  // Weak: a waiting task owns its waiter, so a task destroyed while waiting leaves nothing here.
  std::list<std::weak_ptr<Waiter>> waiters;

  template <class... A>
  explicit WatchShared(A&&... a) : value(std::forward<A>(a)...) {}

  // Called with the mutex held.
  void wake_all() {
    for (auto& weak : waiters) {
      auto w = weak.lock();
      if (!w)
        continue;
      // Delivered from the waiting task's executor: a cancellation already on its way reaches
      // the task first. The channel is safe to use from any thread, unlike cancelling a timer
      // that another strand is waiting on.
      boost::asio::post(w->executor, [w] { (void)w->wake.try_send(boost::system::error_code()); });
    }
    waiters.clear();
  }
};

}  // namespace detail

template <class T>
class Watch {
 public:
  class Receiver {
   public:
    Receiver() = default;

    // A copy of the newest value; does not mark it read.
    T borrow() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->value;
    }
    // A copy of the newest value, marking it read.
    T borrow_and_update() {
      std::lock_guard lock(shared_->mutex);
      seen_ = shared_->version;
      return shared_->value;
    }
    bool has_changed() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->version != seen_;
    }
    // Waits until the version differs from the one last read and marks it read; false when the
    // sending side is gone.
    boost::asio::awaitable<bool> changed() {
      using namespace boost::asio;
      auto executor = co_await this_coro::executor;
      for (;;) {
        auto waiter = std::make_shared<typename detail::WatchShared<T>::Waiter>(executor);
        {
          std::lock_guard lock(shared_->mutex);
          if (shared_->version != seen_) {
            seen_ = shared_->version;
            co_return true;
          }
          if (shared_->closed)
            co_return false;
          shared_->waiters.push_back(waiter);
        }
        boost::system::error_code ec;
        co_await waiter->wake.async_receive(redirect_error(use_awaitable, ec));
        {
          std::lock_guard lock(shared_->mutex);
          shared_->waiters.remove_if([&](const auto& w) {
            auto locked = w.lock();
            return !locked || locked == waiter;
          });
        }
        // A change that came as the wait was cancelled is not lost: the version still differs
        // from the one last read, and the next wait sees it at once.
        auto state = co_await this_coro::cancellation_state;
        if (state.cancelled() != cancellation_type::none) {
          throw boost::system::system_error(error::operation_aborted);
        }
      }
    }

   private:
    friend class Watch;
    explicit Receiver(std::shared_ptr<detail::WatchShared<T>> shared, std::uint64_t seen)
        : shared_(std::move(shared)), seen_(seen) {}
    std::shared_ptr<detail::WatchShared<T>> shared_;
    std::uint64_t seen_ = 0;
  };

  template <class... A>
  explicit Watch(A&&... a)
      : shared_(std::make_shared<detail::WatchShared<T>>(std::forward<A>(a)...)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->wake_all();
  }

  // Lets `modify` change the value under the lock; when it returns true the version advances
  // and receivers are woken. Returns what `modify` returned.
  template <class F>
  bool send_if_modified(F&& modify) {
    std::lock_guard lock(shared_->mutex);
    if (!modify(shared_->value))
      return false;
    ++shared_->version;
    shared_->wake_all();
    return true;
  }
  // Replaces the value unconditionally; returns the old one.
  T send_replace(T value) {
    std::lock_guard lock(shared_->mutex);
    std::swap(shared_->value, value);
    ++shared_->version;
    shared_->wake_all();
    return value;
  }
  T borrow() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->version;
  }
  // A receiver for which the current value counts as already read.
  Receiver subscribe() const {
    std::lock_guard lock(shared_->mutex);
    return Receiver(shared_, shared_->version);
  }

 private:
  std::shared_ptr<detail::WatchShared<T>> shared_;
};

}  // namespace lornavi::runtime
