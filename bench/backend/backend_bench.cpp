// Requests per second of a small database function (`lq_live_preferences`) at a fixed number of
// concurrent connections: through the gateway over HTTP keep-alive, and the same transaction sent
// directly over libpq (begin, claims and role, the call, commit). Prints both and their ratio.
#include <libpq-fe.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/backend/bench_support.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  std::string port;
  std::string key;
  std::string token;
  std::string claims;
  std::string conninfo;
  int connections = 64;
  double seconds = 5;
};

asio::awaitable<void> http_worker(const Options& o, Clock::time_point until,
                                  std::atomic<long>& done, std::atomic<long>& failed) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  if (co_await lornavi::bench::connect_to(stream, o.host, o.port)) {
    ++failed;
    co_return;
  }
  http::request<http::string_body> req{http::verb::post, "/rest/v1/rpc/lq_live_preferences", 11};
  req.set(http::field::host, o.host);
  req.set("apikey", o.key);
  req.set(http::field::authorization, "Bearer " + o.token);
  req.set(http::field::content_type, "application/json");
  req.body() = "{}";
  req.prepare_payload();
  beast::flat_buffer buffer;
  while (Clock::now() < until) {
    auto [wec, wn] = co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (wec)
      break;
    http::response<http::string_body> res;
    auto [rec, rn] =
        co_await http::async_read(stream, buffer, res, asio::as_tuple(asio::use_awaitable));
    (void)rn;
    if (rec)
      break;
    if (res.result_int() == 200 && res.body().find("soundEnabled") != std::string::npos) {
      ++done;
    } else {
      ++failed;
    }
  }
}

double run_gateway(const Options& o) {
  asio::io_context ioc;
  std::atomic<long> done{0}, failed{0};
  const auto start = Clock::now();
  const auto until =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (int i = 0; i < o.connections; ++i)
    asio::co_spawn(ioc, http_worker(o, until, done, failed), asio::detached);
  ioc.run();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed > 0)
    std::cerr << "gateway: " << failed << " failed requests\n";
  return static_cast<double>(done) / elapsed;
}

bool ok(PGresult* r) {
  const auto s = PQresultStatus(r);
  PQclear(r);
  return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
}

double run_direct(const Options& o) {
  std::atomic<long> done{0}, failed{0};
  const auto start = Clock::now();
  const auto until =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(o.connections));
  for (int i = 0; i < o.connections; ++i) {
    threads.emplace_back([&] {
      PGconn* c = PQconnectdb(o.conninfo.c_str());
      if (PQstatus(c) != CONNECTION_OK) {
        ++failed;
        PQfinish(c);
        return;
      }
      const char* params[2] = {o.claims.c_str(), "authenticated"};
      while (Clock::now() < until) {
        const bool good =
            ok(PQexec(c, "begin")) &&
            ok(PQexecParams(
                c,
                "select set_config('request.jwt.claims', $1, true), set_config('role', $2, true)",
                2, nullptr, params, nullptr, nullptr, 0)) &&
            ok(PQexec(c, "select to_json(public.\"lq_live_preferences\"())::text")) &&
            ok(PQexec(c, "commit"));
        if (good) {
          ++done;
        } else {
          ++failed;
          PQclear(PQexec(c, "rollback"));
        }
      }
      PQfinish(c);
    });
  }
  for (auto& t : threads)
    t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed > 0)
    std::cerr << "direct: " << failed << " failed calls\n";
  return static_cast<double>(done) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const lornavi::bench::BenchArgs args(argc, argv);
  if (!args.require({"--port", "--key", "--token", "--claims", "--db"},
                    "lornavi_bench_backend --port P --key K --token T --claims JSON --db CONNINFO "
                    "[--connections N] [--seconds S]"))
    return 2;
  Options o;
  o.port = args.text("--port");
  o.key = args.text("--key");
  o.token = args.text("--token");
  o.claims = args.text("--claims");
  o.conninfo = args.text("--db");
  o.connections = args.number("--connections", o.connections);
  o.seconds = args.real("--seconds", o.seconds);
  const double direct = run_direct(o);
  const double gateway = run_gateway(o);
  std::printf("function call, %d connections: direct libpq %.0f calls/s (baseline)\n",
              o.connections, direct);
  std::printf("function call, %d connections: gateway %.0f requests/s, ratio %.2f (goal >= 0.60)\n",
              o.connections, gateway, direct > 0 ? gateway / direct : 0.0);
  return 0;
}
