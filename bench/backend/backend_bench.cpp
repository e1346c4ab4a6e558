// Requests per second of a small database function (`lq_live_preferences`) at a fixed number of
// concurrent connections: through the gateway over HTTP keep-alive, and the same transaction sent
// directly over libpq (begin, claims and role, the call, commit), once as four round trips and
// once pipelined into one. The pipelined figure is the floor the gateway is measured against: it
// is the least any client of libpq pays for the same statements. Prints each with its ratio.
//
// With `--read PATH --read-sql SQL --read-db CONNINFO --expect TEXT --label TEXT` it measures a
// relation read instead: GET PATH through the gateway as the signed-in user (under the access
// rules), against SQL sent as one statement over libpq by a role that no access rule applies to.
// With `--read-body JSON` as well the read is a POST of that body (a function called over RPC).
// Beside that floor it prints a second one, the prescribed steps: the statement the gateway sends
// for the request (made by the gateway's own query builder), as the user under the access rules,
// sent by a bare libpq client as the gateway sends it (begin, claims and role, the statement,
// commit, in one round trip, the statements prepared once per connection); the gateway's figure
// against it is what the gateway itself costs, apart from the access rules' cost.
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "backend/gateway/query.hpp"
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
  // The request each gateway connection repeats and a text its answer must hold.
  http::verb method = http::verb::post;
  std::string target = "/rest/v1/rpc/lq_live_preferences";
  std::string body = "{}";
  std::string expect = "soundEnabled";
};

// Calls and time of one way of calling, summed over its slices.
struct Tally {
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  double seconds = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(done) / seconds : 0.0; }
};

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

asio::awaitable<void> http_worker(const Options& o, beast::tcp_stream& stream,
                                  Clock::time_point until, Tally& tally) {
  http::request<http::string_body> req{o.method, o.target, 11};
  req.set(http::field::host, o.host);
  req.set("apikey", o.key);
  req.set(http::field::authorization, "Bearer " + o.token);
  if (o.method == http::verb::post) {
    req.set(http::field::content_type, "application/json");
    req.body() = o.body;
  }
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
    if (res.result_int() == 200 && res.body().find(o.expect) != std::string::npos) {
      ++tally.done;
    } else {
      ++tally.failed;
    }
  }
}

// Keep-alive connections to the gateway, opened once and driven by a few threads, each with an
// event loop and a share of the connections of its own (an HTTP client needs no thread per
// connection; one thread alone, or one loop shared by all, would be the bottleneck itself).
class HttpClients {
 public:
  explicit HttpClients(const Options& o) : o_(o) {
    const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i)
      loops_.push_back(std::make_unique<asio::io_context>(1));
    streams_.reserve(static_cast<std::size_t>(o.connections));
    for (int i = 0; i < o.connections; ++i)
      streams_.emplace_back(*loops_[static_cast<std::size_t>(i) % loops_.size()]);
    for (auto& s : streams_) {
      asio::co_spawn(
          s.get_executor(),
          [&]() -> asio::awaitable<void> {
            if (co_await lornavi::bench::connect_to(s, o_.host, o_.port))
              ++connect_failures_;
          },
          asio::detached);
    }
    run_all();
  }
  bool ready() const { return connect_failures_ == 0; }

  void slice(double seconds, Tally& tally) {
    const auto start = Clock::now();
    const auto until = after(seconds);
    for (auto& s : streams_)
      asio::co_spawn(s.get_executor(), http_worker(o_, s, until, tally), asio::detached);
    run_all();
    tally.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  void run_all() {
    std::vector<std::thread> threads;
    for (auto& loop : loops_) {
      loop->restart();
      threads.emplace_back([&loop] { loop->run(); });
    }
    for (auto& t : threads)
      t.join();
  }

  const Options& o_;
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<beast::tcp_stream> streams_;
  std::atomic<int> connect_failures_{0};
};

bool ok(PGresult* r) {
  const auto s = PQresultStatus(r);
  PQclear(r);
  return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
}

// libpq connections, opened once; a slice runs `call` on each in a thread of its own (libpq
// blocks) until the time is up. `call` answers false for a failed call.
class LibpqClients {
 public:
  explicit LibpqClients(const Options& o) {
    for (int i = 0; i < o.connections; ++i) {
      PGconn* c = PQconnectdb(o.conninfo.c_str());
      conns_.push_back(c);
      if (PQstatus(c) != CONNECTION_OK)
        std::cerr << "libpq: " << PQerrorMessage(c);
    }
  }
  ~LibpqClients() {
    for (PGconn* c : conns_)
      PQfinish(c);
  }
  LibpqClients(const LibpqClients&) = delete;
  LibpqClients& operator=(const LibpqClients&) = delete;
  bool ready() const {
    for (PGconn* c : conns_)
      if (PQstatus(c) != CONNECTION_OK)
        return false;
    return true;
  }
  // Runs `step` on each connection; false when it fails on one.
  template <class Step>
  bool each(Step step) {
    for (PGconn* c : conns_)
      if (!step(c))
        return false;
    return true;
  }

  template <class Call>
  void slice(double seconds, Tally& tally, Call call) {
    const auto start = Clock::now();
    const auto until = after(seconds);
    std::vector<std::thread> threads;
    threads.reserve(conns_.size());
    for (PGconn* c : conns_) {
      threads.emplace_back([&, c] {
        while (Clock::now() < until) {
          if (call(c))
            ++tally.done;
          else
            ++tally.failed;
        }
      });
    }
    for (auto& t : threads)
      t.join();
    tally.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  std::vector<PGconn*> conns_;
};

constexpr const char* kSetClaims =
    "select set_config('request.jwt.claims', $1, true), set_config('role', $2, true)";
constexpr const char* kCall = "select to_json(public.\"lq_live_preferences\"())::text";

// One round trip per statement, as a plain libpq client writes it.
bool call_direct(PGconn* c, const char* const* params) {
  const bool good = ok(PQexec(c, "begin")) &&
                    ok(PQexecParams(c, kSetClaims, 2, nullptr, params, nullptr, nullptr, 0)) &&
                    ok(PQexec(c, kCall)) && ok(PQexec(c, "commit"));
  if (!good)
    PQclear(PQexec(c, "rollback"));
  return good;
}

// The same four statements in one round trip (libpq's pipeline mode): the floor.
bool call_pipelined(PGconn* c, const char* const* params) {
  if (PQenterPipelineMode(c) != 1)
    return false;
  const bool sent =
      PQsendQueryParams(c, "begin", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      PQsendQueryParams(c, kSetClaims, 2, nullptr, params, nullptr, nullptr, 0) == 1 &&
      PQsendQueryParams(c, kCall, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      PQsendQueryParams(c, "commit", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      PQpipelineSync(c) == 1;
  bool good = sent;
  if (sent) {
    // Four statements, each a result and a terminating null, then the sync.
    for (int i = 0; i < 4; ++i) {
      good = ok(PQgetResult(c)) && good;
      PQclear(PQgetResult(c));
    }
    PGresult* sync = PQgetResult(c);
    good = good && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
  }
  PQexitPipelineMode(c);
  if (PQtransactionStatus(c) != PQTRANS_IDLE)
    PQclear(PQexec(c, "rollback"));
  return good;
}

// The statement the gateway sends for a read: a table read as its query builder makes it, or a
// function's call with the body's values as its named arguments (types left to the server, which
// takes them from the function), answering JSON as text. Empty when the target is neither.
lornavi::gateway::SqlStatement gateway_statement(std::string_view target, const std::string& body) {
  namespace gw = lornavi::gateway;
  constexpr std::string_view kRest = "/rest/v1/";
  if (!target.starts_with(kRest))
    return {};
  target.remove_prefix(kRest.size());
  if (body.empty()) {
    const auto q = target.find('?');
    const auto params =
        gw::parse_query_string(q == std::string_view::npos ? "" : target.substr(q + 1));
    if (!params)
      return {};
    auto built = gw::build_read(target.substr(0, q), *params, std::nullopt);
    return built ? std::move(*built) : gw::SqlStatement{};
  }
  constexpr std::string_view kRpc = "rpc/";
  if (!target.starts_with(kRpc))
    return {};
  const auto args = boost::json::parse(body);
  gw::SqlStatement out;
  out.sql = "select (public.\"" + std::string(target.substr(kRpc.size())) + "\"(";
  for (const auto& kv : args.as_object()) {
    out.params.push_back(kv.value().is_string() ? std::string(kv.value().as_string())
                                                : boost::json::serialize(kv.value()));
    out.sql += (out.params.size() > 1 ? ", \"" : "\"") + std::string(kv.key()) + "\" := $" +
               std::to_string(out.params.size());
  }
  out.sql += "))::text";
  return out;
}

// A relation read (or a reading function's RPC) through the gateway against the same SELECT over
// libpq without access rules, taking turns in slices after an uncounted warm-up. Answers the
// ratio.
int run_read(const lornavi::bench::BenchArgs& args, Options o) {
  o.body = args.text("--read-body");
  o.method = o.body.empty() ? http::verb::get : http::verb::post;
  o.target = args.text("--read");
  o.expect = args.text("--expect");
  Options as_gateway = o;
  o.conninfo = args.text("--read-db");
  const std::string sql = args.text("--read-sql");
  const std::string label = args.text("--label", "read");
  const auto statement = gateway_statement(o.target, o.body);
  if (statement.sql.empty()) {
    std::cerr << "lornavi_bench_backend: " << o.target << " is no read the gateway knows\n";
    return 2;
  }
  LibpqClients db(o);
  LibpqClients steps_db(as_gateway);
  HttpClients gateway(o);
  if (!db.ready() || !steps_db.ready() || !gateway.ready()) {
    std::cerr << "lornavi_bench_backend: cannot open " << o.connections << " connections\n";
    return 1;
  }
  // The statement names what only the request role may use: prepared in that role.
  const char* caller[2] = {o.claims.c_str(), "authenticated"};
  if (!steps_db.each([&](PGconn* c) {
        const bool good = ok(PQprepare(c, "claims", kSetClaims, 2, nullptr)) &&
                          ok(PQexec(c, "begin")) &&
                          ok(PQexecPrepared(c, "claims", 2, caller, nullptr, nullptr, 0)) &&
                          ok(PQprepare(c, "statement", statement.sql.c_str(), 0, nullptr)) &&
                          ok(PQexec(c, "commit"));
        if (!good)
          std::cerr << PQerrorMessage(c);
        return good;
      })) {
    std::cerr << "lornavi_bench_backend: cannot prepare " << statement.sql << '\n';
    return 1;
  }
  std::vector<const char*> values;
  values.reserve(statement.params.size());
  for (const auto& v : statement.params)
    values.push_back(v.c_str());
  const auto steps = [&](PGconn* c) {
    if (PQenterPipelineMode(c) != 1)
      return false;
    bool good = PQsendQueryParams(c, "begin", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                PQsendQueryPrepared(c, "claims", 2, caller, nullptr, nullptr, 0) == 1 &&
                PQsendQueryPrepared(c, "statement", static_cast<int>(values.size()), values.data(),
                                    nullptr, nullptr, 0) == 1 &&
                PQsendQueryParams(c, "commit", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                PQpipelineSync(c) == 1;
    for (int i = 0; good && i < 4; ++i) {
      PGresult* r = PQgetResult(c);
      if (i == 2)
        good = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
               std::string_view(PQgetvalue(r, 0, PQnfields(r) - 1)).find(o.expect) !=
                   std::string_view::npos;
      good = ok(r) && good;
      PQclear(PQgetResult(c));
    }
    if (good) {
      PGresult* sync = PQgetResult(c);
      good = PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
      PQclear(sync);
    }
    PQexitPipelineMode(c);
    if (PQtransactionStatus(c) != PQTRANS_IDLE)
      PQclear(PQexec(c, "rollback"));
    return good;
  };
  const auto select = [&](PGconn* c) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool good = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
                      std::string_view(PQgetvalue(r, 0, PQnfields(r) - 1)).find(o.expect) !=
                          std::string_view::npos;
    PQclear(r);
    return good;
  };
  {
    Tally warm_up;
    gateway.slice(0.3, warm_up);
    db.slice(0.3, warm_up, select);
    steps_db.slice(0.3, warm_up, steps);
  }
  Tally direct, prescribed, through_gateway;
  constexpr double kSlice = 0.5;
  const int rounds = std::max(1, static_cast<int>(std::lround(o.seconds / kSlice)));
  // The three take turns in a rotating order, so that a machine whose load changes during the run
  // weighs on each alike.
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      switch ((r + k) % 3) {
        case 0:
          db.slice(kSlice, direct, select);
          break;
        case 1:
          steps_db.slice(kSlice, prescribed, steps);
          break;
        default:
          gateway.slice(kSlice, through_gateway);
      }
    }
  }
  for (const auto& [name, t] : {std::pair<const char*, const Tally*>{"libpq", &direct},
                                {"prescribed steps", &prescribed},
                                {"gateway", &through_gateway}})
    if (t->failed > 0)
      std::cerr << label << ", " << name << ": " << t->failed << " failed reads\n";
  const double ratio = direct.rate() > 0 ? through_gateway.rate() / direct.rate() : 0.0;
  std::printf(
      "%s, %d connections: gateway %.0f requests/s under the access rules, libpq %.0f "
      "selects/s without them, ratio %.2f (goal >= 0.60) %s\n",
      label.c_str(), o.connections, through_gateway.rate(), direct.rate(), ratio,
      ratio >= 0.6 ? "ok" : "UNDER");
  std::printf(
      "%s, %d connections: the prescribed steps (the gateway's statement under the access rules, "
      "begin, claims and role, commit in one round trip over libpq) %.0f/s, %.2f of the libpq "
      "select; the gateway %.2f of them\n",
      label.c_str(), o.connections, prescribed.rate(),
      direct.rate() > 0 ? prescribed.rate() / direct.rate() : 0.0,
      prescribed.rate() > 0 ? through_gateway.rate() / prescribed.rate() : 0.0);
  return through_gateway.failed == 0 && direct.failed == 0 && prescribed.failed == 0 ? 0 : 1;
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
  if (!args.text("--read").empty())
    return run_read(args, o);
  LibpqClients db(o);
  HttpClients gateway(o);
  if (!db.ready() || !gateway.ready()) {
    std::cerr << "lornavi_bench_backend: cannot open " << o.connections << " connections\n";
    return 1;
  }
  // The three ways take turns in short slices, in a rotating order, so that a machine whose load
  // changes during the run weighs on each alike.
  const char* params[2] = {o.claims.c_str(), "authenticated"};
  // The gateway opens its database connections on first use: one slice of each way, uncounted,
  // so that no figure includes connecting.
  {
    Tally warm_up;
    gateway.slice(0.3, warm_up);
    db.slice(0.3, warm_up, [&](PGconn* c) { return call_pipelined(c, params); });
  }
  Tally pipelined, direct, through_gateway;
  constexpr double kSlice = 0.5;
  const int rounds = std::max(1, static_cast<int>(std::lround(o.seconds / kSlice)));
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      switch ((r + k) % 3) {
        case 0:
          db.slice(kSlice, pipelined, [&](PGconn* c) { return call_pipelined(c, params); });
          break;
        case 1:
          db.slice(kSlice, direct, [&](PGconn* c) { return call_direct(c, params); });
          break;
        default:
          gateway.slice(kSlice, through_gateway);
      }
    }
  }
  for (const auto& [label, t] : {std::pair<const char*, const Tally*>{"pipelined", &pipelined},
                                 {"direct", &direct},
                                 {"gateway", &through_gateway}})
    if (t->failed > 0)
      std::cerr << label << ": " << t->failed << " failed calls\n";
  const double floor = pipelined.rate();
  const auto ratio = [&](double v) { return floor > 0 ? v / floor : 0.0; };
  std::printf("function call, %d connections: pipelined libpq %.0f calls/s (baseline)\n",
              o.connections, floor);
  std::printf(
      "function call, %d connections: direct libpq, a round trip per statement %.0f "
      "calls/s, ratio %.2f\n",
      o.connections, direct.rate(), ratio(direct.rate()));
  std::printf(
      "function call, %d connections: gateway %.0f requests/s, ratio %.2f (goal >= 0.60), "
      "%.2f of direct\n",
      o.connections, through_gateway.rate(), ratio(through_gateway.rate()),
      direct.rate() > 0 ? through_gateway.rate() / direct.rate() : 0.0);
  return 0;
}
