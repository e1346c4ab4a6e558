// /functions/v1/<name>: edge functions. The names the function service serves are passed on to
// it with the caller's headers; every other name runs as a SQL function of schema `functions` as
// the caller. Failures answer a non-success status with {"error": code}.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>

#include "backend/gateway/server.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

Response fn_error(unsigned status, std::string_view code) {
  return json_response(status, boost::json::object{{"error", code}});
}

// The largest answer taken from the function service: a snapshot of the largest workspace is
// about 20 MB of records.
constexpr std::uint64_t kServiceAnswerLimit = std::uint64_t{128} * 1024 * 1024;
// A call's whole time at the service: a 40 MB body, the validation of a 20 MB workspace and its
// write fit in this with room to spare.
constexpr auto kServiceTimeLimit = std::chrono::seconds(180);

// Passes the request on to the function service and its answer back. The service checks the
// caller's token itself; the gateway only forwards the headers that say who calls. A service
// that cannot be reached, or does not answer in time, is 503 as a database that is down.
asio::awaitable<Response> call_service(Context& ctx, const Request& req, std::string_view name) {
  const auto address = parse_service_address(ctx.settings.function_service);
  if (ctx.settings.function_service.empty() || !address)
    co_return fn_error(503, "unavailable");
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(address->host, address->port,
                                                          asio::as_tuple(asio::use_awaitable));
  if (rec)
    co_return fn_error(503, "unavailable");
  beast::tcp_stream upstream(executor);
  upstream.expires_after(kServiceTimeLimit);
  auto [cec, ep] = co_await upstream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec)
    co_return fn_error(503, "unavailable");
  http::request<http::string_body> out{http::verb::post, "/" + std::string(name), 11};
  out.set(http::field::host, ctx.settings.function_service);
  for (const auto field : {"apikey", "authorization", "content-type"})
    if (const auto it = req.find(field); it != req.end())
      out.set(field, it->value());
  out.body() = req.body();
  out.prepare_payload();
  out.keep_alive(false);
  auto [wec, wn] = co_await http::async_write(upstream, out, asio::as_tuple(asio::use_awaitable));
  (void)wn;
  if (wec)
    co_return fn_error(503, "unavailable");
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kServiceAnswerLimit);
  auto [ec, n] =
      co_await http::async_read(upstream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec)
    co_return fn_error(ec == beast::error::timeout ? 504 : 503,
                       ec == beast::error::timeout ? "timeout" : "unavailable");
  auto answer = parser.release();
  Response r;
  r.status = answer.result_int();
  if (const auto it = answer.find(http::field::content_type); it != answer.end())
    r.content_type = std::string(it->value());
  r.body = std::move(answer.body());
  beast::error_code ignored;
  upstream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  co_return r;
}

}  // namespace

std::optional<std::string> function_sql_name(std::string_view name) {
  if (!name.starts_with("lornav-") || name.size() > 63 || name.size() < 8)
    return std::nullopt;
  std::string out;
  for (char c : name) {
    if (c == '-') {
      out += '_';
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

asio::awaitable<Response> handle_functions(Context& ctx, const Request& req,
                                           std::string_view name) {
  auto caller = resolve_caller(ctx, header(req, "apikey"), header(req, "Authorization"));
  if (!caller)
    co_return fn_error(caller.error().status, "unauthorized");
  if (std::ranges::find(ctx.settings.service_functions, name) !=
      ctx.settings.service_functions.end()) {
    if (req.method() != http::verb::post)
      co_return fn_error(405, "method_not_allowed");
    co_return co_await call_service(ctx, req, name);
  }
  const auto fn = function_sql_name(name);
  if (!fn)
    co_return fn_error(404, "not_found");
  if (req.method() != http::verb::post)
    co_return fn_error(405, "method_not_allowed");
  std::string body = req.body().empty() ? std::string("{}") : req.body();
  boost::system::error_code ec;
  auto parsed = boost::json::parse(body, ec);
  if (ec || !parsed.is_object())
    co_return fn_error(400, "invalid_input");
  const std::string& claims = caller->claims;
  const std::string sql = "select functions.\"" + *fn + "\"($1::jsonb)::text";
  const std::vector<DbParam> params{DbParam{body, 0}};
  auto rows = co_await ctx.db->run_as(caller->role, claims, sql, params);
  if (!rows) {
    const auto& e = rows.error();
    if (e.unavailable())
      co_return fn_error(503, "unavailable");
    if (e.sqlstate == "42883" || e.sqlstate == "3F000")
      co_return fn_error(404, "not_found");
    if (e.sqlstate == "42501")
      co_return fn_error(caller->role == "anon" ? 401 : 403, "forbidden");
    if (e.sqlstate == "P0001")
      co_return fn_error(400, e.message);
    if (e.sqlstate.starts_with("22") || e.sqlstate.starts_with("23"))
      co_return fn_error(400, "invalid_input");
    if (e.sqlstate == "57014")
      co_return fn_error(504, "timeout");
    co_return fn_error(500, "internal_error");
  }
  Response r;
  r.body = rows->empty() || !(*rows)[0][0] ? "null" : *(*rows)[0][0];
  co_return r;
}

}  // namespace lornavi::gateway
