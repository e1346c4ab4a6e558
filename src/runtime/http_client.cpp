#include "runtime/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <variant>

namespace lornavi::runtime {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<HttpResponse, std::string>;

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

bool safe_header_text(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0')
      return false;
  }
  return true;
}

std::string describe(const boost::system::error_code& ec, std::string_view step) {
  if (ec == beast::error::timeout || ec == asio::error::operation_aborted)
    return "timed out";
  if (ec == http::error::body_limit)
    return "body too large";
  return std::string(step) + ": " + ec.message();
}

struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string host_header;
  std::string path;
};

std::expected<Target, std::string> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed)
    return failure("invalid address");
  Target t;
  auto scheme = parsed->scheme();
  if (scheme == "https") {
    t.tls = true;
  } else if (scheme != "http") {
    return failure("unsupported scheme");
  }
  if (!parsed->has_authority() || parsed->host().empty())
    return failure("invalid address");
  if (parsed->has_userinfo())
    return failure("invalid address");
  if (parsed->host_type() == boost::urls::host_type::ipv6) {
    t.host = parsed->host_address();
  } else {
    t.host = parsed->host();
  }
  t.port = parsed->has_port() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
  t.host_header = parsed->encoded_host_and_port();
  t.path = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) {
    t.path += '?';
    t.path += parsed->encoded_query();
  }
  return t;
}

template <class Stream>
asio::awaitable<Outcome> exchange(Stream& stream, const http::request<http::string_body>& request,
                                  std::size_t max_body) {
  boost::system::error_code ec;
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return failure(describe(ec, "send"));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(max_body);
  parser.header_limit(64 * 1024);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return failure(describe(ec, "receive"));
  auto message = parser.release();
  HttpResponse response;
  response.status = message.result_int();
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message.body());
  co_return response;
}

asio::awaitable<Outcome> perform(HttpRequest request) {
  using namespace asio::experimental::awaitable_operators;
  auto target = parse_target(request.url);
  if (!target)
    co_return failure(target.error());
  auto verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown)
    co_return failure("invalid method");
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !safe_header_text(name) || !safe_header_text(value)) {
      co_return failure("invalid header");
    }
  }

  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + request.total_timeout;

  // Name resolution, raced with the deadline.
  tcp::resolver resolver(executor);
  asio::steady_timer timer(executor);
  timer.expires_at(deadline);
  boost::system::error_code resolve_ec;
  tcp::resolver::results_type endpoints;
  auto resolve = [&]() -> asio::awaitable<void> {
    endpoints = co_await resolver.async_resolve(
        target->host, target->port, asio::redirect_error(asio::use_awaitable, resolve_ec));
  };
  auto expire = [&]() -> asio::awaitable<void> {
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec)
      resolver.cancel();
  };
  auto first = co_await (resolve() || expire());
  if (first.index() == 1)
    co_return failure("timed out");
  if (resolve_ec)
    co_return failure(describe(resolve_ec, "resolve"));

  beast::tcp_stream stream(executor);
  stream.expires_at(deadline);
  boost::system::error_code ec;
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return failure(describe(ec, "connect"));

  http::request<http::string_body> message{verb, target->path, 11};
  message.set(http::field::host, target->host_header);
  message.set(http::field::user_agent, "Lornavi");
  message.set(http::field::connection, "close");
  for (const auto& [name, value] : request.headers)
    message.insert(name, value);
  if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put ||
      verb == http::verb::patch) {
    message.body() = std::move(request.body);
    message.prepare_payload();
  }

  if (!target->tls)
    co_return co_await exchange(stream, message, request.max_body);

  ssl::context context(ssl::context::tls_client);
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  context.set_default_verify_paths(ec);
  if (ec)
    co_return failure("certificate store: " + ec.message());
  context.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), context);
  boost::system::error_code address_ec;
  asio::ip::make_address(target->host, address_ec);
  if (address_ec) {
    // A host name: send it for SNI.
    if (!SSL_set_tlsext_host_name(secure.native_handle(), target->host.c_str())) {
      co_return failure("tls: server name");
    }
  }
  secure.set_verify_callback(ssl::host_name_verification(target->host));
  co_await secure.async_handshake(ssl::stream_base::client,
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return failure(describe(ec, "tls"));
  co_return co_await exchange(secure, message, request.max_body);
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name))
      return std::string_view(value);
  }
  return std::nullopt;
}

asio::awaitable<Outcome> http_request(HttpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  // One strand per request: the deadline race and the stream never run at the same time.
  auto strand = asio::make_strand(executor);
  try {
    co_return co_await asio::co_spawn(strand, perform(std::move(request)), asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return failure(std::string("request failed: ") + e.what());
  }
}

}  // namespace lornavi::runtime
