// Realtime fan-out: the time from an insert's transaction start (the change's `commit_timestamp`)
// to its arrival on subscribed sockets, with one socket and with many sockets that all receive
// every insert (sessions of the one user the rows belong to), as the median and the 99th
// percentile of every delivery; then the rate of inserts, each its own transaction and sent as
// fast as the database takes them, that reach every socket, and whether any delivery was lost.
// Each figure is printed with its ratio against the single socket of the same run. Both runs
// begin with the same uncounted paced inserts, and both read their sockets the same way: a few
// reader threads, each with an epoll set of its own, and the kernel's receive time of the bytes
// as their arrival.
//
// With `--port2 P` it measures scaling out instead: the sockets all on the gateway at `--port`
// against the same number spread over the two gateways in turn (each gateway listening on the
// database itself), a change's delivery timed from the insert to its last socket's receipt, as
// the median and the 95th percentile over the paced inserts; `--rounds N` rounds, the two sides
// taking turns first, each printed with the load average.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/gateway/jwt.hpp"
#include "backend/gateway/realtime_frames.hpp"
#include "bench/backend/bench_support.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using lornavi::gateway::sign_jwt;

namespace {

struct Options {
  std::string port;
  std::string port2;
  std::string key;
  std::string secret;
  std::string user;
  std::string psql_cmd;
  std::string insert_sql;
  int sockets = 1000;
  int warmup = 20;
  int samples = 50;
  int burst = 300;
  int readers = 4;
  int rounds = 3;
};

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "2026-12-13T15:00:00.123456Z" as Unix seconds.
double parse_utc(std::string_view t) {
  std::tm tm{};
  tm.tm_year = std::atoi(std::string(t.substr(0, 4)).c_str()) - 1900;
  tm.tm_mon = std::atoi(std::string(t.substr(5, 2)).c_str()) - 1;
  tm.tm_mday = std::atoi(std::string(t.substr(8, 2)).c_str());
  tm.tm_hour = std::atoi(std::string(t.substr(11, 2)).c_str());
  tm.tm_min = std::atoi(std::string(t.substr(14, 2)).c_str());
  tm.tm_sec = std::atoi(std::string(t.substr(17, 2)).c_str());
  const double frac = std::atof(std::string(t.substr(19, 7)).c_str());
  return static_cast<double>(timegm(&tm)) + frac;
}

struct Shared {
  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<int> joined{0};
  std::atomic<int> failed{0};
  std::atomic<int> unstamped{0};
  std::atomic<long> delivered{0};
  std::atomic<bool> timing{false};
  std::atomic<double> last_arrival{0};
  std::atomic<double> last_commit{0};  // the start of the last change's transaction
};

// One psql process for a whole phase: a process per insert would time the process start.
class Inserter {
 public:
  explicit Inserter(const Options& o)
      : sql_(o.insert_sql + ";\n"), pipe_(popen(o.psql_cmd.c_str(), "w")) {}
  ~Inserter() {
    if (pipe_ && pclose(pipe_) != 0)
      std::cerr << "the insert command failed\n";
  }
  Inserter(const Inserter&) = delete;
  Inserter& operator=(const Inserter&) = delete;
  bool ok() const { return pipe_ != nullptr; }
  void insert() {
    std::fputs(sql_.c_str(), pipe_);
    std::fflush(pipe_);
  }
  // Returns once every insert sent so far has been carried out.
  void finish() {
    if (pipe_ && pclose(pipe_) != 0)
      std::cerr << "the insert command failed\n";
    pipe_ = nullptr;
  }

 private:
  std::string sql_;
  FILE* pipe_;
};

// A subscribed socket after its join was sent, read from then on by one reader thread.
struct Connection {
  int fd = -1;
  std::vector<char> in = std::vector<char>(std::size_t{1} << 16);
  std::size_t have = 0;
  bool open = true;
};

// One reading thread with an epoll set of its own. Arrival is the time the kernel stamped on the
// received bytes (SO_TIMESTAMPNS), not the time this thread got round to reading them: a client
// that reads a thousand sockets in turn would otherwise time its own loop, where each of a
// thousand real clients reads its one socket at once. A read that takes several frames carries
// the stamp of the last of them, so the figure can only be late, never early.
class Reader {
 public:
  explicit Reader(Shared& shared) : shared_(shared), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~Reader() {
    stop();
    if (epoll_ >= 0)
      ::close(epoll_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return epoll_ >= 0; }
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }
  // Safe from any thread; the connection must outlive the reader's thread.
  bool add(Connection& c) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = &c;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e) == 0;
  }

 private:
  void run() {
    std::array<epoll_event, 64> events{};
    while (!stop_) {
      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
      for (int i = 0; i < n; ++i) {
        auto& c = *static_cast<Connection*>(events[static_cast<std::size_t>(i)].data.ptr);
        if (!read(c)) {
          c.open = false;
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        }
      }
    }
  }

  // One read of what has arrived, and every whole frame in it; false once the socket is done.
  // The server's frames are never masked and are read straight from the socket.
  bool read(Connection& c) {
    iovec iov{c.in.data() + c.have, c.in.size() - c.have};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t got = ::recvmsg(c.fd, &msg, MSG_DONTWAIT);
    if (got < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0)
      return false;
    std::optional<double> arrived;
    for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h != nullptr; h = CMSG_NXTHDR(&msg, h)) {
      if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(h), sizeof ts);
        arrived = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
      }
    }
    if (!arrived) {
      ++shared_.unstamped;
      return false;
    }
    c.have += static_cast<std::size_t>(got);
    std::size_t at = 0;
    for (;;) {
      const auto* p = reinterpret_cast<const unsigned char*>(c.in.data()) + at;
      const std::size_t avail = c.have - at;
      const auto length = lornavi::gateway::ws_frame_length(p, avail);
      if (!length)
        break;
      const std::size_t whole = length->head + static_cast<std::size_t>(length->payload);
      if (avail < whole) {
        if (whole > c.in.size())
          c.in.resize(whole);
        break;
      }
      const unsigned opcode = p[0] & 0x0F;
      if (opcode == 0x8)
        return false;
      if (opcode == 0x1 &&
          !take(std::string_view(c.in.data() + at + length->head, whole - length->head), *arrived))
        return false;
      at += whole;
    }
    std::memmove(c.in.data(), c.in.data() + at, c.have - at);
    c.have -= at;
    return true;
  }

  // Only what is needed is read from each message: a thousand sockets receive every insert.
  bool take(std::string_view m, double arrived) {
    constexpr std::string_view kStamp = "\"commit_timestamp\":\"";
    if (m.find("\"event\":\"postgres_changes\"") != std::string_view::npos) {
      ++shared_.delivered;
      double last = shared_.last_arrival.load();
      while (arrived > last && !shared_.last_arrival.compare_exchange_weak(last, arrived)) {
      }
      const auto at = m.find(kStamp);
      if (shared_.timing && at != std::string_view::npos) {
        const double committed = parse_utc(m.substr(at + kStamp.size(), 27));
        shared_.last_commit = committed;
        const double latency = arrived - committed;
        std::lock_guard lock(shared_.mutex);
        shared_.latencies.push_back(latency);
      }
    } else if (m.find("\"event\":\"phx_reply\"") != std::string_view::npos &&
               m.find("\"status\":\"ok\"") != std::string_view::npos) {
      ++shared_.joined;
    } else if (m.find("\"event\":\"phx_reply\"") != std::string_view::npos) {
      ++shared_.failed;
      std::cerr << "join refused: " << m << '\n';
      return false;
    }
    return true;
  }

  Shared& shared_;
  int epoll_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Opens a socket, joins the user's inserts and hands the socket to its reader.
asio::awaitable<void> subscribe(const Options& o, const std::string& port, Shared& shared,
                                Connection& c, Reader& reader) {
  websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
  if (co_await lornavi::bench::connect_to(beast::get_lowest_layer(ws), "127.0.0.1", port)) {
    ++shared.failed;
    co_return;
  }
  // Before anything is received: the kernel stamps only what arrives once this is on.
  const int one = 1;
  if (::setsockopt(beast::get_lowest_layer(ws).socket().native_handle(), SOL_SOCKET, SO_TIMESTAMPNS,
                   &one, sizeof one) != 0) {
    ++shared.failed;
    std::cerr << "the kernel does not give receive times (SO_TIMESTAMPNS)\n";
    co_return;
  }
  auto [hec] = co_await ws.async_handshake("127.0.0.1",
                                           "/realtime/v1/websocket?apikey=" + o.key + "&vsn=1.0.0",
                                           asio::as_tuple(asio::use_awaitable));
  if (hec) {
    ++shared.failed;
    co_return;
  }
  const auto now = static_cast<std::int64_t>(now_seconds());
  const std::string token = sign_jwt(
      boost::json::object{
          {"sub", o.user}, {"role", "authenticated"}, {"exp", now + 3600}, {"iat", now}},
      o.secret);
  const std::string filter = "user_id=eq." + o.user;
  boost::json::object join{
      {"event", "phx_join"},
      {"join_ref", "1"},
      {"payload",
       {{"access_token", token},
        {"config",
         {{"postgres_changes", boost::json::array{{{"event", "INSERT"},
                                                   {"filter", filter},
                                                   {"schema", "public"},
                                                   {"table", "lq_notifications"}}}}}}}},
      {"ref", "1"},
      {"topic", "realtime:bench:" + o.user}};
  const std::string text = boost::json::serialize(join);
  auto [wec, wn] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  (void)wn;
  if (wec) {
    ++shared.failed;
    co_return;
  }
  // The gateway sends nothing before the join's reply, so Beast holds no bytes of ours when the
  // socket is taken over (and its reply, if already here, is reported as soon as it is added).
  auto socket = beast::get_lowest_layer(ws).release_socket();
  boost::system::error_code ec;
  c.fd = socket.release(ec);
  if (ec || !reader.add(c)) {
    ++shared.failed;
    std::cerr << "a socket could not be handed to its reader\n";
  }
}

struct Figures {
  double median_ms = 0;
  double p99_ms = 0;
  double rate = 0;  // inserts per second that reached every socket
  long lost = 0;
  // Each paced insert that reached every socket: from its transaction's start to the last
  // socket's receipt, in seconds.
  std::vector<double> to_last;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  const auto index =
      std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[index] * 1000.0;
}

// `spread`: the sockets go to the two gateways in turn, else all to the first.
Figures measure(const Options& o, int sockets, bool spread = false) {
  Shared shared;
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < std::max(1, o.readers); ++i) {
    readers.push_back(std::make_unique<Reader>(shared));
    if (!readers.back()->ok()) {
      std::cerr << "lornavi_bench_realtime: epoll_create1 failed\n";
      std::exit(2);
    }
    readers.back()->start();
  }
  std::vector<Connection> connections(static_cast<std::size_t>(sockets));
  {
    // Connections are opened and joined on one thread; from then on only the readers read.
    asio::io_context ioc;
    for (std::size_t i = 0; i < connections.size(); ++i)
      asio::co_spawn(ioc,
                     subscribe(o, spread && i % 2 == 1 ? o.port2 : o.port, shared, connections[i],
                               *readers[i % readers.size()]),
                     asio::detached);
    ioc.run();
  }
  for (int i = 0; i < 600 && shared.joined + shared.failed < sockets; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (shared.failed > 0 || shared.joined < sockets)
    std::cerr << sockets - shared.joined << " of " << sockets << " sockets did not join\n";
  Figures f;
  // Paced inserts: each one alone, sent once the one before has reached every socket (or was
  // given up on after two seconds), then a pause of 20 ms. Writing them into psql's input on a
  // clock instead let them pile up while psql was still starting, and the first few dozen then
  // ran back to back: the figure timed a queue of a thousand deliveries per insert, not one
  // insert's fan-out.
  long paced = 0;
  const auto pace = [&](int count) {
    Inserter inserter(o);
    for (int i = 0; i < count && inserter.ok(); ++i) {
      inserter.insert();
      paced += sockets;
      for (int w = 0; w < 2000 && shared.delivered < paced; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // All of this insert's deliveries are in (the next is not sent yet): the latest arrival is
      // its last socket's.
      if (shared.timing && shared.delivered >= paced)
        f.to_last.push_back(shared.last_arrival - shared.last_commit);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // Uncounted first inserts, with one socket as with many: a fresh connection's first segments
  // are each acknowledged at once and its buffers still grow, which a client that stays
  // connected (as the shell and the pages do) pays only once.
  pace(o.warmup);
  shared.timing = true;
  pace(o.samples);
  {
    std::lock_guard lock(shared.mutex);
    f.median_ms = percentile(shared.latencies, 0.5);
    f.p99_ms = percentile(shared.latencies, 0.99);
  }
  shared.timing = false;
  const long before = shared.delivered;
  const double start = now_seconds();
  {
    Inserter inserter(o);
    for (int i = 0; i < o.burst && inserter.ok(); ++i)
      inserter.insert();
  }
  const long expected = before + static_cast<long>(o.burst) * sockets;
  for (int i = 0; i < 400 && shared.delivered < expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double span = shared.last_arrival - start;
  f.rate = span > 0 ? o.burst / span : 0;
  f.lost = paced + expected - before - shared.delivered;
  for (auto& r : readers)
    r->stop();
  for (const auto& c : connections)
    if (c.fd >= 0)
      ::close(c.fd);
  if (shared.unstamped > 0) {
    std::cerr << "lornavi_bench_realtime: " << shared.unstamped
              << " reads came without the kernel's receive time\n";
    std::exit(1);
  }
  return f;
}

}  // namespace

// The machine's load average over one, five and fifteen minutes.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// All sockets on one gateway against the same number spread over two; see the top of this file.
int scale_out(const Options& o) {
  constexpr double kGoal = 1.2;
  std::vector<double> one_all, two_all;
  long lost = 0;
  const auto ms = [](const std::vector<double>& v, double p) { return percentile(v, p); };
  for (int r = 0; r < std::max(1, o.rounds); ++r) {
    const bool one_first = r % 2 == 0;
    const std::string load = load_average();
    Figures one, two;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == one_first)
        one = measure(o, o.sockets, false);
      else
        two = measure(o, o.sockets, true);
    }
    lost += one.lost + two.lost;
    std::printf(
        "realtime scale round %d (%s first), %d sockets, insert to the last socket: one gateway "
        "median %.2f ms, p95 %.2f ms (%zu changes); two gateways median %.2f ms, p95 %.2f ms "
        "(%zu changes); ratio %.2f, p95 %.2f (load %s)\n",
        r + 1, one_first ? "one" : "two", o.sockets, ms(one.to_last, 0.5), ms(one.to_last, 0.95),
        one.to_last.size(), ms(two.to_last, 0.5), ms(two.to_last, 0.95), two.to_last.size(),
        ms(one.to_last, 0.5) > 0 ? ms(two.to_last, 0.5) / ms(one.to_last, 0.5) : 0.0,
        ms(one.to_last, 0.95) > 0 ? ms(two.to_last, 0.95) / ms(one.to_last, 0.95) : 0.0,
        load.c_str());
    std::fflush(stdout);
    one_all.insert(one_all.end(), one.to_last.begin(), one.to_last.end());
    two_all.insert(two_all.end(), two.to_last.begin(), two.to_last.end());
  }
  const double median = ms(one_all, 0.5) > 0 ? ms(two_all, 0.5) / ms(one_all, 0.5) : 0.0;
  const double p95 = ms(one_all, 0.95) > 0 ? ms(two_all, 0.95) / ms(one_all, 0.95) : 0.0;
  std::printf(
      "realtime, %d sockets, insert to the last socket over %zu and %zu changes: one gateway "
      "median %.2f ms, p95 %.2f ms; spread over two gateways median %.2f ms, p95 %.2f ms; "
      "ratio %.2f, p95 %.2f (goal <= %.2f) %s; %ld deliveries lost (load %s)\n",
      o.sockets, one_all.size(), two_all.size(), ms(one_all, 0.5), ms(one_all, 0.95),
      ms(two_all, 0.5), ms(two_all, 0.95), median, p95, kGoal,
      median <= kGoal && p95 <= kGoal ? "ok" : "OVER", lost, load_average().c_str());
  return lost == 0 && median <= kGoal && p95 <= kGoal ? 0 : 1;
}

int main(int argc, char** argv) {
  const lornavi::bench::BenchArgs args(argc, argv);
  if (!args.require(
          {"--port", "--key", "--secret-file", "--user", "--psql", "--insert-sql"},
          "lornavi_bench_realtime --port P --key K --secret-file F --user U --psql CMD "
          "--insert-sql SQL [--sockets N] [--warmup N] [--samples N] [--burst N] [--readers N] "
          "[--port2 P [--rounds N]]"))
    return 2;
  Options o;
  o.port = args.text("--port");
  o.key = args.text("--key");
  std::getline(std::ifstream(args.text("--secret-file")) >> std::ws, o.secret);
  o.user = args.text("--user");
  o.psql_cmd = args.text("--psql");
  o.insert_sql = args.text("--insert-sql");
  o.sockets = args.number("--sockets", o.sockets);
  o.warmup = args.number("--warmup", o.warmup);
  o.samples = args.number("--samples", o.samples);
  o.burst = args.number("--burst", o.burst);
  o.readers = args.number("--readers", o.readers);
  o.port2 = args.text("--port2");
  o.rounds = args.number("--rounds", o.rounds);
  if (o.secret.empty()) {
    std::cerr << "lornavi_bench_realtime: the secret file is empty or unreadable\n";
    return 2;
  }
  if (!o.port2.empty()) {
    // Scaling out times the paced inserts only: no burst unless asked for.
    o.burst = args.number("--burst", 0);
    return scale_out(o);
  }
  const Figures one = measure(o, 1);
  const Figures many = measure(o, o.sockets);
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("realtime insert-to-delivery, 1 socket (baseline): median %.2f ms, p99 %.2f ms\n",
              one.median_ms, one.p99_ms);
  std::printf(
      "realtime insert-to-delivery, %d sockets: median %.2f ms, ratio %.2f (goal <= 2.00); "
      "p99 %.2f ms, ratio %.2f (goal <= 2.00)\n",
      o.sockets, many.median_ms, ratio(many.median_ms, one.median_ms), many.p99_ms,
      ratio(many.p99_ms, one.p99_ms));
  std::printf("realtime sustained, 1 socket (baseline): %.0f inserts/s delivered, %ld lost\n",
              one.rate, one.lost);
  std::printf(
      "realtime sustained, %d sockets: %.0f inserts/s delivered to every socket, ratio %.2f "
      "(goal >= 0.50), %ld deliveries lost (goal 0)\n",
      o.sockets, many.rate, ratio(many.rate, one.rate), many.lost);
  return many.lost == 0 && one.lost == 0 ? 0 : 1;
}
