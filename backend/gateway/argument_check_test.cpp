/*
 * Tests argument_check in two ways. First, table-driven tests call read_verdict, is_check_name,
 * checked_setting and check_request_body as pure functions. Second, end-to-end tests call
 * ask_check against FakeService, an HTTP server on a free loopback port that answers one request.
 * FakeService::ask spawns serve and the client coroutine on the same io_context, so server and
 * client interleave on one thread. The client stops the context once a verdict arrives, and
 * run_for bounds the whole exchange. Each failure case builds a fresh service, so one mode never
 * carries over to the next.
 */
#include "backend/gateway/argument_check.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using lornavi::gateway::CheckVerdict;
using Kind = CheckVerdict::Kind;

// The service's answers the gateway reads, and those it must not take for a verdict: anything
// short of a clear yes or no leaves the function unrun.
TEST(ArgumentCheck, ReadsOnlyClearVerdicts) {
  // judged_or_word is the expected judged text on accepted rows and the expected word on refused
  // rows; the other rows ignore it.
  struct Case {
    unsigned status;
    std::string body;
    Kind kind;
    std::string judged_or_word;
  };
  // The unavailable rows walk each rejection path of read_verdict: a non-bool accepted, a
  // non-object judged, a refusal without a word, a word that fails is_check_name, a top-level
  // array, unparseable and empty bodies, and statuses other than 200 and 401. They include a 500
  // whose body would otherwise read as accepted.
  const Case cases[] = {
      {200, R"({"accepted":true,"judged":{"listingVersion":3}})", Kind::accepted,
       R"({"listingVersion":3})"},
      {200, R"({"accepted":true})", Kind::accepted, "{}"},
      {200, R"({"accepted":false,"error":"invalid_offer","reason":"invalid_price"})", Kind::refused,
       "invalid_offer"},
      {401, R"({"error":"unauthorized"})", Kind::unauthorized, ""},
      {200, R"({"accepted":"yes"})", Kind::unavailable, ""},
      {200, R"({"accepted":true,"judged":[1]})", Kind::unavailable, ""},
      {200, R"({"accepted":false})", Kind::unavailable, ""},
      {200, R"({"accepted":false,"error":"Invalid offer; drop table"})", Kind::unavailable, ""},
      {200, R"([{"accepted":true}])", Kind::unavailable, ""},
      {200, "{broken", Kind::unavailable, ""},
      {200, "", Kind::unavailable, ""},
      {404, R"({"error":"not_found"})", Kind::unavailable, ""},
      {500, R"({"accepted":true})", Kind::unavailable, ""},
  };
  for (const auto& c : cases) {
    const auto v = lornavi::gateway::read_verdict(c.status, c.body);
    EXPECT_EQ(v.kind, c.kind) << c.status << " " << c.body;
    if (c.kind == Kind::accepted) {
      EXPECT_EQ(v.judged, c.judged_or_word) << c.body;
    }
    if (c.kind == Kind::refused) {
      EXPECT_EQ(v.word, c.judged_or_word) << c.body;
    }
    // For unavailable rows only the presence of a failure text is checked, not its wording.
    if (c.kind == Kind::unavailable) {
      EXPECT_FALSE(v.failure.empty()) << c.body;
    }
  }
  // An otherwise valid refusal with a 500-character reason, so the size check tests only the
  // truncation at kReasonLimit.
  const auto refused = lornavi::gateway::read_verdict(
      200,
      R"({"accepted":false,"error":"invalid_offer","reason":")" + std::string(500, 'x') + "\"}");
  EXPECT_EQ(refused.reason.size(), 200U);
}

TEST(ArgumentCheck, CheckNames) {
  for (const char* name : {"bid_terms", "a", "x9_"})
    EXPECT_TRUE(lornavi::gateway::is_check_name(name)) << name;
  // The rejects hit one rule each: empty, an uppercase first letter, a leading digit, a hyphen,
  // path characters, and one letter over the 63 limit.
  for (const std::string& name :
       {std::string(), std::string("Bid"), std::string("9a"), std::string("bid-terms"),
        std::string("../x"), std::string(64, 'a')})
    EXPECT_FALSE(lornavi::gateway::is_check_name(name)) << name;
}

// The setting the function reads: its own name, the check, and what was judged, whatever text
// the verdict carried.
TEST(ArgumentCheck, SettingNamesTheFunctionAndWhatWasJudged) {
  // Both sides are compared as parsed JSON, so the member order of the serialized text does not
  // matter.
  const auto setting = boost::json::parse(
      lornavi::gateway::checked_setting("lq_submit_bid", "bid_terms", R"({"listingVersion":3})"));
  EXPECT_EQ(setting, boost::json::parse(R"({"function":"lq_submit_bid","check":"bid_terms",
                                             "judged":{"listingVersion":3}})"));
  const auto body = boost::json::parse(lornavi::gateway::check_request_body(
      "lq_submit_bid", boost::json::parse(R"({"p_amount":100,"p_terms":"x"})").as_object()));
  EXPECT_EQ(body, boost::json::parse(R"({"function":"lq_submit_bid",
                                          "arguments":{"p_amount":100,"p_terms":"x"}})"));
}

// A stand-in for the function service on a loopback port: answers one request as told and keeps
// what it was sent.
struct FakeService {
  // answer replies with status and answer. hang reads the request and then waits five seconds
  // without a reply. close reads the request and drops the connection unanswered.
  enum class Mode { answer, hang, close };
  asio::io_context io;
  // Port 0 lets the system choose a free port, which address() reads back from the bound endpoint.
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  Mode mode = Mode::answer;
  unsigned status = 200;
  std::string answer;
  // Set as soon as the request has been read, before the mode applies, so the request can be
  // inspected even when no reply was sent.
  std::optional<http::request<http::string_body>> received;

  lornavi::gateway::ServiceAddress address() const {
    return {"127.0.0.1", std::to_string(acceptor.local_endpoint().port())};
  }

  asio::awaitable<void> serve() {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    co_await http::async_read(stream, buffer, req, asio::use_awaitable);
    received = std::move(req);
    if (mode == Mode::close)
      co_return;
    if (mode == Mode::hang) {
      asio::steady_timer wait(io, std::chrono::seconds(5));
      co_await wait.async_wait(asio::use_awaitable);
      co_return;
    }
    // 11 means HTTP/1.1. prepare_payload sets Content-Length from the body, so the client knows
    // where the reply ends.
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "application/json");
    res.body() = answer;
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::use_awaitable);
  }

  // The verdict, or nothing when none came within the harness's own bound.
  std::optional<CheckVerdict> ask(const lornavi::gateway::ServiceAddress& to,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The completion handler drops any exception, so a failed accept on a closed acceptor only
    // ends serve and does not fail the test.
    asio::co_spawn(io, serve(), [](const std::exception_ptr&) {});
    std::optional<CheckVerdict> verdict;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          verdict = co_await lornavi::gateway::ask_check(
              to, "bid_terms", R"({"arguments":{}})", "sb_publishable_key", "Bearer token", limit);
          // Stopping here ends run_for at once and abandons serve if it is still waiting, as it is
          // in hang mode.
          io.stop();
        },
        asio::detached);
    // Twenty seconds bounds a call that never completes. verdict then stays empty and the callers'
    // ASSERT_TRUE fails.
    io.run_for(std::chrono::seconds(20));
    return verdict;
  }
};

TEST(ArgumentCheck, AsksTheServiceWithTheCallersHeaders) {
  FakeService service;
  service.answer = R"({"accepted":false,"error":"invalid_offer","reason":"invalid_market"})";
  const auto verdict = service.ask(service.address());
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, Kind::refused);
  EXPECT_EQ(verdict->reason, "invalid_market");
  ASSERT_TRUE(service.received);
  EXPECT_EQ(service.received->method(), http::verb::post);
  EXPECT_EQ(service.received->target(), "/check/bid_terms");
  EXPECT_EQ((*service.received)["apikey"], "sb_publishable_key");
  EXPECT_EQ((*service.received)["authorization"], "Bearer token");
  // The body given to ask_check arrives byte for byte; this test does not need it to have the
  // check_request_body shape.
  EXPECT_EQ(service.received->body(), R"({"arguments":{}})");
}

// A service that is down, hangs, hangs up or answers too much gives no verdict, in time.
TEST(ArgumentCheck, NoVerdictFromAServiceThatFails) {
  const auto no_verdict = [](FakeService& service, const lornavi::gateway::ServiceAddress& to,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto verdict = service.ask(to, limit);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->kind, Kind::unavailable);
    EXPECT_FALSE(verdict->failure.empty());
  };
  {
    FakeService service;
    // The address is read before the acceptor is closed, so the request goes to a port whose
    // acceptor no longer accepts.
    const auto closed = service.address();
    service.acceptor.close();
    no_verdict(service, closed);
  }
  {
    FakeService service;
    service.mode = FakeService::Mode::hang;
    const auto started = std::chrono::steady_clock::now();
    // A 300 ms limit against a server that waits five seconds; the elapsed-time bound shows that
    // ask_check's limit ended the call, not the server.
    no_verdict(service, service.address(), std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  }
  {
    FakeService service;
    service.mode = FakeService::Mode::close;
    no_verdict(service, service.address());
  }
  {
    FakeService service;
    // The padding alone is 70000 bytes, over the 64 KiB cap that ask_check passes, and the reply
    // must give no verdict.
    service.answer = R"({"accepted":true,"judged":{"pad":")" + std::string(70000, 'x') + "\"}}";
    no_verdict(service, service.address());
  }
}

}  // namespace
