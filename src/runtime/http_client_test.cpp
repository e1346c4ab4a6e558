#include "runtime/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/testing/local_servers.hpp"
#include "runtime/testing/run_task.hpp"

namespace lornavi::runtime {
namespace {

using namespace std::chrono_literals;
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

}  // namespace
}  // namespace lornavi::runtime
