#include "runtime/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/testing/local_servers.hpp"
#include "runtime/testing/manual_clock.hpp"
#include "runtime/testing/run_task.hpp"

namespace lornavi::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Ending;
using testing::LocalHttpServer;
using testing::RecordedRequest;
using testing::run_task;
using testing::ScriptedReply;

HttpRequest post(std::string url, std::string body = "{}") {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"apikey", "sb_publishable_key"}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.total_timeout = 5s;
  return request;
}

TEST(HttpClient, SendsRequestAndReadsAnswer) {
  LocalHttpServer server([](const RecordedRequest&) { return ScriptedReply{201, "[1,2]"}; });
  auto response = run_task(http_request(post(server.origin() + "/rest/v1/rpc/f?x=1", "{\"a\":1}")));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201u);
  EXPECT_EQ(response->body, "[1,2]");
  EXPECT_EQ(response->header("content-type"), "application/json");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/rest/v1/rpc/f?x=1");
  EXPECT_EQ(seen[0].header("apikey"), "sb_publishable_key");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
}

TEST(HttpClient, TotalLimitCoversTheWholeAnswer) {
  LocalHttpServer server([](const RecordedRequest&) { return ScriptedReply{200, "{}", 3s}; });
  auto request = post(server.origin() + "/slow");
  request.total_timeout = 200ms;
  auto started = std::chrono::steady_clock::now();
  auto response = run_task(http_request(request));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(HttpClient, BodyAboveTheCapFails) {
  LocalHttpServer server([](const RecordedRequest&) {
    return ScriptedReply{200, std::string(5000, 'x')};
  });
  auto request = post(server.origin() + "/big");
  request.max_body = 4096;
  auto response = run_task(http_request(request));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "body too large");
  request.max_body = 5000;
  EXPECT_TRUE(run_task(http_request(request)));
}

TEST(HttpClient, RefusesMalformedRequestsBeforeSending) {
  LocalHttpServer server([](const RecordedRequest&) { return ScriptedReply{}; });
  struct Case {
    std::string url;
    std::pair<std::string, std::string> header;
  } cases[] = {
      {"not a url", {"a", "b"}},
      {"ftp://127.0.0.1/x", {"a", "b"}},
      {server.origin() + "/x", {"apikey", "k\r\nInjected: yes"}},
      {server.origin() + "/x", {"", "b"}},
  };
  for (const auto& c : cases) {
    auto request = post(c.url);
    request.headers.push_back(c.header);
    EXPECT_FALSE(run_task(http_request(request))) << c.url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ConnectionRefusedIsAnError) {
  unsigned short port = 0;
  {
    LocalHttpServer gone([](const RecordedRequest&) { return ScriptedReply{}; });
    port = gone.port();
  }
  auto response = run_task(http_request(post("http://127.0.0.1:" + std::to_string(port) + "/")));
  EXPECT_FALSE(response);
}

class HttpsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = testing::make_test_certificate();
    dir_ = std::filesystem::temp_directory_path() / ("lornavi-https-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    trusted_ = dir_ / "trusted.pem";
    std::ofstream(trusted_) << cert_.certificate_pem;
    other_ = dir_ / "other.pem";
    std::ofstream(other_) << testing::make_test_certificate().certificate_pem;
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    std::filesystem::remove_all(dir_);
  }
  testing::TestCertificate cert_;
  std::filesystem::path dir_, trusted_, other_;
};

TEST_F(HttpsClient, VerifiesAgainstTheSystemStore) {
  LocalHttpServer server(
      [](const RecordedRequest&) {
        return ScriptedReply{200, "ok"};
      },
      testing::server_tls_context(cert_));
  ::setenv("SSL_CERT_FILE", trusted_.c_str(), 1);
  auto trusted = run_task(http_request(post(server.origin() + "/secure")));
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->body, "ok");

  // A server whose certificate the store does not hold is refused.
  ::setenv("SSL_CERT_FILE", other_.c_str(), 1);
  auto refused = run_task(http_request(post(server.origin() + "/secure")));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("tls")) << refused.error();
}

TEST_F(HttpsClient, ChecksTheHostName) {
  // Trusted, but issued for another name than the one asked for.
  auto foreign = testing::make_test_certificate("DNS:backend.example");
  std::ofstream(trusted_) << foreign.certificate_pem;
  LocalHttpServer server(
      [](const RecordedRequest&) {
        return ScriptedReply{200, "ok"};
      },
      testing::server_tls_context(foreign));
  ::setenv("SSL_CERT_FILE", trusted_.c_str(), 1);
  auto refused = run_task(http_request(post(server.origin() + "/secure")));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("tls")) << refused.error();
  EXPECT_TRUE(server.requests().empty());
}

// ---- kept connections -----------------------------------------------------------------------

// A client on a runtime with a manual clock, against a local server, plain or TLS (a server
// certificate issued by a test authority that the client's store holds).
class HttpKeepAlive : public ::testing::Test {
 protected:
  void TearDown() override {
    client_.reset();
    server_.reset();
    ::unsetenv("SSL_CERT_FILE");
    if (!dir_.empty())
      std::filesystem::remove_all(dir_);
  }

  // `replies` answer the server's requests in turn; the last one answers any later request.
  void serve(bool tls, std::vector<ScriptedReply> replies, HttpReuseLimits limits = {}) {
    std::shared_ptr<boost::asio::ssl::context> server_tls;
    if (tls) {
      auto authority = testing::make_test_authority();
      dir_ =
          std::filesystem::temp_directory_path() / ("lornavi-kept-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir_);
      std::ofstream(dir_ / "authority.pem") << authority.certificate_pem;
      ::setenv("SSL_CERT_FILE", (dir_ / "authority.pem").c_str(), 1);
      server_tls = testing::server_tls_context(testing::issue_test_certificate(authority));
    }
    server_ = std::make_unique<LocalHttpServer>(
        [replies = std::move(replies),
         count = std::make_shared<std::size_t>(0)](const RecordedRequest&) {
          auto index = std::min((*count)++, replies.size() - 1);
          return replies[index];
        },
        server_tls);
    client_ = std::make_unique<HttpClient>(runtime_.executor(), clock_, limits);
  }

  std::expected<HttpResponse, std::string> send(std::string method = "POST",
                                                const std::string& path = "/rest/v1/rpc/f") {
    return send_from(runtime_.executor(), std::move(method), path);
  }

  // Sends from a task running on `executor` (the runtime's own, or a strand of it).
  std::expected<HttpResponse, std::string> send_from(const boost::asio::any_io_executor& executor,
                                                     std::string method = "POST",
                                                     const std::string& path = "/rest/v1/rpc/f") {
    auto request = post(server_->origin() + path);
    request.method = std::move(method);
    auto done = boost::asio::co_spawn(executor, client_->request(std::move(request)),
                                      boost::asio::use_future);
    if (done.wait_for(20s) != std::future_status::ready)
      return std::unexpected<std::string>("no answer");
    return done.get();
  }

  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  Runtime runtime_{1, 1, clock_};
  std::filesystem::path dir_;
  std::unique_ptr<LocalHttpServer> server_;
  std::unique_ptr<HttpClient> client_;
};

ScriptedReply kept(std::string body) {
  return ScriptedReply{200, std::move(body), {}, "application/json", Ending::keep_open};
}

TEST_F(HttpKeepAlive, ConsecutiveRequestsShareOneConnection) {
  // The middle answer is larger than the read buffer a kept connection holds on to: the answer
  // after it is read whole all the same.
  const std::string large = "[" + std::string(std::size_t{200} * 1024, '7') + "]";
  for (bool tls : {false, true}) {
    serve(tls, {kept("[1]"), kept(large), kept("[3]")});
    for (const std::string& body : {std::string("[1]"), large, std::string("[3]")}) {
      auto response = send();
      ASSERT_TRUE(response) << tls << ' ' << response.error();
      EXPECT_EQ(response->body, body) << tls;
    }
    EXPECT_EQ(server_->accepted(), 1) << tls;
    EXPECT_EQ(server_->requests().size(), 3u) << tls;
    TearDown();
  }
}

TEST_F(HttpKeepAlive, EachRequestGoesToItsOwnAddress) {
  // The client reads each address once and keeps what it read: requests to many addresses of one
  // origin, more than it keeps, each reach their own target on the one kept connection, and an
  // address it cannot read is refused every time without anything being sent.
  serve(false, {kept("{}")});
  std::vector<std::string> sent;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      const std::string path =
          "/rest/v1/rpc/f" + std::to_string(i) + "?round=" + std::to_string(round);
      auto response = send("POST", path);
      ASSERT_TRUE(response) << path << ' ' << response.error();
      sent.push_back(path);
      if (i % 10 == 0) {
        auto refused = send("POST", "/a b");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "invalid address");
      }
    }
  }
  std::vector<std::string> seen;
  for (const auto& request : server_->requests())
    seen.push_back(request.target);
  EXPECT_EQ(seen, sent);
  EXPECT_EQ(server_->accepted(), 1);
}

TEST_F(HttpKeepAlive, TasksOnStrandsAndElsewhereShareTheKeptConnection) {
  // A connection opened by a task on a strand is bound to that strand; requests from the same
  // task, from another strand and from no strand all reuse it.
  for (bool tls : {false, true}) {
    serve(tls, {kept("[1]")});
    const boost::asio::any_io_executor first = boost::asio::make_strand(runtime_.io());
    const boost::asio::any_io_executor second = boost::asio::make_strand(runtime_.io());
    for (const auto& executor : {first, first, runtime_.executor(), second, first}) {
      auto response = send_from(executor);
      ASSERT_TRUE(response) << tls << ' ' << response.error();
      EXPECT_EQ(response->body, "[1]") << tls;
    }
    EXPECT_EQ(server_->accepted(), 1) << tls;
    TearDown();
  }
}

TEST_F(HttpKeepAlive, IdleLimitClosesTheConnection) {
  serve(false, {kept("{}")}, HttpReuseLimits{30s, 100});
  const auto start = clock_->now();
  ASSERT_TRUE(send());
  ASSERT_TRUE(clock_->wait_for_sleeper_until(start + 30s));
  clock_->advance(29s);
  ASSERT_TRUE(send());  // idle for 29 s: still used, and its idle time starts again
  clock_->advance(2s);  // the first idle period's limit passes; the connection's is not yet up
  // The closing task wakes at the first period's limit and waits again for the connection's own.
  ASSERT_TRUE(clock_->wait_for_sleeper_until(start + 59s));
  ASSERT_TRUE(send());
  EXPECT_EQ(server_->accepted(), 1);

  clock_->advance(30s);
  // The client closes the connection itself once it has been idle for the limit.
  ASSERT_TRUE(eventually([&] { return server_->open_connections() == 0; }));
  ASSERT_TRUE(send());
  EXPECT_EQ(server_->accepted(), 2);
}

TEST_F(HttpKeepAlive, RequestLimitEndsTheConnection) {
  serve(false, {kept("{}")}, HttpReuseLimits{30s, 2});
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(send()) << i;
  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 3u);
  // The second request is the connection's last and says so; the third opens another.
  EXPECT_EQ(seen[0].header("connection"), "");
  EXPECT_EQ(seen[1].header("connection"), "close");
  EXPECT_EQ(seen[2].header("connection"), "");
  EXPECT_EQ(server_->accepted(), 2);
}

TEST_F(HttpKeepAlive, RequestHeaderFields) {
  // The length is the client's to count, and whether the connection is kept its to announce: a
  // caller's close is honoured, and the connection is then not used again.
  struct Case {
    const char* name;
    const char* method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> lengths;  // every Content-Length field the server saw
    const char* connection;
    int connections_for_two;
  } cases[] = {
      {"a body", "POST", "{\"a\":1}", {}, {"7"}, "", 1},
      {"an empty POST", "POST", "", {}, {"0"}, "", 1},
      {"a GET", "GET", "", {}, {}, "", 1},
      {"the caller's length", "POST", "{}", {{"content-length", "99"}}, {"2"}, "", 1},
      {"the caller asks to close",
       "GET",
       "",
       {{"Connection", "keep-alive, Close"}},
       {},
       "close",
       2},
  };
  for (const auto& c : cases) {
    serve(false, {kept("ok")});
    auto request = post(server_->origin() + "/rest/v1/rpc/f");
    request.method = c.method;
    request.body = c.body;
    for (const auto& header : c.headers)
      request.headers.push_back(header);
    auto answer = boost::asio::co_spawn(runtime_.io(), client_->request(std::move(request)),
                                        boost::asio::use_future)
                      .get();
    ASSERT_TRUE(answer) << c.name << ' ' << answer.error();
    ASSERT_TRUE(send()) << c.name;
    const auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 2u) << c.name;
    std::vector<std::string> lengths;
    for (const auto& [name, value] : seen[0].headers) {
      if (name == "Content-Length" || name == "content-length")
        lengths.push_back(value);
    }
    EXPECT_EQ(seen[0].method, c.method) << c.name;
    EXPECT_EQ(seen[0].body, c.body) << c.name;
    EXPECT_EQ(lengths, c.lengths) << c.name;
    EXPECT_EQ(seen[0].header("connection"), c.connection) << c.name;
    EXPECT_EQ(seen[0].header("host"), server_->origin().substr(std::string("http://").size()))
        << c.name;
    EXPECT_EQ(seen[0].header("user-agent"), "Lornavi") << c.name;
    EXPECT_EQ(seen[0].header("apikey"), "sb_publishable_key") << c.name;
    EXPECT_EQ(server_->accepted(), c.connections_for_two) << c.name;
    TearDown();
  }
}

TEST_F(HttpKeepAlive, ConnectionIsNotReusedWhenTheAnswerSaysSoOrWasNotReadToItsEnd) {
  struct Case {
    const char* name;
    ScriptedReply first;
    std::size_t max_body;
    std::chrono::milliseconds timeout;
  } cases[] = {
      // The server keeps the connection open all the same.
      {"Connection: close", {200, "{}", {}, "application/json", Ending::announce_close}, 4096, 5s},
      {"body above the cap", kept(std::string(5000, 'x')), 4096, 5s},
      // The late answer would otherwise be read as the next request's.
      {"timed out before the answer",
       {200, "late", 400ms, "application/json", Ending::keep_open},
       4096,
       100ms},
  };
  for (const auto& c : cases) {
    serve(false, {kept("second")});
    server_->set_handler([first = c.first](const RecordedRequest& r) {
      return r.target == "/first" ? first : kept("second");
    });
    auto request = post(server_->origin() + "/first");
    request.max_body = c.max_body;
    request.total_timeout = c.timeout;
    (void)boost::asio::co_spawn(runtime_.io(), client_->request(std::move(request)),
                                boost::asio::use_future)
        .get();
    auto second = send();
    ASSERT_TRUE(second) << c.name << ": " << second.error();
    EXPECT_EQ(second->body, "second") << c.name;
    EXPECT_EQ(server_->accepted(), 2) << c.name;
    TearDown();
  }
}

TEST_F(HttpKeepAlive, TimeLimitOnAKeptConnectionEndsItAndIsNotSentAgain) {
  for (bool tls : {false, true}) {
    serve(tls, {kept("first"),
                {200, "late", 400ms, "application/json", Ending::keep_open},
                kept("third")});
    ASSERT_TRUE(send()) << tls;
    auto request = post(server_->origin() + "/rest/v1/rpc/f");
    request.total_timeout = 100ms;
    auto late = boost::asio::co_spawn(runtime_.io(), client_->request(std::move(request)),
                                      boost::asio::use_future)
                    .get();
    ASSERT_FALSE(late) << tls;
    EXPECT_EQ(late.error(), "timed out") << tls;
    EXPECT_EQ(server_->requests().size(), 2u) << tls;
    // The late answer is never read as the next request's.
    auto next = send();
    ASSERT_TRUE(next) << tls << ' ' << next.error();
    EXPECT_EQ(next->body, "third") << tls;
    EXPECT_EQ(server_->accepted(), 2) << tls;
    TearDown();
  }
}

TEST_F(HttpKeepAlive, EarlierRequestsLimitDoesNotEndALaterOne) {
  // The connection's timer, set for the first request's short limit, fires during the second
  // request, whose own limit is longer: the second request is answered on the same connection.
  // The connection is opened first under the default limit, so that the short limit covers one
  // exchange on it and not a connect and TLS handshake on a busy machine.
  for (bool tls : {false, true}) {
    serve(tls, {kept("open"),
                kept("first"),
                {200, "slow", 400ms, "application/json", Ending::keep_open},
                kept("3")});
    ASSERT_TRUE(send()) << tls;
    auto quick = post(server_->origin() + "/rest/v1/rpc/f");
    quick.total_timeout = 150ms;
    ASSERT_TRUE(boost::asio::co_spawn(runtime_.io(), client_->request(std::move(quick)),
                                      boost::asio::use_future)
                    .get())
        << tls;
    auto slow = post(server_->origin() + "/rest/v1/rpc/f");
    slow.total_timeout = 5s;
    auto answer = boost::asio::co_spawn(runtime_.io(), client_->request(std::move(slow)),
                                        boost::asio::use_future)
                      .get();
    ASSERT_TRUE(answer) << tls << ' ' << answer.error();
    EXPECT_EQ(answer->body, "slow") << tls;
    ASSERT_TRUE(send()) << tls;
    EXPECT_EQ(server_->accepted(), 1) << tls;
    TearDown();
  }
}

// When a request on a kept connection fails, it is sent again on a fresh connection only when
// the server cannot have received it.
TEST_F(HttpKeepAlive, SendsAgainOnlyWhatCannotHaveArrived) {
  enum class Idle { kept, closed, reset };
  struct Case {
    const char* name;
    Idle idle;  // what the server does with the connection after the first answer
    Ending second;
    const char* method;
    bool answered;
    int accepted;
    std::size_t received;  // requests the server read, the first included
  } cases[] = {
      {"closed while idle: sent on a fresh connection", Idle::closed, Ending::keep_open, "POST",
       true, 2, 2},
      {"reset while idle: sent on a fresh connection", Idle::reset, Ending::keep_open, "POST", true,
       2, 2},
      {"reset after the request was sent", Idle::kept, Ending::reset_unanswered, "POST", false, 1,
       2},
      {"closed after the request was sent", Idle::kept, Ending::close_unanswered, "POST", false, 1,
       2},
      {"answer cut short", Idle::kept, Ending::cut_answer, "POST", false, 1, 2},
      {"a GET, reset after it was sent", Idle::kept, Ending::reset_unanswered, "GET", false, 1, 2},
  };
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      auto second = kept("second");
      second.ending = c.second;
      serve(tls, {kept("first"), second, kept("third")});
      ASSERT_TRUE(send());
      if (c.idle != Idle::kept)
        server_->close_idle_connections(c.idle == Idle::reset);
      auto response = send(c.method);
      const std::string label = std::string(c.name) + (tls ? " (TLS)" : "");
      EXPECT_EQ(static_cast<bool>(response), c.answered) << label;
      if (response && c.answered) {
        EXPECT_EQ(response->body, "second") << label;
      }
      EXPECT_EQ(server_->accepted(), c.accepted) << label;
      EXPECT_EQ(server_->requests().size(), c.received) << label;
      // Whatever happened, the next request finds a working connection.
      auto next = send();
      EXPECT_TRUE(next) << label << ": " << (next ? "" : next.error());
      TearDown();
    }
  }
}

TEST_F(HttpKeepAlive, FreshConnectionFailingAfterTheRequestIsNotSentAgain) {
  serve(false, {{200, "", {}, "application/json", Ending::reset_unanswered}, kept("{}")});
  EXPECT_FALSE(send());
  EXPECT_EQ(server_->accepted(), 1);
  EXPECT_EQ(server_->requests().size(), 1u);
}

}  // namespace
}  // namespace lornavi::runtime
