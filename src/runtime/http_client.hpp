// One HTTP/1.1 client for the shell's own requests. https is verified against the system's
// certificate store (OpenSSL's default paths; SSL_CERT_FILE is honoured) with the host name
// checked and SNI sent; plain http is for the local profile. The time limit covers the whole
// request: name resolution, connect, TLS, sending and reading the whole body.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lornavi::runtime {

inline constexpr std::size_t kDefaultMaxBody = std::size_t{16} * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds total_timeout{12000};
  // Largest accepted response body; a longer body fails the request.
  std::size_t max_body = kDefaultMaxBody;
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Sends one request on a fresh connection. Errors are short texts ("timed out", "connect: ...",
// "body too large", ...).
boost::asio::awaitable<std::expected<HttpResponse, std::string>> http_request(HttpRequest request);

}  // namespace lornavi::runtime
