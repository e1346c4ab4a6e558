// The websocket steps the realtime listener and its diagnostic probe have in common: opening the
// realtime address with the listener's limits and trust, bounding an exchange by closing the
// socket at its deadline, and reading the next message as JSON.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "native_realtime/connection.hpp"
#include "runtime/websocket.hpp"

namespace lornavi::native_realtime {

// Opens the realtime websocket for `publishable_key` at the settings' origin: messages and
// frames up to 65536 bytes, TCP no-delay, verified against the settings' trust (the built-in
// public roots when none). `read_chunk` is the read buffer's size; `network_deadline` (on the
// steady clock) bounds the connect.
boost::asio::awaitable<std::expected<std::unique_ptr<runtime::WebSocket>, std::string>>
open_realtime_socket(std::string_view publishable_key, const RealtimeSettings& settings,
                     std::size_t read_chunk,
                     std::chrono::steady_clock::time_point network_deadline);

// Runs `exchange` on `socket`; if it has not finished when `clock` reaches `deadline`, the
// socket is closed so that it ends with an error. True when it finished in time.
boost::asio::awaitable<bool> finish_or_close(runtime::WebSocket& socket,
                                             const runtime::Clock& clock,
                                             runtime::Clock::time_point deadline,
                                             boost::asio::awaitable<void> exchange);

// The next message from the server.
struct Incoming {
  enum class Kind {
    json,   // a text message holding JSON, in `json`
    other,  // a binary message
    ended,  // a read error, the end of the stream, or a text that is not JSON
  };
  Kind kind = Kind::ended;
  boost::json::value json;
};
boost::asio::awaitable<Incoming> read_incoming(runtime::WebSocket& socket);

}  // namespace lornavi::native_realtime
