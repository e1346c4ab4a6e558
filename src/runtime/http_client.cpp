#include "runtime/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "runtime/client_connect.hpp"

namespace lornavi::runtime {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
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
  if (ec == http::error::body_limit)
    return "body too large";
  return describe_step_failure(ec, step);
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
  auto target = parse_connect_target(request.url, "https", "http");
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

  const auto deadline = Clock::now() + request.total_timeout;
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  if (auto failed = co_await connect_stream(stream, *target, deadline))
    co_return failure(std::move(*failed));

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

  auto context = system_tls_context();
  if (!context)
    co_return failure(context.error());
  beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), **context);
  if (auto failed = co_await tls_client_handshake(secure, target->host))
    co_return failure(std::move(*failed));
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
