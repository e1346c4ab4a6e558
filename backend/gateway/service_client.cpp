#include "backend/gateway/service_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <charconv>

namespace lornavi::gateway {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

asio::awaitable<std::expected<ServiceAnswer, ServiceFailure>> post_to_service(
    const ServiceAddress& address, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& fields, std::string body,
    std::chrono::steady_clock::duration time_limit, std::uint64_t answer_limit) {
  const auto executor = co_await asio::this_coro::executor;
  // A numeric address (the usual 127.0.0.1) is taken as it is: the resolver would pass it to a
  // thread of its own and back on every call.
  std::vector<asio::ip::tcp::endpoint> endpoints;
  boost::system::error_code aec;
  const auto numeric = asio::ip::make_address(address.host, aec);
  unsigned port = 0;
  const auto [end, pec] =
      std::from_chars(address.port.data(), address.port.data() + address.port.size(), port);
  if (!aec && pec == std::errc() && end == address.port.data() + address.port.size() &&
      port <= 65535) {
    endpoints.emplace_back(numeric, static_cast<std::uint16_t>(port));
  } else {
    asio::ip::tcp::resolver resolver(executor);
    auto [rec, found] = co_await resolver.async_resolve(address.host, address.port,
                                                        asio::as_tuple(asio::use_awaitable));
    if (rec)
      co_return std::unexpected(ServiceFailure::unreachable);
    endpoints.assign(found.begin(), found.end());
  }
  beast::tcp_stream upstream(executor);
  upstream.expires_after(time_limit);
  auto [cec, ep] = co_await upstream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec)
    co_return std::unexpected(ServiceFailure::unreachable);
  http::request<http::string_body> out{http::verb::post, target, 11};
  const bool bracketed = address.host.find(':') != std::string::npos;
  out.set(http::field::host,
          (bracketed ? "[" + address.host + "]" : address.host) + ":" + address.port);
  for (const auto& [name, value] : fields)
    out.set(name, value);
  out.body() = std::move(body);
  out.prepare_payload();
  out.keep_alive(false);
  auto [wec, wn] = co_await http::async_write(upstream, out, asio::as_tuple(asio::use_awaitable));
  (void)wn;
  if (wec)
    co_return std::unexpected(ServiceFailure::unreachable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(answer_limit);
  auto [ec, n] =
      co_await http::async_read(upstream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec)
    co_return std::unexpected(ec == beast::error::timeout ? ServiceFailure::timeout
                                                          : ServiceFailure::unreachable);
  auto answer = parser.release();
  ServiceAnswer r;
  r.status = answer.result_int();
  if (const auto it = answer.find(http::field::content_type); it != answer.end())
    r.content_type = std::string(it->value());
  r.body = std::move(answer.body());
  beast::error_code ignored;
  upstream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  co_return r;
}

}  // namespace lornavi::gateway
