// Alert feed connection benchmark.
//
// A local TLS server stands in for the gateway: it answers the feed function with a page of ten
// alert rows and keeps connections open. Three figures, each the median of its requests after a
// warm-up, timed inside the requesting task; the floor and the poll are taken in turns, so that a
// shared machine's changing load falls on both alike:
//   floor  the feed request written and its answer read on a TLS connection opened and shaken
//          hands with once, by hand (the same verification and host name check);
//   poll   one whole feed poll of the shell (`alerts::alert_feed_poll`: the session read, the
//          feed request through the runtime's HTTP client, the rows walked), which finds the
//          connection of the previous poll kept (goal: at most 1.2 times the floor);
//   fresh  the same request on a fresh connection each time (`runtime::http_request`: connect,
//          TLS handshake, request, close), the cost every poll paid before connections were kept.
//
// The poll's ratio to the floor is taken in `--blocks` blocks of `--rounds` pairs each, one ratio
// of medians per block; the figure is the median of the blocks' ratios, printed with their lowest
// and highest, so that one disturbed stretch of a shared machine moves the spread, not the figure.
//
//   lornavi_bench_feed_connection [--rounds N] [--blocks N]
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_state.hpp"
#include "alerts/alert_wake.hpp"
#include "alerts/feed.hpp"
#include "framework/testing/test_platform.hpp"
#include "native_realtime/realtime_state.hpp"
#include "runtime/client_connect.hpp"
#include "runtime/http_client.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"
#include "runtime/testing/local_servers.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace lornavi;
using Steady = std::chrono::steady_clock;
using runtime::testing::Ending;
using runtime::testing::ScriptedReply;

constexpr const char* kFeedPath = "/rest/v1/rpc/lq_alert_feed";
constexpr const char* kKey = "sb_publishable_benchbenchbench";
constexpr const char* kToken = "access.token-bench";

std::string feed_page() {
  std::string rows = "[";
  for (int i = 0; i < 10; ++i) {
    if (i > 0)
      rows += ',';
    rows += R"({"id":"0f8fad5b-d9cb-469f-a165-7086772895)" + std::to_string(10 + i) +
            R"(","created_at":"2026-12-13T10:00:)" + std::to_string(10 + i) +
            R"(.000000+00:00","kind":"created","org_id":"6b1c7b0e-4a3f-4f7e-9a51-2d1f0c9e8a11",)"
            R"("resource_id":"5d2f0a7c-1b3e-4c6d-8e9f-0a1b2c3d4e5f"})";
  }
  return rows + "]";
}

double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

double since_us(Steady::time_point start) {
  return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
}

runtime::HttpRequest feed_request(const std::string& origin) {
  runtime::HttpRequest request;
  request.method = "POST";
  request.url = origin + kFeedPath;
  request.headers = {{"apikey", kKey},
                     {"Authorization", std::string("Bearer ") + kToken},
                     {"Content-Type", "application/json"}};
  request.body = "{}";
  request.max_body = std::size_t{4} * 1024 * 1024;
  return request;
}

// The floor: one TLS connection opened by hand, then the request written and its answer read on
// it, again and again.
struct FloorConnection {
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
  http::request<http::string_body> message;
};

asio::awaitable<std::shared_ptr<FloorConnection>> open_floor(std::string origin) {
  auto target = runtime::parse_connect_target(origin + kFeedPath, "https", "http");
  auto trust = runtime::system_tls_context();
  if (!target || !trust)
    throw std::runtime_error("bad origin or trust store");
  beast::tcp_stream tcp(co_await asio::this_coro::executor);
  const auto deadline = Steady::now() + std::chrono::seconds(10);
  if (auto failed = co_await runtime::connect_stream(tcp, *target, deadline))
    throw std::runtime_error("connect: " + *failed);
  auto floor = std::make_shared<FloorConnection>();
  floor->tls.emplace(std::move(tcp), **trust);
  auto& tls = *floor->tls;
  if (auto failed = co_await runtime::tls_client_handshake(tls, target->host))
    throw std::runtime_error(*failed);
  beast::get_lowest_layer(tls).expires_never();

  auto& message = floor->message;
  message = {http::verb::post, target->path, 11};
  message.set(http::field::host, target->host_header);
  message.set(http::field::user_agent, "Lornavi");
  message.set("apikey", kKey);
  message.set(http::field::authorization, std::string("Bearer ") + kToken);
  message.set(http::field::content_type, "application/json");
  message.body() = "{}";
  message.prepare_payload();
  co_return floor;
}

// One request on the floor's connection, timed.
asio::awaitable<double> floor_once(std::shared_ptr<FloorConnection> floor) {
  const auto start = Steady::now();
  co_await http::async_write(*floor->tls, floor->message, asio::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::size_t{4} * 1024 * 1024);
  co_await http::async_read(*floor->tls, buffer, parser, asio::use_awaitable);
  if (parser.get().result_int() != 200)
    throw std::runtime_error("floor: unexpected answer");
  co_return since_us(start);
}

asio::awaitable<std::vector<double>> floor_samples(std::string origin, int warm, int rounds) {
  auto floor = co_await open_floor(std::move(origin));
  std::vector<double> samples;
  for (int i = 0; i < warm + rounds; ++i) {
    const double us = co_await floor_once(floor);
    if (i >= warm)
      samples.push_back(us);
  }
  co_return samples;
}

struct Paired {
  std::vector<double> floor;
  std::vector<double> poll;
};

// The floor and the poll taken in turns, so that both see the same load on the machine: a run
// of each after the other would compare two different moments of a shared machine. Runs on the
// feed's strand, where the poll runs as in the shell; each floor request is sent from the
// runtime's executor, as the floor alone is, and the hop there and back is not timed.
asio::awaitable<Paired> paired_samples(asio::any_io_executor floor_executor,
                                       std::shared_ptr<FloorConnection> floor,
                                       framework::AppHandle app, alerts::FeedSettings settings,
                                       int warm, int rounds) {
  Paired paired;
  for (int i = 0; i < warm + rounds; ++i) {
    double floor_us = 0;
    double poll_us = 0;
    // Each goes first every other time.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (i % 2 == 0)) {
        floor_us = co_await asio::co_spawn(floor_executor, floor_once(floor), asio::use_awaitable);
      } else {
        const auto start = Steady::now();
        co_await alerts::alert_feed_poll(app, settings);
        poll_us = since_us(start);
      }
    }
    if (i >= warm) {
      paired.floor.push_back(floor_us);
      paired.poll.push_back(poll_us);
    }
  }
  co_return paired;
}

asio::awaitable<std::vector<double>> poll_samples(framework::AppHandle app,
                                                  alerts::FeedSettings settings, int warm,
                                                  int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < warm + rounds; ++i) {
    const auto start = Steady::now();
    co_await alerts::alert_feed_poll(app, settings);
    if (i >= warm)
      samples.push_back(since_us(start));
  }
  co_return samples;
}

asio::awaitable<std::vector<double>> fresh_samples(std::string origin, int warm, int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < warm + rounds; ++i) {
    const auto start = Steady::now();
    auto response = co_await runtime::http_request(feed_request(origin));
    if (!response || response->status != 200)
      throw std::runtime_error("fresh: " + (response ? std::string("status") : response.error()));
    if (i >= warm)
      samples.push_back(since_us(start));
  }
  co_return samples;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 400;
  int blocks = 9;
  // `--phase floor|poll|fresh` measures one figure alone, e.g. to profile it.
  std::string phase = "all";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--blocks")
      blocks = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--phase")
      phase = argv[i + 1];
  }
  const int warm = std::max(10, rounds / 10);

  // The server's certificate comes from an authority of its own, which the client's store holds.
  const auto authority = runtime::testing::make_test_authority();
  const auto folder =
      std::filesystem::temp_directory_path() / ("lornavi-feed-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "authority.pem") << authority.certificate_pem;
  ::setenv("SSL_CERT_FILE", (folder / "authority.pem").c_str(), 1);

  const std::string page = feed_page();
  runtime::testing::LocalHttpServer server(
      [&](const runtime::testing::RecordedRequest& request) {
        if (request.target != kFeedPath)
          return ScriptedReply{404, "{}"};
        // A request that asks to close (the fresh connections) is answered so.
        const bool closing = request.header("connection") == "close";
        return ScriptedReply{
            200, page, {}, "application/json", closing ? Ending::close : Ending::keep_open};
      },
      runtime::testing::server_tls_context(runtime::testing::issue_test_certificate(authority)));

  namespace ft = framework::testing;
  auto made = ft::make_app(ft::minimal_context(), [](framework::Builder& b) {
    b.manage<runtime::Locked<alerts::AlertState>>();
    b.manage<alerts::AlertWake>();
    b.manage<native_realtime::RealtimeState>();
  });
  if (!made) {
    std::cerr << "application: " << made.error() << '\n';
    return 1;
  }
  made->start();
  auto app = made->app;
  {
    alerts::AlertSession session;
    session.user_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    session.access_token = kToken;
    session.refresh_token = "refresh-bench";
    session.expires_at = 4102444800;  // far ahead: no refresh in these polls
    session.publishable_key = kKey;
    session.language = "en";
    app.state<runtime::Locked<alerts::AlertState>>().lock()->session = session;
  }
  alerts::FeedSettings settings;
  settings.origin = server.origin();

  auto& io = app.runtime().io();
  int status = 0;
  try {
    const auto runs = [&](const char* name) { return phase == "all" || phase == name; };
    double floor_us = 1;
    double poll_us = 1;
    double ratio = 1;
    std::vector<double> block_ratios;
    int poll_connections = 0;
    int polls = warm + rounds;
    // The feed task runs on a strand of its own (as the shell starts it), where the client keeps
    // its connection.
    const auto feed_strand = asio::make_strand(io);
    if (phase == "all") {
      auto floor = asio::co_spawn(io, open_floor(server.origin()), asio::use_future).get();
      const int accepted_before_polls = server.accepted();
      std::vector<double> all_floor;
      std::vector<double> all_poll;
      for (int block = 0; block < blocks; ++block) {
        // Only the first block warms up: the connection and the caches stay warm after it.
        auto paired = asio::co_spawn(feed_strand,
                                     paired_samples(io.get_executor(), floor, app, settings,
                                                    block == 0 ? warm : 0, rounds),
                                     asio::use_future)
                          .get();
        block_ratios.push_back(median_us(paired.poll) / median_us(paired.floor));
        all_floor.insert(all_floor.end(), paired.floor.begin(), paired.floor.end());
        all_poll.insert(all_poll.end(), paired.poll.begin(), paired.poll.end());
      }
      poll_connections = server.accepted() - accepted_before_polls;
      polls = warm + blocks * rounds;
      floor_us = median_us(std::move(all_floor));
      poll_us = median_us(std::move(all_poll));
      ratio = median_us(block_ratios);
    } else if (phase == "floor") {
      floor_us = median_us(
          asio::co_spawn(io, floor_samples(server.origin(), warm, rounds), asio::use_future).get());
    } else if (phase == "poll") {
      const int accepted_before_polls = server.accepted();
      poll_us = median_us(
          asio::co_spawn(feed_strand, poll_samples(app, settings, warm, rounds), asio::use_future)
              .get());
      poll_connections = server.accepted() - accepted_before_polls;
    }
    const double fresh_us =
        runs("fresh") ? median_us(asio::co_spawn(io, fresh_samples(server.origin(), warm, rounds),
                                                 asio::use_future)
                                      .get())
                      : 1;

    if (phase != "all")
      ratio = poll_us / floor_us;
    const int measured = phase == "all" ? blocks * rounds : rounds;
    std::printf("alert feed over TLS, median of %d requests each%s\n", measured,
                phase == "all" ? " (floor and poll taken in turns)" : "");
    std::printf("  request on an open connection (floor)  %9.1f us\n", floor_us);
    // The client ends a connection after its request limit, so a long run opens one connection
    // per that many polls; the handshake of each lands in the slow tail, not in the median.
    std::printf(
        "  feed poll, kept connection             %9.1f us  %.2fx floor  (goal <= 1.20; "
        "%d connection%s for %d polls, at most %u requests each)\n",
        poll_us, ratio, poll_connections, poll_connections == 1 ? "" : "s", polls,
        runtime::HttpReuseLimits{}.requests);
    if (!block_ratios.empty()) {
      std::sort(block_ratios.begin(), block_ratios.end());
      std::printf("    ratio: median of %zu blocks of %d pairs %.3f, lowest %.3f, highest %.3f\n",
                  block_ratios.size(), rounds, ratio, block_ratios.front(), block_ratios.back());
    }
    std::printf("  fresh connection per request (before)  %9.1f us  %.2fx floor\n", fresh_us,
                fresh_us / floor_us);
    if (ratio > 1.2) {
      std::printf("  goal missed\n");
      status = 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "benchmark failed: " << e.what() << '\n';
    status = 1;
  }
  app.runtime().shutdown();
  std::filesystem::remove_all(folder);
  return status;
}
