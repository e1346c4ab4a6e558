// The gateway's side of the function service's local channel: one POST over a connection of its
// own, the answer read whole within a time limit. Used to pass edge functions on and to ask the
// argument checks.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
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
// at most `answer_limit` bytes (a larger one counts as a broken link).
boost::asio::awaitable<std::expected<ServiceAnswer, ServiceFailure>> post_to_service(
    const ServiceAddress& address, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& fields, std::string body,
    std::chrono::steady_clock::duration time_limit, std::uint64_t answer_limit);

}  // namespace lornavi::gateway
