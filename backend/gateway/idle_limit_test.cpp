#include "backend/gateway/idle_limit.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>

namespace lornavi::gateway {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected loopback socket whose read waits until the limit closes it (or the test's own
// end): how long the read waited is what the limit allowed.
struct Watched {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  tcp::socket client{ioc};
  tcp::socket server{ioc};
  std::optional<Clock::duration> read_ended;
  Clock::time_point start;

  Watched() {
    client.connect(acceptor.local_endpoint());
    server = acceptor.accept();
  }
  void read() {
    start = Clock::now();
    static char byte;
    server.async_read_some(asio::buffer(&byte, 1),
                           [this](const boost::system::error_code& ec, std::size_t) {
                             if (ec)
                               read_ended = Clock::now() - start;
                           });
  }
  // Runs the loop for `d` (the read may end before).
  void run_for(Clock::duration d) { ioc.run_for(d); }
};

TEST(IdleLimit, ClosesOnceTheLimitPassed) {
  // A limit alone; and a long one (a request's head) moved well earlier (an answer's write),
  // for which the timer is set again instead of waiting out the long one.
  struct Case {
    const char* what;
    std::optional<Clock::duration> before;
  };
  for (const Case c : {Case{"a limit", std::nullopt}, Case{"a long limit moved earlier", 60s}}) {
    Watched w;
    IdleLimit limit(w.server, 10ms);
    w.read();
    if (c.before) {
      limit.after(*c.before);
      w.run_for(20ms);
    }
    const auto set = Clock::now();
    limit.after(80ms);
    w.run_for(3s);
    ASSERT_TRUE(w.read_ended) << c.what;
    EXPECT_GE(w.start + *w.read_ended - set, 70ms) << c.what;
    EXPECT_LT(*w.read_ended, 1s) << c.what;
    EXPECT_FALSE(w.server.is_open()) << c.what;
  }
}

TEST(IdleLimit, MovedLaterKeepsTheConnection) {
  // Each request moves the limit; the timer, set for the first, finds it moved and waits again.
  Watched w;
  IdleLimit limit(w.server, 1ms);
  w.read();
  for (int i = 0; i < 6; ++i) {
    limit.after(100ms);
    w.run_for(40ms);
  }
  EXPECT_FALSE(w.read_ended);
  w.run_for(1s);
  ASSERT_TRUE(w.read_ended);
  EXPECT_GE(*w.read_ended, 300ms);
}

TEST(IdleLimit, NeverAndReleaseLeaveTheSocketOpen) {
  for (const bool release : {false, true}) {
    Watched w;
    {
      IdleLimit limit(w.server, 1ms);
      limit.after(50ms);
      if (release)
        limit.release();
      else
        limit.never();
      w.read();
      w.run_for(300ms);
    }
    // Also after the limit itself is gone, its timer's handler touches nothing.
    w.run_for(100ms);
    EXPECT_FALSE(w.read_ended) << (release ? "release" : "never");
    EXPECT_TRUE(w.server.is_open());
  }
}

}  // namespace
}  // namespace lornavi::gateway
