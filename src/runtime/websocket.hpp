// A small websocket client (ws:// and wss://) for the realtime listener and its diagnostic
// probe. Use one connection from one strand: all its operations and `close_socket` must run on
// the executor it was opened with.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lornavi::runtime {

struct WebSocketOptions {
  std::size_t max_message = 65536;  // largest incoming message and frame payload
  std::size_t read_chunk = 4096;    // bytes asked of the socket per read
  bool no_delay = true;
  // Trust for wss://; none means the system's certificate store.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

enum class WsMessageKind { text, binary };

struct WsMessage {
  WsMessageKind kind = WsMessageKind::text;
  std::string data;
};

enum class WsControl { ping, pong, close };

class WebSocket {
 public:
  WebSocket() = default;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;
  virtual ~WebSocket() = default;

  // Sends one text message at once (no buffering).
  virtual boost::asio::awaitable<boost::system::error_code> write_text(std::string text) = 0;
  // Reads the next data message. A Close from the server ends with an error (`closed`).
  virtual boost::asio::awaitable<boost::system::error_code> read(WsMessage& message) = 0;
  // Sends a Close frame without code or reason.
  virtual boost::asio::awaitable<boost::system::error_code> send_close() = 0;
  // Called (on the connection's executor) for every control frame read; Pings are answered by
  // the client itself.
  virtual void on_control(std::function<void(WsControl)> callback) = 0;
  // Closes the socket at once; pending operations end with an error.
  virtual void close_socket() = 0;
};

// Opens a websocket. The deadline bounds name resolution, connect, TLS and the upgrade; a
// cancellation of the calling task closes the attempt at once.
boost::asio::awaitable<std::expected<std::unique_ptr<WebSocket>, std::string>> connect_websocket(
    std::string url, WebSocketOptions options, std::chrono::steady_clock::time_point deadline);

}  // namespace lornavi::runtime
