// The gateway's side of the function service's local channel: POSTs whose answers are read whole
// within a time limit, over connections kept open between calls (per event loop and service
// address, for as long as the service says it keeps them). Used to pass edge functions on and to
// ask the argument checks.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/gateway/settings.hpp"

namespace lornavi::gateway {

struct ServiceAnswer {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

enum class ServiceFailure {
  unreachable,  // not resolved, not connected or the request not sent in time, or the link
                // broke before the whole answer came
  timeout,      // the request was sent, but no whole answer came within the time limit
};

// POSTs `body` to `target` at `address` with the given header fields. The answer's body may be
// at most `answer_limit` bytes (a larger one counts as a broken link). A request is written to
// the service once: it goes out again, on a new connection, only when a kept connection failed
// before the request was written whole; a failure after that is answered as it is.
boost::asio::awaitable<std::expected<ServiceAnswer, ServiceFailure>> post_to_service(
    const ServiceAddress& address, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& fields, std::string body,
    std::chrono::steady_clock::duration time_limit, std::uint64_t answer_limit);

// How long a connection that carried an answer with these header fields may be kept unused:
// none when the service closes it, else a little less than the service's own `Keep-Alive:
// timeout=` (a short default without one, at most 30 s).
std::optional<std::chrono::steady_clock::duration> keep_idle_for(
    const boost::beast::http::fields& answer);

}  // namespace lornavi::gateway
