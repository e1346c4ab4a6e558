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
//
// With `--scale PORT2` it measures how the same function call scales out: through one gateway
// (every connection on `--port`) against two (the connections taken by the two ports in turn, as
// a load balancer deals them), and beside it what the cluster itself allows: the same pipelined
// transaction from one libpq client against two, a client being one thread that drives its share
// of the connections through one event loop, as a gateway's network thread does. The concurrency
// is the same on every side; `--rounds N` rounds, the sides of each pair taking turns first, each
// printed with the load average. With `--gateway-pids P1,P2 --cluster-pid POSTMASTER` it prints
// where the CPU time of the gateway sides went as well.
#include <arpa/inet.h>
#include <dirent.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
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
  std::string port2;  // the second gateway, with --scale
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
    } else if (++tally.failed == 1) {
      std::cerr << "the gateway answered " << res.result_int() << ": " << res.body().substr(0, 300)
                << '\n';
    }
  }
}

// Keep-alive connections to the gateway, opened once and driven by a few threads, each with an
// event loop and a share of the connections of its own (an HTTP client needs no thread per
// connection; one thread alone, or one loop shared by all, would be the bottleneck itself).
class HttpClients {
 public:
  // Connection i goes to ports[i mod n]: with two gateways, each gets every other connection.
  explicit HttpClients(const Options& o) : HttpClients(o, {o.port}) {}
  HttpClients(const Options& o, const std::vector<std::string>& ports) : o_(o) {
    const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i)
      loops_.push_back(std::make_unique<asio::io_context>(1));
    streams_.reserve(static_cast<std::size_t>(o.connections));
    for (int i = 0; i < o.connections; ++i)
      streams_.emplace_back(*loops_[static_cast<std::size_t>(i) % loops_.size()]);
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      auto& s = streams_[i];
      const std::string& port = ports[i % ports.size()];
      asio::co_spawn(
          s.get_executor(),
          [&]() -> asio::awaitable<void> {
            if (co_await lornavi::bench::connect_to(s, o_.host, port))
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

// One slice of blocking clients: a thread for each connection calls `call` on it until the time
// is up, counting what it answers (true: done, false: failed).
template <class Connections, class Call>
void slice_threads(Connections& connections, double seconds, Tally& tally, Call call) {
  const auto start = Clock::now();
  const auto until = after(seconds);
  std::vector<std::thread> threads;
  threads.reserve(connections.size());
  for (auto& c : connections)
    threads.emplace_back([&] {
      while (Clock::now() < until) {
        if (call(c))
          ++tally.done;
        else
          ++tally.failed;
      }
    });
  for (auto& t : threads)
    t.join();
  tally.seconds += std::chrono::duration<double>(Clock::now() - start).count();
}

// Keep-alive connections to the gateway, each driven by a thread of its own with blocking
// socket calls, as the libpq floors drive theirs: the client side of both figures alike.
class BlockingHttpClients {
 public:
  explicit BlockingHttpClients(const Options& o) : o_(o) {
    request_ = std::string(http::to_string(o.method)) + ' ' + o.target +
               " HTTP/1.1\r\nHost: " + o.host + "\r\napikey: " + o.key +
               "\r\nAuthorization: Bearer " + o.token + "\r\n";
    if (o.method == http::verb::post)
      request_ +=
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(o.body.size()) +
          "\r\n\r\n" + o.body;
    else
      request_ += "\r\n";
    for (int i = 0; i < o.connections; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(o.port)));
      ::inet_pton(AF_INET, o.host.c_str(), &addr.sin_addr);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        ++connect_failures_;
      fds_.push_back(fd);
    }
  }
  ~BlockingHttpClients() {
    for (int fd : fds_)
      ::close(fd);
  }
  BlockingHttpClients(const BlockingHttpClients&) = delete;
  BlockingHttpClients& operator=(const BlockingHttpClients&) = delete;
  bool ready() const { return connect_failures_ == 0; }

  void slice(double seconds, Tally& tally) {
    slice_threads(fds_, seconds, tally, [this](int fd) {
      thread_local std::string in;
      return exchange(fd, in);
    });
  }

 private:
  // One request and its answer; true when it was a 200 holding the expected text.
  bool exchange(int fd, std::string& in) {
    if (::send(fd, request_.data(), request_.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request_.size()))
      return false;
    in.clear();
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0)
        return false;
      in.append(chunk, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = in.find("\r\n\r\n");
        if (head_end == std::string::npos)
          continue;
        const auto at = in.find("Content-Length: ");
        if (at == std::string::npos || at > head_end)
          return false;
        length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
      }
      if (in.size() >= head_end + 4 + length)
        break;
    }
    const bool good =
        in.starts_with("HTTP/1.1 200") &&
        std::string_view(in).substr(head_end + 4).find(o_.expect) != std::string_view::npos;
    if (!good && first_failure_.exchange(false))
      std::cerr << "the gateway answered: " << in.substr(0, 300) << '\n';
    return good;
  }

  const Options& o_;
  std::string request_;
  std::vector<int> fds_;
  int connect_failures_ = 0;
  std::atomic<bool> first_failure_{true};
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
    slice_threads(conns_, seconds, tally, call);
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

// The machine's load average over one, five and fifteen minutes, as /proc/loadavg gives it.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Where the CPU time of a scaling measurement goes: the gateways, the cluster (its postmaster
// and every server process under it), this client, and the machine as a whole, in seconds.
struct CpuTimes {
  double gateways = 0;
  double cluster = 0;
  double client = 0;
  double machine = 0;
  double wall = 0;
};

// User and system time of a process and its threads, and its parent, from /proc/<pid>/stat.
bool process_times(int pid, double& seconds, int& parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos)
    return false;
  // The fields after the command's name, from the state (third field) on.
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; f.size() < 13 && fields >> w;)
    f.push_back(w);
  if (f.size() < 13)
    return false;
  parent = std::atoi(f[1].c_str());
  seconds = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) /
            static_cast<double>(::sysconf(_SC_CLK_TCK));
  return true;
}

class CpuProbe {
 public:
  CpuProbe(std::vector<int> gateways, int postmaster)
      : gateways_(std::move(gateways)), postmaster_(postmaster) {}
  bool on() const { return !gateways_.empty() && postmaster_ > 0; }

  CpuTimes now() const {
    CpuTimes t;
    int parent = 0;
    double s = 0;
    for (const int pid : gateways_)
      if (process_times(pid, s, parent))
        t.gateways += s;
    // The postmaster and its children: the server processes of every connection.
    if (DIR* proc = ::opendir("/proc")) {
      while (const dirent* e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid > 0 && process_times(pid, s, parent) &&
            (pid == postmaster_ || parent == postmaster_))
          t.cluster += s;
      }
      ::closedir(proc);
    }
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    const auto seconds = [](const timeval& v) {
      return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
    };
    t.client = seconds(self.ru_utime) + seconds(self.ru_stime);
    // Every core's busy time: all but idle and waiting for input and output.
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    double total = 0, idle = 0;
    for (int i = 0; i < 8; ++i) {
      double v = 0;
      stat >> v;
      total += v;
      if (i == 3 || i == 4)
        idle += v;
    }
    t.machine = (total - idle) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    t.wall = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    return t;
  }

  // Runs `measure` and adds the CPU time it took to `sum`.
  template <class Measure>
  void around(CpuTimes& sum, Measure measure) const {
    if (!on()) {
      measure();
      return;
    }
    const CpuTimes before = now();
    measure();
    const CpuTimes after = now();
    sum.gateways += after.gateways - before.gateways;
    sum.cluster += after.cluster - before.cluster;
    sum.client += after.client - before.client;
    sum.machine += after.machine - before.machine;
    sum.wall += after.wall - before.wall;
  }

 private:
  std::vector<int> gateways_;
  int postmaster_;
};

// One thread of a libpq client, as a gateway's network thread is one: it keeps a transaction in
// flight on each of its connections, pipelined in one round trip, and waits on all of them at
// once through poll().
class PipelinedClient {
 public:
  // Drives the given connections, which stay open after it (both sides use the same ones: the
  // cluster's connection slots are shared with the gateways').
  explicit PipelinedClient(const std::vector<PGconn*>& conns) {
    for (PGconn* c : conns)
      conns_.push_back({c});
  }

  // Runs until `until`, then lets the transactions in flight finish; false if a connection broke.
  bool run(Clock::time_point until, const char* const* params, Tally& tally) {
    for (auto& s : conns_)
      if (!send(s, params))
        return false;
    std::vector<pollfd> fds(conns_.size());
    for (;;) {
      std::size_t busy = 0;
      for (std::size_t i = 0; i < conns_.size(); ++i) {
        auto& s = conns_[i];
        fds[i] = {PQsocket(s.conn), 0, 0};
        if (!s.in_flight)
          continue;
        ++busy;
        fds[i].events = POLLIN;
        if (s.flushing)
          fds[i].events |= POLLOUT;
      }
      if (busy == 0)
        return true;
      if (::poll(fds.data(), fds.size(), 5000) <= 0)
        return false;
      const bool more = Clock::now() < until;
      for (std::size_t i = 0; i < conns_.size(); ++i) {
        auto& s = conns_[i];
        if (fds[i].revents == 0 || !s.in_flight)
          continue;
        if ((fds[i].revents & POLLOUT) != 0) {
          const int f = PQflush(s.conn);
          if (f < 0)
            return false;
          s.flushing = f == 1;
        }
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0)
          continue;
        if (PQconsumeInput(s.conn) != 1)
          return false;
        if (!take(s))
          continue;
        if (s.good)
          ++tally.done;
        else if (++tally.failed == 1)
          std::cerr << "libpq: " << PQerrorMessage(s.conn);
        if (more && !send(s, params))
          return false;
      }
    }
  }

 private:
  struct Slot {
    PGconn* conn = nullptr;
    bool in_flight = false;
    bool flushing = false;
    bool good = true;
    int step = 0;  // results taken of the transaction in flight
  };

  // The same four statements as call_pipelined, and the sync.
  static bool send(Slot& s, const char* const* params) {
    const bool sent =
        PQsendQueryParams(s.conn, "begin", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
        PQsendQueryParams(s.conn, kSetClaims, 2, nullptr, params, nullptr, nullptr, 0) == 1 &&
        PQsendQueryParams(s.conn, kCall, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
        PQsendQueryParams(s.conn, "commit", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
        PQpipelineSync(s.conn) == 1;
    if (!sent) {
      std::cerr << "libpq: " << PQerrorMessage(s.conn);
      return false;
    }
    const int f = PQflush(s.conn);
    s.in_flight = f >= 0;
    s.flushing = f == 1;
    s.good = true;
    s.step = 0;
    return f >= 0;
  }

  // Takes what has arrived: each statement's result and the null after it, then the sync. True
  // once the whole transaction is in.
  static bool take(Slot& s) {
    constexpr int kStatements = 4;
    while (s.step < 2 * kStatements + 1 && PQisBusy(s.conn) == 0) {
      PGresult* r = PQgetResult(s.conn);
      if (s.step == 2 * kStatements) {
        s.good = s.good && PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
      } else if (s.step % 2 == 0) {
        s.good = ok(r) && s.good;
      } else {
        PQclear(r);
      }
      ++s.step;
    }
    if (s.step < 2 * kStatements + 1)
      return false;
    s.in_flight = false;
    return true;
  }

  std::vector<Slot> conns_;
};

// The threads of one side, each with its share of the connections, for `seconds`.
void pipelined_slice(std::vector<std::unique_ptr<PipelinedClient>>& clients, double seconds,
                     const char* const* params, Tally& tally) {
  const auto start = Clock::now();
  const auto until = after(seconds);
  std::vector<std::thread> threads;
  threads.reserve(clients.size());
  std::atomic<bool> broken{false};
  for (auto& c : clients)
    threads.emplace_back([&, client = c.get()] {
      if (!client->run(until, params, tally))
        broken = true;
    });
  for (auto& t : threads)
    t.join();
  if (broken) {
    std::cerr << "lornavi_bench_backend: a libpq connection broke\n";
    std::exit(1);
  }
  tally.seconds += std::chrono::duration<double>(Clock::now() - start).count();
}

// Two gateways against one, beside one libpq client against two; see the top of this file.
int run_scale(const lornavi::bench::BenchArgs& args, const Options& o) {
  const int rounds = std::max(1, args.number("--rounds", 5));
  const double goal = 1.8;
  const char* params[2] = {o.claims.c_str(), "authenticated"};
  HttpClients one_gateway(o, {o.port});
  HttpClients two_gateways(o, {o.port, o.port2});
  // A client has as many threads as a gateway has network threads by default (one per core).
  // Both sides drive the same connections, shared among all the threads of the side.
  const int threads = std::max(
      1, args.number("--client-threads", static_cast<int>(std::thread::hardware_concurrency())));
  std::vector<PGconn*> conns;
  bool ready = true;
  for (int i = 0; i < o.connections; ++i) {
    conns.push_back(PQconnectdb(o.conninfo.c_str()));
    if (PQstatus(conns.back()) != CONNECTION_OK) {
      std::cerr << "libpq: " << PQerrorMessage(conns.back());
      ready = false;
    } else if (PQsetnonblocking(conns.back(), 1) != 0 || PQenterPipelineMode(conns.back()) != 1) {
      std::cerr << "libpq: no pipeline mode: " << PQerrorMessage(conns.back());
      ready = false;
    }
  }
  const auto make_side = [&](int count) {
    std::vector<std::unique_ptr<PipelinedClient>> side;
    side.reserve(static_cast<std::size_t>(count));
    std::vector<std::vector<PGconn*>> shares(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < conns.size(); ++i)
      shares[i % shares.size()].push_back(conns[i]);
    for (const auto& share : shares)
      side.push_back(std::make_unique<PipelinedClient>(share));
    return side;
  };
  auto one_client = make_side(std::min(threads, o.connections));
  auto two_clients = make_side(std::min(2 * threads, o.connections));
  const struct Closer {
    std::vector<PGconn*>& conns;
    ~Closer() {
      for (PGconn* c : conns)
        PQfinish(c);
    }
  } closer{conns};
  ready = ready && one_gateway.ready() && two_gateways.ready();
  if (!ready) {
    std::cerr << "lornavi_bench_backend: cannot open " << o.connections << " connections\n";
    return 1;
  }
  // Uncounted: the gateways open their database connections on first use.
  {
    Tally warm_up;
    one_gateway.slice(0.5, warm_up);
    two_gateways.slice(0.5, warm_up);
    pipelined_slice(one_client, 0.3, params, warm_up);
    pipelined_slice(two_clients, 0.3, params, warm_up);
  }
  struct Pair {
    Tally one, two;
  };
  Pair gateway_total, cluster_total;
  std::vector<int> gateway_pids;
  {
    std::istringstream pids(args.text("--gateway-pids"));
    for (std::string p; std::getline(pids, p, ',');)
      gateway_pids.push_back(std::atoi(p.c_str()));
  }
  const CpuProbe probe(gateway_pids, args.number("--cluster-pid", 0));
  CpuTimes cpu_one, cpu_two, cpu_client_one, cpu_client_two;
  const auto ratio = [](const Tally& two, const Tally& one) {
    return one.rate() > 0 ? two.rate() / one.rate() : 0.0;
  };
  for (int r = 0; r < rounds; ++r) {
    Pair gateway, cluster;
    const std::string load_before = load_average();
    const bool one_first = r % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == one_first)
        probe.around(cpu_one, [&] { one_gateway.slice(o.seconds, gateway.one); });
      else
        probe.around(cpu_two, [&] { two_gateways.slice(o.seconds, gateway.two); });
    }
    const std::string load_between = load_average();
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == one_first)
        probe.around(cpu_client_one,
                     [&] { pipelined_slice(one_client, o.seconds, params, cluster.one); });
      else
        probe.around(cpu_client_two,
                     [&] { pipelined_slice(two_clients, o.seconds, params, cluster.two); });
    }
    std::printf(
        "scale round %d (%s first), %d connections: one gateway %.0f requests/s, two %.0f, "
        "ratio %.2f (load %s); one libpq client %.0f calls/s, two %.0f, ratio %.2f (load %s)\n",
        r + 1, one_first ? "one" : "two", o.connections, gateway.one.rate(), gateway.two.rate(),
        ratio(gateway.two, gateway.one), load_before.c_str(), cluster.one.rate(),
        cluster.two.rate(), ratio(cluster.two, cluster.one), load_between.c_str());
    std::fflush(stdout);
    for (auto [from, to] : {std::pair{&gateway, &gateway_total}, {&cluster, &cluster_total}}) {
      to->one.done += from->one.done;
      to->one.failed += from->one.failed;
      to->one.seconds += from->one.seconds;
      to->two.done += from->two.done;
      to->two.failed += from->two.failed;
      to->two.seconds += from->two.seconds;
    }
  }
  long failed = 0;
  for (const auto& [name, t] :
       {std::pair<const char*, const Tally*>{"one gateway", &gateway_total.one},
        {"two gateways", &gateway_total.two},
        {"one libpq client", &cluster_total.one},
        {"two libpq clients", &cluster_total.two}}) {
    failed += t->failed;
    if (t->failed > 0)
      std::cerr << "scale, " << name << ": " << t->failed << " failed calls\n";
  }
  const double gateways = ratio(gateway_total.two, gateway_total.one);
  const double cluster = ratio(cluster_total.two, cluster_total.one);
  std::printf(
      "function call over %d rounds, %d connections: one gateway %.0f requests/s, two gateways "
      "%.0f, ratio %.2f (goal >= %.2f) %s\n",
      rounds, o.connections, gateway_total.one.rate(), gateway_total.two.rate(), gateways, goal,
      gateways >= goal ? "ok" : "UNDER");
  std::printf(
      "the cluster itself, the same transaction pipelined: one libpq client %.0f calls/s, two "
      "clients %.0f, ratio %.2f; two gateways reach %.2f of two clients (load %s)\n",
      cluster_total.one.rate(), cluster_total.two.rate(), cluster,
      cluster_total.two.rate() > 0 ? gateway_total.two.rate() / cluster_total.two.rate() : 0.0,
      load_average().c_str());
  if (probe.on()) {
    // Cores busy while each side ran, and the CPU time each request took in the gateways and in
    // the cluster: if a request costs the same on both sides, the gateways scale with the cores
    // they are given, and the machine's busy cores say how many there were to give.
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (const auto& [name, c, t] : {std::tuple<const char*, const CpuTimes*, const Tally*>{
                                         "one gateway", &cpu_one, &gateway_total.one},
                                     {"two gateways", &cpu_two, &gateway_total.two},
                                     {"one libpq client", &cpu_client_one, &cluster_total.one},
                                     {"two libpq clients", &cpu_client_two, &cluster_total.two}}) {
      const double n = std::max(1.0, static_cast<double>(t->done));
      std::printf(
          "CPU, %s: gateways %.2f cores, cluster %.2f, this client %.2f, the machine %.2f of "
          "%ld busy; per call %.0f us in the gateways, %.0f us in the cluster, %.0f us here\n",
          name, c->gateways / c->wall, c->cluster / c->wall, c->client / c->wall,
          c->machine / c->wall, cores, c->gateways / n * 1e6, c->cluster / n * 1e6,
          c->client / n * 1e6);
    }
  }
  if (cluster < goal)
    std::printf(
        "the cluster itself gives two clients %.2f of one, under %.2f: it does not show the goal "
        "for a pair of its clients on this machine now; one client alone was served %.2f times "
        "what one gateway was\n",
        cluster, goal,
        gateway_total.one.rate() > 0 ? cluster_total.one.rate() / gateway_total.one.rate() : 0.0);
  return failed == 0 && gateways >= goal ? 0 : 1;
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

// The prescribed steps of a read over libpq, as the gateway sends them: the caller's claims and
// role and the statement (both prepared once per connection) as one transaction, which the
// server commits at the sync, in one round trip. True when the statement answered one row whose
// last column holds `expect`; that column's text goes to `json` when asked for.
bool read_steps(PGconn* c, const char* const* caller, const std::vector<const char*>& values,
                const std::string& expect, std::string* json = nullptr) {
  if (PQenterPipelineMode(c) != 1)
    return false;
  bool good = PQsendQueryPrepared(c, "claims", 2, caller, nullptr, nullptr, 0) == 1 &&
              PQsendQueryPrepared(c, "statement", static_cast<int>(values.size()), values.data(),
                                  nullptr, nullptr, 0) == 1 &&
              PQpipelineSync(c) == 1;
  for (int i = 0; good && i < 2; ++i) {
    PGresult* r = PQgetResult(c);
    if (i == 1) {
      good = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
      if (good) {
        const std::string_view text(PQgetvalue(r, 0, PQnfields(r) - 1));
        good = text.find(expect) != std::string_view::npos;
        if (json)
          json->assign(text);
      }
    }
    good = ok(r) && good;
    PQclear(PQgetResult(c));
  }
  if (good) {
    PGresult* sync = PQgetResult(c);
    good = PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
  }
  PQexitPipelineMode(c);
  return good;
}

std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((size * 4 + 2) / 3);
  for (std::size_t i = 0; i < size; i += 3) {
    const unsigned v = static_cast<unsigned>(data[i]) << 16 |
                       (i + 1 < size ? static_cast<unsigned>(data[i + 1]) << 8 : 0U) |
                       (i + 2 < size ? static_cast<unsigned>(data[i + 2]) : 0U);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (i + 1 < size)
      out += kAlphabet[(v >> 6) & 63];
    if (i + 2 < size)
      out += kAlphabet[v & 63];
  }
  return out;
}

// The prescribed steps behind HTTP, done by a bare server of the benchmark's own between the
// client and the database: a thread per keep-alive connection with blocking calls; the request
// read to its end; the bearer token's signature checked (HMAC-SHA256); the read's steps sent over
// libpq (the statement known ahead, as the gateway's query builder makes it); the statement's
// JSON answered with its length. What any server between the page and the database pays at the
// least on this machine; the gateway's figure against it is what the gateway itself adds.
class BareRelay {
 public:
  BareRelay(LibpqClients& db, std::string secret, const char* const* caller,
            const std::vector<const char*>& values, const std::string& expect)
      : db_(db), secret_(std::move(secret)), caller_(caller), values_(values), expect_(expect) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~BareRelay() {
    for (int fd : peers_)
      ::shutdown(fd, SHUT_RDWR);
    for (auto& t : threads_)
      t.join();
    for (int fd : peers_)
      ::close(fd);
    ::close(listener_);
  }
  BareRelay(const BareRelay&) = delete;
  BareRelay& operator=(const BareRelay&) = delete;

  std::string port() const { return port_ == 0 ? std::string() : std::to_string(port_); }

  // Takes the clients' connections (already made, waiting in the listen queue), each served by
  // a thread of its own on a libpq connection of its own until the client goes.
  bool serve(std::size_t connections) {
    std::vector<PGconn*> conns;
    db_.each([&](PGconn* c) {
      conns.push_back(c);
      return true;
    });
    for (std::size_t i = 0; i < connections && i < conns.size(); ++i) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0)
        return false;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      peers_.push_back(fd);
      threads_.emplace_back([this, fd, c = conns[i]] { relay(fd, c); });
    }
    return peers_.size() == connections;
  }

 private:
  void relay(int fd, PGconn* c) {
    std::string in;
    std::string json;
    std::string out;
    char chunk[16384];
    for (;;) {
      // The head, and a body of the length it declares.
      std::size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
          return;
        in.append(chunk, static_cast<std::size_t>(n));
      }
      const std::string_view head(in.data(), head_end);
      std::size_t length = 0;
      if (const auto at = head.find("Content-Length: "); at != std::string_view::npos)
        length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
      while (in.size() < head_end + 4 + length) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
          return;
        in.append(chunk, static_cast<std::size_t>(n));
      }
      const bool signed_well = signature_good(head);
      in.erase(0, head_end + 4 + length);
      const bool good = signed_well && read_steps(c, caller_, values_, expect_, &json);
      if (!good)
        json = "{\"message\":\"the relay's steps failed\"}";
      out = std::string(good ? "HTTP/1.1 200 OK" : "HTTP/1.1 500 Internal Server Error") +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
            "\r\n\r\n" + json;
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
        return;
    }
  }

  bool signature_good(std::string_view head) const {
    constexpr std::string_view kBearer = "\r\nAuthorization: Bearer ";
    const auto at = head.find(kBearer);
    if (at == std::string_view::npos)
      return false;
    std::string_view token = head.substr(at + kBearer.size());
    token = token.substr(0, token.find("\r\n"));
    const auto dot = token.rfind('.');
    if (dot == std::string_view::npos)
      return false;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned mac_size = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char*>(token.data()), dot, mac, &mac_size);
    return base64url(mac, mac_size) == token.substr(dot + 1);
  }

  LibpqClients& db_;
  std::string secret_;
  const char* const* caller_;
  const std::vector<const char*>& values_;
  const std::string& expect_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::vector<int> peers_;
  std::vector<std::thread> threads_;
};

// A relation read (or a reading function's RPC) through the gateway against the same SELECT over
// libpq without access rules, taking turns in slices after an uncounted warm-up, beside the
// prescribed steps over libpq alone and behind a bare HTTP relay. Answers the ratio.
int run_read(const lornavi::bench::BenchArgs& args, Options o) {
  o.body = args.text("--read-body");
  o.method = o.body.empty() ? http::verb::get : http::verb::post;
  o.target = args.text("--read");
  o.expect = args.text("--expect");
  Options as_gateway = o;
  o.conninfo = args.text("--read-db");
  const std::string sql = args.text("--read-sql");
  const std::string label = args.text("--label", "read");
  std::string secret;
  std::getline(std::ifstream(args.text("--secret-file")) >> std::ws, secret);
  if (secret.empty()) {
    std::cerr << "lornavi_bench_backend: --secret-file names no readable JWT secret\n";
    return 2;
  }
  const auto statement = gateway_statement(o.target, o.body);
  if (statement.sql.empty()) {
    std::cerr << "lornavi_bench_backend: " << o.target << " is no read the gateway knows\n";
    return 2;
  }
  LibpqClients db(o);
  LibpqClients steps_db(as_gateway);
  LibpqClients relay_db(as_gateway);
  BlockingHttpClients gateway(o);
  if (!db.ready() || !steps_db.ready() || !relay_db.ready() || !gateway.ready()) {
    std::cerr << "lornavi_bench_backend: cannot open " << o.connections << " connections\n";
    return 1;
  }
  // The statement names what only the request role may use: prepared in that role.
  const char* caller[2] = {o.claims.c_str(), "authenticated"};
  const auto prepare = [&](PGconn* c) {
    const bool good =
        ok(PQprepare(c, "claims", kSetClaims, 2, nullptr)) && ok(PQexec(c, "begin")) &&
        ok(PQexecPrepared(c, "claims", 2, caller, nullptr, nullptr, 0)) &&
        ok(PQprepare(c, "statement", statement.sql.c_str(), 0, nullptr)) && ok(PQexec(c, "commit"));
    if (!good)
      std::cerr << PQerrorMessage(c);
    return good;
  };
  if (!steps_db.each(prepare) || !relay_db.each(prepare)) {
    std::cerr << "lornavi_bench_backend: cannot prepare " << statement.sql << '\n';
    return 1;
  }
  std::vector<const char*> values;
  values.reserve(statement.params.size());
  for (const auto& v : statement.params)
    values.push_back(v.c_str());
  BareRelay relay(relay_db, secret, caller, values, o.expect);
  Options to_relay = o;
  to_relay.port = relay.port();
  if (to_relay.port.empty()) {
    std::cerr << "lornavi_bench_backend: the relay cannot listen\n";
    return 1;
  }
  BlockingHttpClients relayed(to_relay);
  if (!relayed.ready() || !relay.serve(static_cast<std::size_t>(o.connections))) {
    std::cerr << "lornavi_bench_backend: cannot open " << o.connections
              << " connections to the relay\n";
    return 1;
  }
  const auto steps = [&](PGconn* c) { return read_steps(c, caller, values, o.expect); };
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
    relayed.slice(0.3, warm_up);
    db.slice(0.3, warm_up, select);
    steps_db.slice(0.3, warm_up, steps);
  }
  Tally direct, prescribed, behind_relay, through_gateway;
  constexpr double kSlice = 0.5;
  const int rounds = std::max(1, static_cast<int>(std::lround(o.seconds / kSlice)));
  // The four take turns in a rotating order, so that a machine whose load changes during the run
  // weighs on each alike.
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 4; ++k) {
      switch ((r + k) % 4) {
        case 0:
          db.slice(kSlice, direct, select);
          break;
        case 1:
          steps_db.slice(kSlice, prescribed, steps);
          break;
        case 2:
          relayed.slice(kSlice, behind_relay);
          break;
        default:
          gateway.slice(kSlice, through_gateway);
      }
    }
  }
  for (const auto& [name, t] : {std::pair<const char*, const Tally*>{"libpq", &direct},
                                {"prescribed steps", &prescribed},
                                {"relay", &behind_relay},
                                {"gateway", &through_gateway}})
    if (t->failed > 0)
      std::cerr << label << ", " << name << ": " << t->failed << " failed reads\n";
  const auto of = [](const Tally& a, const Tally& b) {
    return b.rate() > 0 ? a.rate() / b.rate() : 0.0;
  };
  const double ratio = of(through_gateway, direct);
  std::printf(
      "%s, %d connections: gateway %.0f requests/s under the access rules, libpq %.0f "
      "selects/s without them, ratio %.2f (goal >= 0.60) %s\n",
      label.c_str(), o.connections, through_gateway.rate(), direct.rate(), ratio,
      ratio >= 0.6 ? "ok" : "UNDER");
  std::printf(
      "%s, %d connections: the prescribed steps over libpq (the gateway's statement under the "
      "access rules, claims and role, one transaction in one round trip) %.0f/s, %.2f of the "
      "libpq select; the gateway %.2f of them\n",
      label.c_str(), o.connections, prescribed.rate(), of(prescribed, direct),
      of(through_gateway, prescribed));
  const double floor = of(behind_relay, direct);
  std::printf(
      "%s, %d connections: the prescribed steps behind HTTP (a bare relay of the benchmark's own: "
      "request read, token signature checked, the same steps, answer written) %.0f/s, %.2f of "
      "the libpq select%s; the gateway %.2f of it\n",
      label.c_str(), o.connections, behind_relay.rate(), floor,
      floor < 0.6 ? " (this floor itself is under the goal)" : "",
      of(through_gateway, behind_relay));
  return through_gateway.failed == 0 && direct.failed == 0 && prescribed.failed == 0 &&
                 behind_relay.failed == 0
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const lornavi::bench::BenchArgs args(argc, argv);
  if (!args.require({"--port", "--key", "--token", "--claims", "--db"},
                    "lornavi_bench_backend --port P --key K --token T --claims JSON --db CONNINFO "
                    "[--connections N] [--seconds S] [--scale PORT2 [--rounds N] [--client-threads "
                    "N] [--gateway-pids P,P --cluster-pid P]]"))
    return 2;
  Options o;
  o.port = args.text("--port");
  o.key = args.text("--key");
  o.token = args.text("--token");
  o.claims = args.text("--claims");
  o.conninfo = args.text("--db");
  o.connections = args.number("--connections", o.connections);
  o.seconds = args.real("--seconds", o.seconds);
  o.port2 = args.text("--scale");
  if (!o.port2.empty())
    return run_scale(args, o);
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
