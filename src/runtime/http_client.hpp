// One HTTP/1.1 client for the shell's own requests. https is verified against the system's
// certificate store (OpenSSL's default paths; SSL_CERT_FILE is honoured) with the host name
// checked and SNI sent; plain http is for the local profile. The time limit covers the whole
// request: name resolution, connect, TLS, sending and reading the whole body.
//
// `HttpClient` keeps connections alive between requests, so that a poll every few seconds over
// TLS does not pay a TCP and TLS handshake each time; `http_request` opens a connection of its
// own for one request.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"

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

// Sends one request on a fresh connection, closed after the answer. Errors are short texts
// ("timed out", "connect: ...", "body too large", ...).
boost::asio::awaitable<std::expected<HttpResponse, std::string>> http_request(HttpRequest request);

// When a kept connection is given up.
struct HttpReuseLimits {
  // Idle time after which a kept connection is closed: shorter than the idle timeouts servers
  // commonly keep (a minute or more; our gateway's is 60 s), so the client closes first, and
  // longer than the alert feed's 20 s period, so that consecutive polls share one connection.
  Clock::duration idle = std::chrono::seconds(30);
  // Requests after which a connection is closed (its last request says so to the server).
  unsigned requests = 100;
};

class KeptConnections;

// An HTTP/1.1 client that keeps at most one idle connection per origin (scheme, host and port;
// every https connection of a client is verified against the same store, loaded once, so a kept
// connection is only reused under the trust it was verified with) and sends the next request to
// that origin on it. A connection is kept only when its answer was read to its end and the
// server did not ask to close it; it is closed when the server closes it, after `limits.idle`
// without a request (timed by `clock`) or after `limits.requests` requests.
//
// A request on a kept connection is sent once more, on a fresh connection, only when it cannot
// have reached the server whole: the connection was found closed before sending, or sending
// failed. Once the request has been sent, a failure (a reset, an end of stream, a time-out) is
// the request's error whatever the method: the server may have acted on it.
//
// Safe to use from any thread; every connection's input and output runs on a strand of its own
// made from `executor`, which must outlive the client.
class HttpClient {
 public:
  HttpClient(boost::asio::any_io_executor executor, std::shared_ptr<const Clock> clock,
             HttpReuseLimits limits = {});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Closes the kept connections.
  ~HttpClient();

  // Errors as for http_request.
  boost::asio::awaitable<std::expected<HttpResponse, std::string>> request(HttpRequest request);

 private:
  std::shared_ptr<KeptConnections> kept_;
};

}  // namespace lornavi::runtime
