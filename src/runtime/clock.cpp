/*
 * Supplies the system clock behind the Clock interface and the helpers every Clock shares.
 * sleep_for and unix_now are built on the virtual sleep_until and unix_seconds, so a test clock
 * overrides only those. network_deadline ignores the clock object and reads the operating system's
 * steady clock.
 */
#include "runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lornavi::runtime {

namespace {

namespace asio = boost::asio;

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_seconds() const override {
    using namespace std::chrono;
    // duration_cast truncates toward zero, so 1.5 seconds before 1970 reads as -1.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
  asio::awaitable<void> sleep_until(time_point deadline) const override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

asio::awaitable<void> Clock::sleep_for(duration span) const {
  co_await sleep_until(now() + span);
}

std::uint64_t Clock::unix_now() const {
  const std::int64_t seconds = unix_seconds();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::chrono::steady_clock::time_point Clock::network_deadline(duration span) {
  return std::chrono::steady_clock::now() + span;
}

std::shared_ptr<const Clock> system_clock() {
  // A function-local static, built once on first call and shared by every caller.
  static const auto kClock = std::make_shared<const SystemClock>();
  return kClock;
}

}  // namespace lornavi::runtime
