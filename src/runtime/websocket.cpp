/*
 * Implements the websocket client over Beast, with one templated class serving both plain and TLS
 * streams. connect_websocket builds the stream that matches the URL's scheme. It then races the
 * connect, TLS and upgrade steps against a deadline timer. On success it clears every timeout and
 * returns the stream behind the WebSocket interface. Reads reuse one buffer per connection, and
 * control frames reach the caller through the callback set by on_control.
 */
#include "runtime/websocket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "runtime/client_connect.hpp"

namespace lornavi::runtime {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Connected = std::expected<std::unique_ptr<WebSocket>, std::string>;

// Wraps an error text so that it converts into the failed side of Connected.
std::unexpected<std::string> failure(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

template <class Stream>
class WebSocketImpl final : public WebSocket {
 public:
  template <class... A>
  explicit WebSocketImpl(std::shared_ptr<ssl::context> tls, A&&... a)
      : tls_(std::move(tls)), ws_(std::forward<A>(a)...) {}

  Stream& stream() { return ws_; }

  asio::awaitable<error_code> write_text(std::string text) override {
    error_code ec;
    // Sets the opcode for the next message, so every write goes out as text.
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<error_code> read(WsMessage& message) override {
    error_code ec;
    // Cleared first so that the message holds only this read's bytes; a message longer than
    // read_message_max ends the read with an error instead.
    buffer_.clear();
    co_await ws_.async_read(buffer_, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      co_return ec;
    message.kind = ws_.got_text() ? WsMessageKind::text : WsMessageKind::binary;
    message.data = beast::buffers_to_string(buffer_.data());
    co_return ec;
  }

  asio::awaitable<error_code> send_close() override {
    error_code ec;
    co_await ws_.async_close(websocket::close_reason(),
                             asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  void on_control(std::function<void(WsControl)> callback) override {
    ws_.control_callback(
        [callback = std::move(callback)](websocket::frame_type kind, beast::string_view) {
          switch (kind) {
            case websocket::frame_type::ping:
              callback(WsControl::ping);
              break;
            case websocket::frame_type::pong:
              callback(WsControl::pong);
              break;
            case websocket::frame_type::close:
              callback(WsControl::close);
              break;
          }
        });
  }

  void close_socket() override {
    error_code ec;
    // The shutdown error is ignored; the socket is closed either way, so pending operations fail.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  // Declared before ws_, so it is built first and destroyed last, keeping alive the context that
  // ws_ refers to.
  std::shared_ptr<ssl::context> tls_;  // outlives the stream that refers to it
  Stream ws_;
  beast::flat_buffer buffer_;
};

using PlainImpl = WebSocketImpl<websocket::stream<beast::tcp_stream>>;
// Asio's TLS stream rather than beast::ssl_stream: Beast 1.81 declares the latter's teardown
// twice, which clang rejects as ambiguous.
using SecureImpl = WebSocketImpl<websocket::stream<ssl::stream<beast::tcp_stream>>>;

template <class Ws>
void apply_options(Ws& ws, const WebSocketOptions& options) {
  ws.read_message_max(options.max_message);
  // With auto-fragment off, each write is sent as a single frame.
  ws.auto_fragment(false);
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, "Lornavi");
  }));
}

}  // namespace

asio::awaitable<Connected> connect_websocket(std::string url, WebSocketOptions options,
                                             std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto target = parse_connect_target(url, "wss", "ws");
  if (!target)
    co_return failure(target.error());

  auto executor = co_await asio::this_coro::executor;
  std::unique_ptr<PlainImpl> plain;
  std::unique_ptr<SecureImpl> secure;
  if (target->tls) {
    auto context = options.tls;
    if (!context) {
      auto system = system_tls_context();
      if (!system)
        co_return failure(system.error());
      context = std::move(*system);
    }
    auto& ctx_ref = *context;
    // The stream takes the context by reference; the shared pointer passed alongside keeps it
    // alive for as long as the stream exists.
    secure = std::make_unique<SecureImpl>(context, executor, ctx_ref);
  } else {
    plain = std::make_unique<PlainImpl>(nullptr, executor);
  }
  auto& lowest =
      plain ? beast::get_lowest_layer(plain->stream()) : beast::get_lowest_layer(secure->stream());
  // Set only once the upgrade succeeds. When attempt wins the race, the watchdog's cancelled wait
  // still reaches its check, and this flag stops it from closing a finished connection.
  bool done = false;

  auto attempt = [&]() -> asio::awaitable<std::string> {
    if (auto failed = co_await connect_stream(lowest, *target, deadline))
      co_return std::move(*failed);
    error_code ec;
    // A failure to set the option is ignored; the connection goes on without it.
    lowest.socket().set_option(tcp::no_delay(options.no_delay), ec);
    if (secure) {
      if (auto failed = co_await tls_client_handshake(secure->stream().next_layer(), target->host))
        co_return std::move(*failed);
      apply_options(secure->stream(), options);
      co_await secure->stream().async_handshake(target->host_header, target->path,
                                                asio::redirect_error(asio::use_awaitable, ec));
    } else {
      apply_options(plain->stream(), options);
      co_await plain->stream().async_handshake(target->host_header, target->path,
                                               asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec)
      co_return "upgrade: " + ec.message();
    done = true;
    co_return std::string();
  };
  auto watchdog = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(executor);
    timer.expires_at(deadline);
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!done) {
      error_code ignored;
      // Closing the socket makes whichever step the attempt is in end with an error.
      lowest.socket().close(ignored);
    }
  };

  // Whichever side finishes first cancels the other: index 0 carries attempt's text, and index 1
  // means the deadline fired first. With a 300ms deadline against a listener that never answers
  // the upgrade, the watchdog wins and the result is "timed out".
  auto outcome = co_await (attempt() || watchdog());
  if (outcome.index() == 1 || !done) {
    // A cancelled caller gets operation_aborted rather than a failure text.
    auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (outcome.index() == 1)
      co_return failure("timed out");
    co_return failure(std::get<0>(outcome));
  }
  // The deadline stops applying once connected, so later reads and writes on the lowest layer have
  // no expiry.
  lowest.expires_never();
  if (secure) {
    // Beast runs no handshake or idle timeout and sends no keep-alive pings, so liveness is left
    // to the caller.
    secure->stream().set_option(websocket::stream_base::timeout{
        websocket::stream_base::none(), websocket::stream_base::none(), false});
    co_return std::unique_ptr<WebSocket>(std::move(secure));
  }
  plain->stream().set_option(websocket::stream_base::timeout{
      websocket::stream_base::none(), websocket::stream_base::none(), false});
  co_return std::unique_ptr<WebSocket>(std::move(plain));
}

}  // namespace lornavi::runtime
