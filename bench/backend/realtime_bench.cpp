// Realtime delivery latency: the time from an insert's transaction start (the change's
// `commit_timestamp`) to its arrival on the subscribed socket of the row's user, with only that
// socket open and with many other users' sockets subscribed at the same time. Prints both
// medians and their ratio.
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/gateway/jwt.hpp"
#include "bench/backend/bench_support.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using lornavi::gateway::sign_jwt;

namespace {

struct Options {
  std::string port;
  std::string key;
  std::string secret;
  std::string user;
  std::string insert_cmd;
  int sockets = 1000;
  int samples = 30;
};

std::string random_uuid() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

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
};

asio::awaitable<void> subscriber(const Options& o, std::string user, bool measured,
                                 Shared& shared) {
  websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
  if (co_await lornavi::bench::connect_to(beast::get_lowest_layer(ws), "127.0.0.1", o.port)) {
    ++shared.failed;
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
          {"sub", user}, {"role", "authenticated"}, {"exp", now + 3600}, {"iat", now}},
      o.secret);
  const std::string filter = "user_id=eq." + user;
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
      {"topic", "realtime:bench:" + user}};
  const std::string text = boost::json::serialize(join);
  auto [wec, wn] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  (void)wn;
  if (wec) {
    ++shared.failed;
    co_return;
  }
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec)
      co_return;
    const double arrived = now_seconds();
    boost::system::error_code pec;
    auto v = boost::json::parse(beast::buffers_to_string(buffer.data()), pec);
    if (pec || !v.is_object())
      continue;
    const auto& m = v.as_object();
    const auto event = m.at("event").as_string();
    if (event == "phx_reply" && m.at("ref") == "1") {
      ++shared.joined;
    } else if (event == "postgres_changes" && measured) {
      const auto ts = m.at("payload").at("data").at("commit_timestamp").as_string();
      std::lock_guard lock(shared.mutex);
      shared.latencies.push_back(arrived - parse_utc(ts));
    }
  }
}

double median_latency(const Options& o, int sockets) {
  asio::io_context ioc;
  Shared shared;
  asio::co_spawn(ioc, subscriber(o, o.user, true, shared), asio::detached);
  for (int i = 1; i < sockets; ++i)
    asio::co_spawn(ioc, subscriber(o, random_uuid(), false, shared), asio::detached);
  auto guard = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });
  for (int i = 0; i < 600 && shared.joined + shared.failed < sockets; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (shared.failed > 0)
    std::cerr << shared.failed << " sockets failed to join\n";
  for (int i = 0; i < o.samples; ++i) {
    if (std::system(o.insert_cmd.c_str()) != 0)
      std::cerr << "insert failed\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ioc.stop();
  runner.join();
  std::vector<double> l = shared.latencies;
  if (l.empty())
    return 0;
  std::sort(l.begin(), l.end());
  return l[l.size() / 2] * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const lornavi::bench::BenchArgs args(argc, argv);
  if (!args.require({"--port", "--key", "--secret-file", "--user", "--insert"},
                    "lornavi_bench_realtime --port P --key K --secret-file F --user U --insert CMD "
                    "[--sockets N] [--samples N]"))
    return 2;
  Options o;
  o.port = args.text("--port");
  o.key = args.text("--key");
  std::getline(std::ifstream(args.text("--secret-file")) >> std::ws, o.secret);
  o.user = args.text("--user");
  o.insert_cmd = args.text("--insert");
  o.sockets = args.number("--sockets", o.sockets);
  o.samples = args.number("--samples", o.samples);
  if (o.secret.empty()) {
    std::cerr << "lornavi_bench_realtime: the secret file is empty or unreadable\n";
    return 2;
  }
  const double one = median_latency(o, 1);
  const double many = median_latency(o, o.sockets);
  std::printf("realtime insert-to-delivery, 1 socket: median %.2f ms (baseline)\n", one);
  std::printf(
      "realtime insert-to-delivery, %d sockets: median %.2f ms, ratio %.2f (goal <= 2.00)\n",
      o.sockets, many, one > 0 ? many / one : 0.0);
  return 0;
}
