/*
 * Runs the websocket client against a local server. It covers a text exchange with a ping in
 * between, and a message one byte over the default limit. It also covers a listener that never
 * answers, so that only the connect deadline can end the attempt.
 */
#include "runtime/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/testing/local_servers.hpp"
#include "runtime/testing/run_task.hpp"

namespace lornavi::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::LocalWsServer;
using testing::run_task;
using testing::WsPeer;

std::string ws_url(const LocalWsServer& server, const std::string& path = "/socket") {
  return "ws" + server.origin().substr(4) + path;
}

TEST(WebSocketClient, ExchangesTextAndAnswersPings) {
  LocalWsServer server([](WsPeer& peer) -> asio::awaitable<void> {
    auto first = co_await peer.receive();
    co_await peer.send_ping("p");
    co_await peer.send_text("echo:" + first.value_or(""));
    co_await peer.receive();  // until the client goes
  });
  auto task = [&]() -> asio::awaitable<std::string> {
    auto ws = co_await connect_websocket(ws_url(server, "/socket?a=1"), {},
                                         std::chrono::steady_clock::now() + 5s);
    if (!ws)
      co_return "connect failed: " + ws.error();
    int pings = 0;
    (*ws)->on_control([&](WsControl c) { pings += c == WsControl::ping; });
    co_await (*ws)->write_text("hello");
    WsMessage message;
    if (co_await (*ws)->read(message))
      co_return "read failed";
    co_return message.data + " pings=" + std::to_string(pings);
  };
  EXPECT_EQ(run_task(task()), "echo:hello pings=1");
}

TEST(WebSocketClient, MessageAboveTheLimitEndsTheRead) {
  LocalWsServer server([](WsPeer& peer) -> asio::awaitable<void> {
    // 65537 bytes is one over the default max_message of 65536, so the client's read fails.
    co_await peer.send_text(std::string(65537, 'x'));
    co_await peer.receive();
  });
  auto task = [&]() -> asio::awaitable<bool> {
    auto ws = co_await connect_websocket(ws_url(server), {}, std::chrono::steady_clock::now() + 5s);
    if (!ws)
      co_return false;
    WsMessage message;
    auto ec = co_await (*ws)->read(message);
    co_return static_cast<bool>(ec);
  };
  EXPECT_TRUE(run_task(task()));
}

TEST(WebSocketClient, ConnectGivesUpAtTheDeadline) {
  // A listener that never completes the upgrade.
  asio::io_context io;
  // Port 0 picks a free port. The acceptor listens, but io is never run, so the TCP connect can
  // complete while the upgrade request gets no reply.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = silent.local_endpoint().port();
  auto task = [&]() -> asio::awaitable<std::string> {
    auto ws = co_await connect_websocket("ws://127.0.0.1:" + std::to_string(port) + "/", {},
                                         std::chrono::steady_clock::now() + 300ms);
    co_return ws ? std::string("connected") : ws.error();
  };
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_task(task()), "timed out");
  // Only bounds a wait past the deadline (the listener would keep the client forever); a busy
  // machine may take seconds over the deadline itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
}  // namespace lornavi::runtime
