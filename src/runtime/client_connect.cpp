/*
 * Takes a client from an address to a connected stream. A caller reads the address into a
 * ConnectTarget with parse_connect_target, then passes it to connect_stream with a deadline. For
 * TLS it builds a context with new_tls_client_context or system_tls_context. Failures come back as
 * short text rather than error codes.
 */
#include "runtime/client_connect.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/url/parse.hpp>

namespace lornavi::runtime {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Lets both std::expected return types in this file accept the same failure value.
std::unexpected<std::string> failure(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace

std::expected<ConnectTarget, std::string> parse_connect_target(std::string_view url,
                                                               std::string_view secure_scheme,
                                                               std::string_view plain_scheme) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed)
    return failure("invalid address");
  ConnectTarget t;
  // The scheme is compared exactly as written; any scheme other than the two given is refused.
  if (parsed->scheme() == secure_scheme) {
    t.tls = true;
  } else if (parsed->scheme() != plain_scheme) {
    return failure("unsupported scheme");
  }
  if (!parsed->has_authority() || parsed->host().empty() || parsed->has_userinfo())
    return failure("invalid address");
  t.host = parsed->host_type() == boost::urls::host_type::ipv6 ? std::string(parsed->host_address())
                                                               : std::string(parsed->host());
  t.port = parsed->has_port() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
  // Without a port in the address this is the host alone, even though port holds the default.
  t.host_header = parsed->encoded_host_and_port();
  t.path = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) {
    t.path += '?';
    t.path += parsed->encoded_query();
  }
  return t;
}

std::string describe_step_failure(const error_code& ec, std::string_view step) {
  // A Beast deadline ends operations with timeout and a resolver cancel with operation_aborted, so
  // both read as the same failure.
  if (ec == beast::error::timeout || ec == asio::error::operation_aborted)
    return "timed out";
  return std::string(step) + ": " + ec.message();
}

asio::awaitable<std::optional<std::string>> connect_stream(
    beast::tcp_stream& stream, const ConnectTarget& target,
    std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;

  // Name resolution, raced with the deadline.
  tcp::resolver resolver(executor);
  asio::steady_timer timer(executor);
  timer.expires_at(deadline);
  error_code resolve_ec;
  tcp::resolver::results_type endpoints;
  auto resolve = [&]() -> asio::awaitable<void> {
    endpoints = co_await resolver.async_resolve(
        target.host, target.port, asio::redirect_error(asio::use_awaitable, resolve_ec));
  };
  // Cancelling the resolver ends the resolve branch once the deadline passes; a timer cancelled
  // because resolve won does nothing.
  auto expire = [&]() -> asio::awaitable<void> {
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec)
      resolver.cancel();
  };
  // The variant's index names the branch that finished first; the operator cancels the other.
  auto first = co_await (resolve() || expire());
  if (first.index() == 1)
    co_return "timed out";
  if (resolve_ec)
    co_return describe_step_failure(resolve_ec, "resolve");

  stream.expires_at(deadline);
  error_code ec;
  // Tries the resolved endpoints in order until one connects, all under the stream deadline set
  // above.
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return describe_step_failure(ec, "connect");
  co_return std::nullopt;
}

std::shared_ptr<ssl::context> new_tls_client_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  // Leaves TLS 1.2 and later as the only versions that can be negotiated.
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  // With verify_peer and no roots yet, every server certificate fails verification, so roots must
  // be added before a handshake.
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

std::expected<std::shared_ptr<ssl::context>, std::string> system_tls_context() {
  auto context = new_tls_client_context();
  error_code ec;
  context->set_default_verify_paths(ec);
  if (ec)
    return failure("certificate store: " + ec.message());
  return context;
}

}  // namespace lornavi::runtime
