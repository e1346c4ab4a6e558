// A connection's time limit for what it waits on (a request's head or body, the answer's write),
// kept by one timer that is set again only when it fires or when the limit moves well before it:
// moving the limit later, as each request on a kept-alive connection does twice, costs neither a
// system call nor a completion. Once the limit has passed the socket is closed, which ends what
// waits on it with an error.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace lornavi::gateway {

class IdleLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // A limit moved earlier than the timer by no more than `slack` keeps the timer: it is then
  // kept that much late at worst.
  explicit IdleLimit(boost::asio::ip::tcp::socket& socket,
                     Clock::duration slack = std::chrono::seconds(1))
      : state_(std::make_shared<State>(socket, slack)) {}
  ~IdleLimit() { release(); }
  IdleLimit(const IdleLimit&) = delete;
  IdleLimit& operator=(const IdleLimit&) = delete;

  // The socket is closed `d` from now unless the limit is moved before.
  void after(Clock::duration d) {
    State& s = *state_;
    if (!s.socket)
      return;
    s.deadline = Clock::now() + d;
    if (!s.waiting)
      wait(state_);
    else if (s.timer.expiry() > s.deadline + s.slack)
      s.timer.cancel();  // its handler waits again, for the new limit
  }

  // No limit until the next `after`.
  void never() { state_->deadline = Clock::time_point::max(); }

  // The socket is no longer watched (it was handed on, or is about to go).
  void release() {
    if (!state_)
      return;
    state_->socket = nullptr;
    state_->timer.cancel();
  }

 private:
  // Shared with the timer's handler, which may run after the connection is gone.
  struct State {
    State(boost::asio::ip::tcp::socket& s, Clock::duration sl)
        : socket(&s), timer(s.get_executor()), slack(sl) {}
    boost::asio::ip::tcp::socket* socket;
    boost::asio::steady_timer timer;
    Clock::duration slack;
    Clock::time_point deadline = Clock::time_point::max();
    bool waiting = false;
  };

  static void wait(const std::shared_ptr<State>& state) {
    state->waiting = true;
    state->timer.expires_at(state->deadline);
    state->timer.async_wait([state](const boost::system::error_code&) {
      State& s = *state;
      s.waiting = false;
      if (!s.socket || s.deadline == Clock::time_point::max())
        return;
      if (Clock::now() >= s.deadline) {
        boost::system::error_code ignored;
        s.socket->close(ignored);
        s.socket = nullptr;
        return;
      }
      wait(state);
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace lornavi::gateway
