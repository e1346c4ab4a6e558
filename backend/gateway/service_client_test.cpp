#include "backend/gateway/service_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lornavi::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A stand-in for the function service on a loopback port: it counts the connections it accepts
// and keeps the body of every request it reads whole. `answer` false: it reads a request and
// closes the connection without answering (a service that dies while working on it).
class StandIn {
 public:
  explicit StandIn(asio::io_context& ioc) : ioc_(ioc) { listen(0); }

  // Everything closed, then a new listener on the same port: a service restarted between calls.
  void restart() {
    acceptor_->close();
    for (const auto& c : connections_)
      c->close();
    connections_.clear();
    listen(port_);
  }

  ServiceAddress address() const { return {"127.0.0.1", std::to_string(port_)}; }

  int accepted = 0;
  std::vector<std::string> received;
  bool answer = true;
  bool close_after_answer = false;

 private:
  void listen(unsigned short port) {
    acceptor_ = std::make_shared<tcp::acceptor>(
        ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    port_ = acceptor_->local_endpoint().port();
    asio::co_spawn(ioc_, accept_loop(acceptor_), asio::detached);
  }

  asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(ioc_);
      auto [ec] = co_await acceptor->async_accept(*socket, asio::as_tuple(asio::use_awaitable));
      if (ec)
        co_return;
      ++accepted;
      connections_.push_back(socket);
      asio::co_spawn(ioc_, serve(socket), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      auto [ec, n] =
          co_await http::async_read(*socket, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (ec)
        co_return;
      received.push_back(req.body());
      if (!answer) {
        socket->close();
        co_return;
      }
      http::response<http::string_body> res{http::status::ok, 11};
      res.set(http::field::content_type, "application/json");
      if (close_after_answer)
        res.keep_alive(false);
      else
        res.set(http::field::keep_alive, "timeout=5");
      res.body() = "{\"n\":" + std::to_string(received.size()) + "}";
      res.prepare_payload();
      auto [wec, wn] =
          co_await http::async_write(*socket, res, asio::as_tuple(asio::use_awaitable));
      if (wec || close_after_answer) {
        socket->close();
        co_return;
      }
    }
  }

  asio::io_context& ioc_;
  std::shared_ptr<tcp::acceptor> acceptor_;
  std::vector<std::shared_ptr<tcp::socket>> connections_;
  unsigned short port_ = 0;
};

using Outcome = std::expected<ServiceAnswer, ServiceFailure>;

// Runs `steps` on the loop, each a call (or a change of the stand-in between calls), and answers
// the calls' outcomes.
std::vector<Outcome> run_calls(asio::io_context& ioc, StandIn& service,
                               const std::vector<std::function<void()>>& before_each) {
  std::vector<Outcome> outcomes;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        const std::vector<std::pair<std::string, std::string>> fields{
            {"content-type", "application/json"}};
        for (std::size_t i = 0; i < before_each.size(); ++i) {
          before_each[i]();
          std::string body = "{\"call\":" + std::to_string(i + 1) + "}";
          outcomes.push_back(co_await post_to_service(service.address(), "/lornav-assist", fields,
                                                      std::move(body), 5s, 1024));
        }
        ioc.stop();
      },
      asio::detached);
  ioc.run_for(20s);
  return outcomes;
}

TEST(ServiceClient, ConsecutiveCallsShareOneConnection) {
  asio::io_context ioc;
  StandIn service(ioc);
  const auto outcomes = run_calls(ioc, service, {[] {}, [] {}, [] {}});
  ASSERT_EQ(outcomes.size(), 3U);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_TRUE(outcomes[i].has_value()) << i;
    EXPECT_EQ(outcomes[i]->status, 200U);
    EXPECT_EQ(outcomes[i]->body, "{\"n\":" + std::to_string(i + 1) + "}");
  }
  EXPECT_EQ(service.accepted, 1);
  EXPECT_EQ(service.received,
            (std::vector<std::string>{"{\"call\":1}", "{\"call\":2}", "{\"call\":3}"}));
}

TEST(ServiceClient, AServiceThatClosesTheConnectionGetsTheNextCallOnANewOne) {
  struct Case {
    const char* name;
    bool restart;             // the service restarts between the calls
    bool close_after_answer;  // the service answers with Connection: close
  };
  for (const auto& c : {Case{"restarted", true, false}, Case{"connection close", false, true}}) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    StandIn service(ioc);
    service.close_after_answer = c.close_after_answer;
    const auto outcomes = run_calls(ioc, service,
                                    {[] {},
                                     [&] {
                                       if (c.restart)
                                         service.restart();
                                     }});
    ASSERT_EQ(outcomes.size(), 2U);
    ASSERT_TRUE(outcomes[0].has_value());
    ASSERT_TRUE(outcomes[1].has_value());
    EXPECT_EQ(outcomes[1]->status, 200U);
    EXPECT_EQ(service.accepted, 2);
    // Each request read once.
    EXPECT_EQ(service.received, (std::vector<std::string>{"{\"call\":1}", "{\"call\":2}"}));
  }
}

TEST(ServiceClient, ARequestReadButNotAnsweredIsNotSentAgain) {
  // The second call goes out on the kept connection; the service reads it and dies before it
  // answers. It may have done the work: the call fails and the request is not sent again.
  asio::io_context ioc;
  StandIn service(ioc);
  const auto outcomes = run_calls(ioc, service, {[] {}, [&] { service.answer = false; }});
  ASSERT_EQ(outcomes.size(), 2U);
  ASSERT_TRUE(outcomes[0].has_value());
  ASSERT_FALSE(outcomes[1].has_value());
  EXPECT_EQ(outcomes[1].error(), ServiceFailure::unreachable);
  EXPECT_EQ(service.accepted, 1);
  EXPECT_EQ(service.received, (std::vector<std::string>{"{\"call\":1}", "{\"call\":2}"}));
}

TEST(ServiceClient, IdleTimeFollowsTheServicesKeepAlive) {
  struct Case {
    const char* connection = nullptr;
    const char* keep_alive = nullptr;
    std::optional<std::chrono::steady_clock::duration> idle;
  };
  const Case cases[] = {
      {nullptr, "timeout=5", 4s},           // Node's default, less a second
      {nullptr, "timeout=5, max=100", 4s},  //
      {nullptr, "max=100, timeout=65", 30s},
      {nullptr, "timeout=1", std::nullopt},  // too short to use safely
      {nullptr, "timeout=0", std::nullopt},
      {nullptr, nullptr, 2s},  // not announced: a short default
      {nullptr, "timeout=soon", 2s},
      {"close", "timeout=5", std::nullopt},
      {"Close", nullptr, std::nullopt},
      {"keep-alive", "timeout=10", 9s},
  };
  for (const auto& c : cases) {
    http::fields fields;
    if (c.connection != nullptr)
      fields.set(http::field::connection, c.connection);
    if (c.keep_alive != nullptr)
      fields.set(http::field::keep_alive, c.keep_alive);
    EXPECT_EQ(keep_idle_for(fields), c.idle)
        << (c.connection ? c.connection : "-") << " / " << (c.keep_alive ? c.keep_alive : "-");
  }
}

}  // namespace
}  // namespace lornavi::gateway
