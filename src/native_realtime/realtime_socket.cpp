/*
 * Coroutine helpers shared by the listener and the probe. One opens the websocket, one races a
 * caller's exchange against a deadline and closes the socket when the deadline wins, and one reads
 * a single message as JSON. finish_or_close relies on the exchange failing once its socket is
 * closed.
 */
#include "native_realtime/realtime_socket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json/parse.hpp>

#include "native_realtime/backend.hpp"
#include "runtime/tls_roots.hpp"

namespace lornavi::native_realtime {

namespace asio = boost::asio;

asio::awaitable<std::expected<std::unique_ptr<runtime::WebSocket>, std::string>>
open_realtime_socket(std::string_view publishable_key, const RealtimeSettings& settings,
                     std::size_t read_chunk,
                     std::chrono::steady_clock::time_point network_deadline) {
  runtime::WebSocketOptions options;
  options.max_message = 65536;
  options.read_chunk = read_chunk;
  options.no_delay = true;
  // With no trust in the settings, the built-in roots are used.
  options.tls = settings.tls ? settings.tls : runtime::builtin_roots_tls_context();
  co_return co_await runtime::connect_websocket(realtime_address(settings.origin, publishable_key),
                                                options, network_deadline);
}

asio::awaitable<bool> finish_or_close(runtime::WebSocket& socket, const runtime::Clock& clock,
                                      runtime::Clock::time_point deadline,
                                      asio::awaitable<void> exchange) {
  using namespace asio::experimental::awaitable_operators;
  // Both lambdas capture this flag and the arguments by reference. This is sound because they are
  // awaited before this frame returns.
  bool finished = false;
  auto run = [&]() -> asio::awaitable<void> {
    co_await std::move(exchange);
    finished = true;
  };
  auto watchdog = [&]() -> asio::awaitable<void> {
    try {
      co_await clock.sleep_until(deadline);
    } catch (const boost::system::system_error&) {
      // Cancelled: the exchange finished, or the whole connection is being dropped.
    }
    if (!finished)
      socket.close_socket();
  };
  // The first branch to complete cancels the other. If the exchange ends first, the sleep is
  // cancelled and finished is true, so nothing is closed. If the deadline comes first, closing the
  // socket makes the exchange's pending read fail.
  co_await (run() || watchdog());
  co_return finished;
}

asio::awaitable<Incoming> read_incoming(runtime::WebSocket& socket) {
  Incoming incoming;
  runtime::WsMessage message;
  // A read error leaves the kind at ended.
  if (co_await socket.read(message))
    co_return incoming;
  if (message.kind != runtime::WsMessageKind::text) {
    incoming.kind = Incoming::Kind::other;
    co_return incoming;
  }
  boost::system::error_code ec;
  incoming.json = boost::json::parse(message.data, ec);
  // If parsing fails, the kind stays ended. Text that is not JSON is treated like a lost
  // connection.
  if (!ec)
    incoming.kind = Incoming::Kind::json;
  co_return incoming;
}

}  // namespace lornavi::native_realtime
