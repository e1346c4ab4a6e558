// /functions/v1/<name>: edge functions, run as SQL functions of schema `functions` as the caller.
// Failures answer a non-success status with {"error": code}.
#include "backend/gateway/server.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;

namespace {

Response fn_error(unsigned status, std::string_view code) {
  return json_response(status, boost::json::object{{"error", code}});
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
  const std::string claims = boost::json::serialize(caller->claims);
  const std::string sql = "select functions.\"" + *fn + "\"($1::jsonb)::text";
  auto rows = co_await ctx.db->run([&](Connection& conn) {
    return conn.run_as(caller->role, claims, sql, {DbParam{body, 0}});
  });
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
